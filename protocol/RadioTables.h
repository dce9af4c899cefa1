// The radio's parameters as a read stores them, the list of air rates, and
// the ID as the window's decimal digits. No windows here: Rvcmd puts the
// values on screen; the frames that read and write them are in Frames.h.
#pragma once

#include <string>

#include "platform/win32serial.h"

struct TRadioParams {
    BYTE AirRate = 0;    // 0-based: the air-rate code less one
    BYTE Channel = 0;    // 1-based, as the radio reports it
    BYTE ModelCode = 0;
    BYTE Version = 0;    // major in bits 7..4, minor in bits 3..0
    BYTE RadioId[3] = {0, 0, 0};  // BCD, two digits a byte; the radio reports bytes 0 and 1
    // The ID bytes exactly as the radio sent them, which a write sends back:
    // RadioId shows them, and shows bytes that are no BCD as 0.
    BYTE IdAsRead[2] = {0, 0};
    bool IdRead = false;  // IdAsRead holds the reply of a read
};

constexpr BYTE MaxModelCode = 16;

// The air rates as the window's list shows them; an air-rate code is the
// position in this list, from 1.
constexpr int AirRateNameCount = 9;
extern const char* const AirRateNames[AirRateNameCount];

// The first four ID digits as two BCD bytes; false when the text does not
// begin with four decimal digits.
bool IdBytes(const std::string& text, BYTE* id0, BYTE* id1);

// The window shows and takes an ID as decimal digits, the BCD of its two
// bytes, so IDs counted out to a batch of radios count in those digits
// (0109, 0110), never past 9999.
constexpr int IdNumberCount = 10000;
// The number of an ID given as exactly four decimal digits ("0108" is 108);
// -1 for anything else.
int IdNumber(const std::string& digits);
// The ID numbered n (0 to 9999) as its two BCD bytes: 110 gives 01 10.
void IdBytesOfNumber(int n, BYTE id[2]);
