// The hidden gesture that unlocks the service mode: within about 8 s of
// start, click Panel11 once, then Panel10 within about 0.3 s. The window
// feeds it Timer1's ticks (every 100 ms) and the two panels' clicks and shows
// what it answers; the rule itself needs no window, so it has none.
#pragma once

#include <cstdint>

class ServiceUnlock {
public:
    // The Timer1 tick that ends the unlock period, about 8.2 s after start.
    static constexpr std::uint32_t ClosingTick = 82;
    // The Timer1 tick after a click on Panel11 that disarms it: the click
    // holds for 300 to 400 ms, as the ticks fall.
    static constexpr int DisarmingTick = 4;

    // One Timer1 tick. False once the unlock period is over: Timer1 stops
    // then, and nothing starts it again.
    bool Timer1Tick();
    void Panel11Click();
    // True when this click unlocks the service mode. Each click toggles
    // Panel10State, so of two clicks in a row only one can unlock. Nothing
    // takes an unlock back.
    bool Panel10Click();

    std::uint32_t UnlockTicks = 0;  // Timer1 ticks handled so far
    bool UnlockOpen = true;         // the unlock is still possible
    bool Panel11Armed = false;      // toggled by Panel11, cleared at the disarming tick
    std::uint8_t ArmedTicks = 0;    // Timer1 ticks since the last click on Panel11
    bool Panel10State = false;      // toggled by Panel10
};
