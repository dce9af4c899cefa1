#include "WriteCheck.h"

namespace {

bool InList(int index, int count)
{
    return index >= 0 && index < count;
}

}  // namespace

unsigned CheckWriteRequest(const WriteRequest& w)
{
    unsigned faults = 0;
    if (!InList(w.channelIndex, ChannelCount)) faults |= WriteFaultChannel;
    // An air rate kept as read is the radio's own: whatever its code, the
    // radio holds it already.
    if (!w.airRateAsRead && !InList(w.airRateIndex, AirRateCount)) faults |= WriteFaultAirRate;
    if (!InList(w.baudIndex, SerialBaudCount)) faults |= WriteFaultBaud;
    if (!InList(w.parityIndex, ParityCount)) faults |= WriteFaultParity;
    if (!w.idKnown) faults |= WriteFaultId;
    return faults;
}

void KeepIdAsRead(const TRadioParams& read, WriteRequest* w)
{
    w->idKnown = read.IdRead;
    w->id[0] = read.IdAsRead[0];
    w->id[1] = read.IdAsRead[1];
}

void KeepAirRateAsRead(const TRadioParams& read, WriteRequest* w)
{
    w->airRateAsRead = true;
    w->airRateIndex = read.AirRate;
}
