#include "RadioTables.h"

#include <cstdio>

const BYTE ReadCmdTable[ReadStepCount][8] = {
    {0x55, 0xAA, 0x03, 0x10, 0x00, 0x00, 0x13, 0x00},
    {0x55, 0xAA, 0x03, 0x04, 0x00, 0x00, 0x07, 0x00},
    {0x55, 0xAA, 0x03, 0x08, 0x00, 0x00, 0x0B, 0x00},
    {0x55, 0xAA, 0x03, 0x0A, 0x00, 0x00, 0x0D, 0x00},
};

const int ReplyLenTable[ReadStepCount] = {8, 7, 7, 8};

const BYTE WriteCmdTemplates[WriteStepCount][5] = {
    {0x55, 0xAA, 0x03, 0x03, 0x00},
    {0x55, 0xAA, 0x04, 0x09, 0x00},
    {0x55, 0xAA, 0x03, 0x07, 0x00},
    {0x55, 0xAA, 0x03, 0x0F, 0x00},
};

const char* const AirRateNames[AirRateNameCount] = {"1200",  "2400",  "4800",    "9600",   "19200",
                                                   "38400", "76800", "100KBPS", "120KBPS"};

namespace {

BYTE BcdOrZero(BYTE b)
{
    return b > 0x99 ? 0 : b;
}

}  // namespace

bool StoreReadReply(int step, const BYTE* bytes, DWORD count, TRadioParams& params)
{
    if (!FrameIsValid(bytes, count, FrameSync1, FrameSync2)) return false;
    const BYTE* data = bytes + 4;
    switch (step) {
    case 0:
        params.ModelCode = data[0];
        params.Version = data[1];
        break;
    case 1: params.AirRate = static_cast<BYTE>(data[0] - 1); break;
    case 2: params.Channel = data[0]; break;
    case 3:
        params.IdAsRead[0] = data[0];
        params.IdAsRead[1] = data[1];
        params.IdRead = true;
        params.RadioId[0] = BcdOrZero(data[0]);
        params.RadioId[1] = BcdOrZero(data[1]);
        break;
    default: break;
    }
    return true;
}

bool StoreModelReply(const BYTE* bytes, DWORD count, TRadioParams& params)
{
    if (!FrameIsValid(bytes, count, FrameSync1, FrameSync2)) return false;
    params.ModelCode = bytes[4];
    params.Version = bytes[5];
    return params.ModelCode <= MaxModelCode;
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
    BYTE code = baudIndex > 9 ? 1 : static_cast<BYTE>(baudIndex + 2);
    if (parityIndex == 1) code += 0x20;
    if (parityIndex == 2) code += 0x10;
    return code;
}

bool IdBytes(const std::string& text, BYTE* id0, BYTE* id1)
{
    if (text.size() < 4) return false;
    for (int i = 0; i < 4; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    auto digit = [&](int i) { return static_cast<int>(static_cast<unsigned char>(text[i])) - '0'; };
    *id0 = static_cast<BYTE>((digit(0) * 16 + digit(1)) & 0xFF);
    *id1 = static_cast<BYTE>((digit(2) * 16 + digit(3)) & 0xFF);
    return true;
}

int IdNumber(const std::string& digits)
{
    BYTE id[2];
    if (digits.size() != 4 || !IdBytes(digits, &id[0], &id[1])) return -1;
    return std::stoi(digits);
}

void IdBytesOfNumber(int n, BYTE id[2])
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", n % IdNumberCount);
    IdBytes(digits, &id[0], &id[1]);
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
