// Ctrl-C, SIGTERM, SIGHUP (a closed terminal or ssh session) and --timeout:
// whatever runs is told through g_interrupted and ends at its next step; a
// write holds them until the radio's write steps end. The command then
// reports what it did, its port is given back as it was found (its lock
// removed, its settings put back), and it ends with the shell's status for
// the signal (128 + its number) or, after --timeout, 124 as timeout(1) does.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

extern std::atomic<bool> g_interrupted;

// From now on SIGINT, SIGTERM and SIGHUP set g_interrupted instead of ending
// the program; a reader of standard output that has gone (SIGPIPE) ends
// nothing either, so that no radio is left half-written for it.
void HoldInterrupts();
// After seconds, g_interrupted is set as by a signal (0: never).
void InterruptAfter(double seconds);
// 130 after SIGINT, 143 after SIGTERM, 129 after SIGHUP, 124 after --timeout.
int InterruptedExit();
// What ended the command, for its message: "interrupted", "terminated",
// "hung up", "timed out".
std::string InterruptedWord();
// Sleeps until then, or until g_interrupted is set (looked at every 20 ms).
void SleepUnlessInterrupted(std::chrono::steady_clock::time_point until);
