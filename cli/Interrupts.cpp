/*
 * Turns ending signals and a time limit into one flag that running work polls. The signal handler
 * and the timer thread each try to put their cause in g_signal while it is still 0, so the first
 * one stays. The exit status and the wording are then taken from that cause.
 */
#include "Interrupts.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

std::atomic<bool> g_interrupted{false};

namespace {

constexpr int kTimedOut = -1;  // g_signal's word for --timeout
std::atomic<int> g_signal{0};

void OnInterrupt(int sig)
{
    // The first one counts: a SIGTERM after Ctrl-C does not change the status.
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
    // Set after the cause, so whoever sees the flag also finds g_signal filled.
    g_interrupted = true;
}

}  // namespace

void HoldInterrupts()
{
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
#ifndef _WIN32
    std::signal(SIGHUP, OnInterrupt);
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void InterruptAfter(double seconds)
{
    if (seconds <= 0) return;
    // Detached, so a command that finishes early need not wait for the timer.
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        int none = 0;
        g_signal.compare_exchange_strong(none, kTimedOut);
        g_interrupted = true;
    }).detach();
}

int InterruptedExit()
{
    const int sig = g_signal.load();
    return sig == kTimedOut ? 124 : 128 + sig;
}

std::string InterruptedWord()
{
    switch (g_signal.load()) {
    case kTimedOut: return "timed out";
    case SIGINT: return "interrupted";
#ifndef _WIN32
    case SIGHUP: return "hung up";
#endif
    default: return "terminated";
    }
}

void SleepUnlessInterrupted(std::chrono::steady_clock::time_point until)
{
    using Clock = std::chrono::steady_clock;
    while (!g_interrupted && Clock::now() < until)
        std::this_thread::sleep_until(std::min(until, Clock::now() + std::chrono::milliseconds(20)));
}
