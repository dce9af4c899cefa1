// What a parameter write left on the radio, field by field. A step the radio
// acknowledged is written and a step whose frame never went out is not; a
// step whose frame went out without its acknowledgement coming back may have
// been taken or not (the radio keeps a value before it answers, and a reply
// lost on the line or drowned in noise says nothing of that). Only a read of
// the radio tells those apart.
#pragma once

#include "Frames.h"
#include "RadioTables.h"
#include "WriteCheck.h"

enum class WriteState { Written, NotWritten, Unknown };

// The fields in the order the write steps go out: air rate, ID, channel,
// serial settings (WriteStep).
struct WriteOutcome {
    WriteState field[WriteStepCount] = {WriteState::NotWritten, WriteState::NotWritten, WriteState::NotWritten,
                                        WriteState::NotWritten};

    // sent and acked: bit n for write step n.
    static WriteOutcome OfSteps(unsigned sent, unsigned acked);
    // A read of the radio after the write settles every unknown field: the
    // radio holds the new value, or it does not. foundAt: the serial
    // settings the radio answered the read at.
    void Settle(const WriteRequest& w, const TRadioParams& readBack, const LineSettings& foundAt);
    bool Any(WriteState state) const;
};
