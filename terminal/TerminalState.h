// What the data terminal of one window keeps between its timer ticks and
// clicks: the byte counts, the automatic send's tick count, the receive
// monitor's pause and idle count, and the link error test. The window owns
// it; radioctl, which has no such terminal, has none.
#pragma once

#include <string>

#include "Terminal.h"

struct TerminalState {
    int TxTotal = 0;         // bytes the sends handed to the port
    int TrttTick = 0;        // Timer_TrttData ticks since the last automatic send
    int RxTotal = 0;         // bytes received while the display ran
    bool RecPaused = false;  // received bytes are taken but not shown or counted
    int RecIdleTicks = 0;    // consecutive monitor ticks that found nothing

    // The link error test.
    bool ErrTestOn = false;
    std::string TestRxText;  // received since the last evaluation or echo
    EchoCounts ErrCounts;    // the recording station's counts
};
