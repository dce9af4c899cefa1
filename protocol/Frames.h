// Every frame the radio is sent, built here: the probe, the read steps, the
// write steps, the production test's commands and the register file's.
//
// The radio's command frame:
//
//   55 AA LEN CMD data... CHK-high CHK-low
//
// LEN counts itself, CMD and the data bytes (2 + data). The checksum is the
// 16-bit sum of those LEN bytes, high byte first. The whole frame is LEN + 4
// bytes; nothing precedes or follows it. The radio's replies have the same
// form (Replies.h judges them).
#pragma once

#include "platform/win32serial.h"

struct WriteRequest;

constexpr BYTE FrameSync1 = 0x55;
constexpr BYTE FrameSync2 = 0xAA;

// A frame's bytes besides its LEN bytes: the two sync bytes before them and
// the two checksum bytes behind.
constexpr int FrameOverhead = 4;

// A frame's command code: the byte behind LEN.
constexpr BYTE FrameCmd(const BYTE* frame)
{
    return frame[3];
}

// The sum of the LEN bytes from offset 2 on.
WORD FrameChecksum(const BYTE* frame);
// Writes the checksum behind the data: the buffer holds LEN + 4 bytes.
void AppendChecksum(BYTE* frame);

constexpr int ReadStepCount = 4;
constexpr int WriteStepCount = 4;

// Read step n sends row n (7 bytes and a pad byte); row 0 is also the probe of
// the detection. Step order: model and version, air rate, channel, radio ID.
extern const BYTE ReadCmdTable[ReadStepCount][8];
// Heads of the write frames: air rate, radio ID, channel, serial settings.
extern const BYTE WriteCmdTemplates[WriteStepCount][5];

// The read steps by what they read: rows of ReadCmdTable and ReplyLenTable.
enum ReadStep : int { ReadModelStep, ReadAirRateStep, ReadChannelStep, ReadIdStep };
// The write steps by what they write: rows of WriteCmdTemplates.
enum WriteStep : int { WriteAirRateStep, WriteIdStep, WriteChannelStep, WriteSerialStep };

// The frame a step sends: the probe, read step n, or write step n of the
// request. Answers its length.
DWORD ProbeFrame(BYTE frame[8]);
DWORD ReadFrame(int step, BYTE frame[8]);
DWORD WriteFrame(int step, const WriteRequest& w, BYTE frame[8]);

// Fills the data bytes and the checksum of write step's frame, whose buffer
// holds the head of WriteCmdTemplates[step], from a request that passed the
// check. The frame is then LEN + 4 bytes long.
void EncodeWriteRequest(int step, const WriteRequest& w, BYTE* frame);

// Data-byte codes of the write frames, from the selected list indices (-1 when
// nothing is selected).
BYTE AirRateCode(int airIndex);
BYTE ChannelCode(int channelIndex);
BYTE SerialCode(int baudIndex, int parityIndex);
// The radio's serial settings of a serial code (baud index 0..7, parity index
// 0..2); false for a code whose baud part is not 2..9 or parity part unknown.
bool DecodeSerialCode(BYTE code, int* baudIndex, int* parityIndex);

// The step whose frame carries the command code; -1 when no read step's
// frame does, or no write step's.
int ReadStepOf(BYTE cmd);
int WriteStepOf(BYTE cmd);

// The production test's command frames and the register file, as the
// service window and radioctl send them. Each frame is stored with the
// checksum for data byte 0 and three spare bytes; the sender puts in its
// data bytes and completes the checksum (PrepareTestFrame).
constexpr BYTE TransmitterTestFrame[10] = {0x55, 0xAA, 0x03, 0x0D, 0x00, 0x00, 0x10};
constexpr BYTE SensitivityFrame[10] = {0x55, 0xAA, 0x03, 0x0C, 0x00, 0x00, 0x0F};
constexpr BYTE EndTestFrame[10] = {0x55, 0xAA, 0x03, 0x0E, 0x00, 0x00, 0x11};
constexpr BYTE FieldStrengthFrame[10] = {0x55, 0xAA, 0x03, 0x11, 0x00, 0x00, 0x14};
constexpr BYTE SetPowerFrame[10] = {0x55, 0xAA, 0x03, 0x12, 0x00, 0x00, 0x15};
constexpr BYTE ReadPowerFrame[10] = {0x55, 0xAA, 0x03, 0x13, 0x00, 0x00, 0x16};
constexpr BYTE ReadRegisterFrame[10] = {0x55, 0xAA, 0x03, 0x99, 0x00, 0x00, 0x9C};
constexpr BYTE WriteRegisterFrame[10] = {0x55, 0xAA, 0x04, 0x88, 0x00, 0x00, 0x00, 0x8C};

constexpr int RegisterCount = 0x21;  // registers 0x00 to 0x20
constexpr int MaxPowerLevel = 10;    // above 10 mW the radio is not to be set

// A test command ready to send: the stored frame with its data bytes (those
// not given, -1, stay as stored) and its checksum completed.
void PrepareTestFrame(const BYTE (&stored)[10], int dataByte, int secondByte, BYTE (&frame)[10]);
