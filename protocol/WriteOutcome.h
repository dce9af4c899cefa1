// What a parameter write left on the radio, field by field. A step the radio
// acknowledged is written and a step whose frame never went out is not; a
// step whose frame went out without its acknowledgement coming back may have
// been taken or not (the radio keeps a value before it answers, and a reply
// lost on the line or drowned in noise says nothing of that). Only a read of
// the radio tells those apart.
#pragma once

#include <string>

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

// "written", "not written", "unknown"; and a field's key in a report:
// "air_rate", "id", "channel", "serial".
const char* WriteStateName(WriteState state);
const char* WriteFieldKey(int step);

// The request's value of a field as the texts show it: "4800", "0042", "9",
// "38400-O".
std::string WriteFieldValue(const WriteRequest& w, int step);

// How a text lays an outcome out.
struct OutcomeWording {
    // Nothing was read back after the write: a field not written is one
    // whose frame never went out, and is said so ("was not sent").
    bool unread = false;
    // Each part on a line of its own, so that a box that wraps its lines
    // breaks them only between parts, never inside one.
    bool linePerPart = false;
};

// "air rate 4800 and ID 0042 were written; channel 9 may have been; serial
// 38400-O was not", or in Chinese "已写入空中速率 4800、ID 0042；可能已写入
// 信道 9；未写入串口 38400-O"; "nothing was written" / "未写入任何参数" when no
// field was or may have been.
std::string WriteOutcomeText(const WriteRequest& w, const WriteOutcome& outcome, bool english = true,
                             OutcomeWording how = {});
