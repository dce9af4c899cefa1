#include "ServiceUnlock.h"

bool ServiceUnlock::Timer1Tick()
{
    // Each count is judged as it stood before this tick.
    if (UnlockTicks++ >= ClosingTick - 1) UnlockOpen = false;
    if (ArmedTicks++ >= DisarmingTick - 1) Panel11Armed = false;
    return UnlockOpen;
}

void ServiceUnlock::Panel11Click()
{
    ArmedTicks = 0;
    Panel11Armed = !Panel11Armed;
}

bool ServiceUnlock::Panel10Click()
{
    Panel10State = !Panel10State;
    return Panel10State && Panel11Armed && UnlockOpen;
}
