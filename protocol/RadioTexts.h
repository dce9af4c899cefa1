// The texts a person reads of the radio: its model and version, its ID, its
// air rate, and what a write was refused for or left on the radio. The
// window and radioctl show the same values through these, each in the form
// its user has always seen.
#pragma once

#include <string>

#include "RadioTables.h"
#include "WriteCheck.h"
#include "WriteOutcome.h"

// "1.2" for version byte 0x12 (0x1A gives "1.10").
std::string VersionText(BYTE version);
// "ZTV-930 1.2" for version byte 0x12.
std::string ModelText(BYTE version);

// A field strength as the radio tells it (its byte: the dBm below zero) as
// the test window shows it: "-085" for 85.
std::string FieldStrengthText(BYTE level);

// The two ways an ID is written out.
enum class IdForm {
    // The window's ID field: three bytes, both nibbles of each in decimal
    // (0x12 0x34 0x00 gives "123400"), so that a nibble above 9 gives two
    // digits and the text is then longer than six.
    WindowDigits,
    // radioctl: the two bytes exactly as they are, four hex digits; an ID
    // of decimal digits reads as itself ("0042"), others show their hex
    // ("1A34"), and IdFromHexText takes the text back.
    Hex,
};
// id holds three bytes for WindowDigits, two for Hex.
std::string IdText(const BYTE* id, IdForm form);
// Four hex digits back to the two ID bytes; false for anything else.
bool IdFromHexText(const std::string& text, BYTE id[2]);

// The air rate a read stored (the code less one) as the list shows it, or
// "unknown code 0" for a code the list has no entry for.
std::string AirRateText(BYTE airRate);

// How each fault of a write request is told: its name ("the channel") and,
// for the window, what the user is to do about it, in both languages.
struct WriteFaultText {
    WriteFault fault;
    const char* name;
    const char* english;
    const char* chinese;
};
extern const WriteFaultText WriteFaultTexts[5];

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
