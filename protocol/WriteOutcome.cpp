/*
 * Turns the sent and acknowledged step bits into one state per field, then lets a later read
 * decide the fields still unknown.
 */
#include "WriteOutcome.h"

WriteOutcome WriteOutcome::OfSteps(unsigned sent, unsigned acked)
{
    WriteOutcome o;
    for (int step = 0; step < WriteStepCount; ++step) {
        const unsigned bit = 1u << step;
        // The acknowledgement outranks the send: sent 0111 and acked 0011 in binary give Written,
        // Written, Unknown, NotWritten.
        o.field[step] = acked & bit ? WriteState::Written : sent & bit ? WriteState::Unknown : WriteState::NotWritten;
    }
    return o;
}

void WriteOutcome::Settle(const WriteRequest& w, const TRadioParams& readBack, const LineSettings& foundAt)
{
    // In step order. The radio's channel counts from 1, so channelIndex 4 matches Channel 5.
    const bool holds[WriteStepCount] = {
        readBack.AirRate == w.airRateIndex,
        readBack.IdRead && readBack.IdAsRead[0] == w.id[0] && readBack.IdAsRead[1] == w.id[1],
        readBack.Channel == w.channelIndex + 1,
        foundAt.baudIdx == w.baudIndex && foundAt.parityIdx == w.parityIndex,
    };
    for (int step = 0; step < WriteStepCount; ++step)
        if (field[step] == WriteState::Unknown) field[step] = holds[step] ? WriteState::Written : WriteState::NotWritten;
}

bool WriteOutcome::Any(WriteState state) const
{
    for (WriteState s : field)
        if (s == state) return true;
    return false;
}
