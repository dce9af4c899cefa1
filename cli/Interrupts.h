// Ctrl-C and SIGTERM: a command that runs until then is told through
// g_interrupted; a write holds them until the radio's write steps end, and
// then ends with the shell's status for the signal.
#pragma once

#include <atomic>
#include <string>

extern std::atomic<bool> g_interrupted;

// From now on Ctrl-C and SIGTERM set g_interrupted instead of ending the program.
void HoldInterrupts();
// 130 after SIGINT, 143 after SIGTERM.
int InterruptedExit();
// What ended the command, for its message: "interrupted", "terminated".
std::string InterruptedWord();
