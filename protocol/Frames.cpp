/*
 * Builds the command frames in buffers the caller supplies. A read step copies a finished row; a
 * write step copies a five-byte head, fills in the request's codes and then sums the frame. LEN in
 * byte 2 decides where the checksum goes and what length is answered, so the data bytes must be in
 * place before AppendChecksum runs.
 */
#include "Frames.h"

#include <algorithm>

#include "WriteCheck.h"

const BYTE ReadCmdTable[ReadStepCount][8] = {
    {0x55, 0xAA, 0x03, 0x10, 0x00, 0x00, 0x13, 0x00},
    {0x55, 0xAA, 0x03, 0x04, 0x00, 0x00, 0x07, 0x00},
    {0x55, 0xAA, 0x03, 0x08, 0x00, 0x00, 0x0B, 0x00},
    {0x55, 0xAA, 0x03, 0x0A, 0x00, 0x00, 0x0D, 0x00},
};

const BYTE WriteCmdTemplates[WriteStepCount][5] = {
    {0x55, 0xAA, 0x03, 0x03, 0x00},
    {0x55, 0xAA, 0x04, 0x09, 0x00},
    {0x55, 0xAA, 0x03, 0x07, 0x00},
    {0x55, 0xAA, 0x03, 0x0F, 0x00},
};

// LEN counts its own byte, so the loop ends at offset len + 1: 03 10 00 sums to 0x13. Even 255
// bytes of 255 make 65025, which fits 16 bits.
WORD FrameChecksum(const BYTE* frame)
{
    const int len = frame[2];
    unsigned sum = 0;
    for (int i = 2; i < len + 2; ++i) sum += frame[i];
    return static_cast<WORD>(sum);
}

void AppendChecksum(BYTE* frame)
{
    const int len = frame[2];
    const WORD sum = FrameChecksum(frame);
    frame[len + 2] = static_cast<BYTE>(sum >> 8);
    frame[len + 3] = static_cast<BYTE>(sum & 0xFF);
}

DWORD ProbeFrame(BYTE frame[8])
{
    return ReadFrame(0, frame);
}

DWORD ReadFrame(int step, BYTE frame[8])
{
    std::copy(ReadCmdTable[step], ReadCmdTable[step] + 8, frame);
    return frame[2] + 4u;
}

DWORD WriteFrame(int step, const WriteRequest& w, BYTE frame[8])
{
    // The template fills five bytes only; clearing first leaves no stale byte behind a frame of 7,
    // as only the ID step uses all eight.
    std::fill(frame, frame + 8, BYTE{0});
    std::copy(WriteCmdTemplates[step], WriteCmdTemplates[step] + 5, frame);
    EncodeWriteRequest(step, w, frame);
    return frame[2] + 4u;
}

void EncodeWriteRequest(int step, const WriteRequest& w, BYTE* frame)
{
    switch (step) {
    // An air rate kept from a read may lie outside the list: index 11 goes out as code 12, where
    // AirRateCode would make it 1.
    case 0: frame[4] = w.airRateAsRead ? static_cast<BYTE>(w.airRateIndex + 1) : AirRateCode(w.airRateIndex); break;
    case 1:
        frame[4] = w.id[0];
        frame[5] = w.id[1];
        break;
    case 2: frame[4] = ChannelCode(w.channelIndex); break;
    case 3: frame[4] = SerialCode(w.baudIndex, w.parityIndex); break;
    default: return;
    }
    AppendChecksum(frame);
}

BYTE AirRateCode(int airIndex)
{
    return airIndex > 8 ? 1 : static_cast<BYTE>(airIndex + 1);
}

BYTE ChannelCode(int channelIndex)
{
    return channelIndex > 32 ? 1 : static_cast<BYTE>(channelIndex + 1);
}

BYTE SerialCode(int baudIndex, int parityIndex)
{
    // Baud index 5 with parity index 1 gives 7 + 0x20 = 0x27, which DecodeSerialCode turns back
    // into 5 and 1.
    BYTE code = baudIndex > 9 ? 1 : static_cast<BYTE>(baudIndex + 2);
    if (parityIndex == 1) code += 0x20;
    if (parityIndex == 2) code += 0x10;
    return code;
}

bool DecodeSerialCode(BYTE code, int* baudIndex, int* parityIndex)
{
    const int baudPart = code & 0x0F;
    const int parityPart = code & 0xF0;
    if (baudPart < 2 || baudPart > 9) return false;
    if (parityPart != 0x00 && parityPart != 0x10 && parityPart != 0x20) return false;
    *baudIndex = baudPart - 2;
    *parityIndex = parityPart == 0x20 ? 1 : parityPart == 0x10 ? 2 : 0;
    return true;
}

namespace {

// The row of the table of frames whose frame carries the command code, or -1.
template <int Rows, int Width>
int RowWithCmd(const BYTE (&frames)[Rows][Width], BYTE cmd)
{
    for (int row = 0; row < Rows; ++row)
        if (FrameCmd(frames[row]) == cmd) return row;
    return -1;
}

}  // namespace

int ReadStepOf(BYTE cmd)
{
    return RowWithCmd(ReadCmdTable, cmd);
}

int WriteStepOf(BYTE cmd)
{
    return RowWithCmd(WriteCmdTemplates, cmd);
}

void PrepareTestFrame(const BYTE (&stored)[10], int dataByte, int secondByte, BYTE (&frame)[10])
{
    for (int i = 0; i < 10; ++i) frame[i] = stored[i];
    if (dataByte >= 0) frame[4] = static_cast<BYTE>(dataByte);
    // A second byte needs a stored frame of LEN 4: at LEN 3, byte 5 is the checksum's high byte
    // and is written over.
    if (secondByte >= 0) frame[5] = static_cast<BYTE>(secondByte);
    AppendChecksum(frame);
}
