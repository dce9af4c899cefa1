// The production test's command frames and the register file, as the
// service window and radioctl send them. Each frame is stored with the
// checksum for data byte 0 and three spare bytes; the sender puts in its
// data bytes and completes the checksum.
#pragma once

#include "CmdFrame.h"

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
constexpr DWORD TestReplyMax = 20;   // the most one test exchange takes

// A test command's reply has no length known beforehand, so the exchange
// waits a fixed time after the send, longer at the slower rates, and what is
// queued then is the reply.
constexpr int TestReplyWaitMs(BYTE waitFactor)
{
    return waitFactor * 50;
}

// What the bytes queued at the end of that wait make: a reply (1 to 20 of
// them), none, or a flood (more than one exchange takes), which is thrown
// away unread: a radio that floods the line has said nothing.
enum class TestReply { Reply, None, Flood };
constexpr TestReply JudgeTestReply(DWORD queued)
{
    return queued > TestReplyMax ? TestReply::Flood : queued == 0 ? TestReply::None : TestReply::Reply;
}

// A test command ready to send: the stored frame with its data bytes (those
// not given, -1, stay as stored) and its checksum completed.
inline void PrepareTestFrame(const BYTE (&stored)[10], int dataByte, int secondByte, BYTE (&frame)[10])
{
    for (int i = 0; i < 10; ++i) frame[i] = stored[i];
    if (dataByte >= 0) frame[4] = static_cast<BYTE>(dataByte);
    if (secondByte >= 0) frame[5] = static_cast<BYTE>(secondByte);
    AppendChecksum(frame);
}
