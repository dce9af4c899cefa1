// The radio's parameters, the frames that read and write them, and the codes
// of their data bytes. No windows here: Rvcmd puts the values on screen.
#pragma once

#include <string>

#include "CmdFrame.h"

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

constexpr int ReadStepCount = 4;
constexpr int WriteStepCount = 4;
constexpr BYTE MaxModelCode = 16;

// Read step n sends row n (7 bytes and a pad byte); row 0 is also the probe of
// the detection. Step order: model and version, air rate, channel, radio ID.
extern const BYTE ReadCmdTable[ReadStepCount][8];
// Bytes that must be queued before the reply of a read step is taken.
extern const int ReplyLenTable[ReadStepCount];
// Heads of the write frames: air rate, radio ID, channel, serial settings.
extern const BYTE WriteCmdTemplates[WriteStepCount][5];

// Stores the values of a read step's reply when the reply is a valid frame;
// a bad reply stores nothing. Answers whether the reply was valid.
bool StoreReadReply(int step, const BYTE* bytes, DWORD count, TRadioParams& params);

// Stores model and version of a detection probe's reply; true when the frame
// is valid and the model code at most 16.
bool StoreModelReply(const BYTE* bytes, DWORD count, TRadioParams& params);

// The air rates as the window's list shows them; an air-rate code is the
// position in this list, from 1.
constexpr int AirRateNameCount = 9;
extern const char* const AirRateNames[AirRateNameCount];
// Data-byte codes of the write frames, from the selected list indices (-1 when
// nothing is selected).
BYTE AirRateCode(int airIndex);
BYTE ChannelCode(int channelIndex);
BYTE SerialCode(int baudIndex, int parityIndex);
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

// The radio's serial settings of a serial code (baud index 0..7, parity index
// 0..2); false for a code whose baud part is not 2..9 or parity part unknown.
bool DecodeSerialCode(BYTE code, int* baudIndex, int* parityIndex);

// The read steps by what they read: rows of ReadCmdTable and ReplyLenTable.
enum ReadStep : int { ReadModelStep, ReadAirRateStep, ReadChannelStep, ReadIdStep };
// The write steps by what they write: rows of WriteCmdTemplates.
enum WriteStep : int { WriteAirRateStep, WriteIdStep, WriteChannelStep, WriteSerialStep };

// The step whose frame carries the command code; -1 when no read step's
// frame does, or no write step's.
int ReadStepOf(BYTE cmd);
int WriteStepOf(BYTE cmd);
