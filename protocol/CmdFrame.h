// The radio's command frame:
//
//   55 AA LEN CMD data... CHK-high CHK-low
//
// LEN counts itself, CMD and the data bytes (2 + data). The checksum is the
// 16-bit sum of those LEN bytes, high byte first. The whole frame is LEN + 4
// bytes; nothing precedes or follows it.
#pragma once

#include "platform/win32serial.h"

constexpr BYTE FrameSync1 = 0x55;
constexpr BYTE FrameSync2 = 0xAA;
constexpr int MinReplyLen = 3;   // LEN of the shortest reply judged as a frame
constexpr int MaxReplyLen = 29;  // LEN of the longest: a 33-byte frame
// The most bytes one read takes from the port: the size of a receive buffer.
constexpr DWORD RecBufferSize = 100;

// The radio's answer to every parameter write.
constexpr BYTE WriteAck[6] = {0x55, 0xAA, 0x02, 0x20, 0x00, 0x22};

// The sum of the LEN bytes from offset 2 on.
WORD FrameChecksum(const BYTE* frame);

// Writes the checksum behind the data: the buffer holds LEN + 4 bytes.
void AppendChecksum(BYTE* frame);

// A received frame, judged from its first byte: both sync bytes, LEN 3 to 29,
// all LEN + 4 bytes received, checksum right. Bytes behind it are ignored.
bool FrameIsValid(const BYTE* bytes, DWORD count, BYTE sync1, BYTE sync2);

// The first six received bytes are the write acknowledgement; only called
// with at least six bytes received.
bool CheckWriteAck(const BYTE* bytes);

// A frame's command code: the byte behind LEN.
constexpr BYTE FrameCmd(const BYTE* frame)
{
    return frame[3];
}

// A frame's bytes besides its LEN bytes: the two sync bytes before them and
// the two checksum bytes behind.
constexpr int FrameOverhead = 4;

// The frame's last two bytes are the checksum of its LEN bytes, whatever its
// LEN (the write acknowledgement's is 2): the buffer holds LEN + 4 bytes.
bool ChecksumMatches(const BYTE* frame);
