#include "Interrupts.h"

#include <csignal>

std::atomic<bool> g_interrupted{false};

namespace {

std::atomic<int> g_signal{0};

void OnInterrupt(int sig)
{
    g_signal = sig;
    g_interrupted = true;
}

}  // namespace

void HoldInterrupts()
{
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

int InterruptedExit()
{
    return 128 + g_signal.load();
}

std::string InterruptedWord()
{
    return g_signal == SIGINT ? "interrupted" : "terminated";
}
