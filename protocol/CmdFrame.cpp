/*
 * Writes and checks the 16-bit sum, high byte first, that ends a frame, and compares replies with
 * a fixed acknowledgement.
 */
#include "CmdFrame.h"

WORD FrameChecksum(const BYTE* frame)
{
    const int len = frame[2];
    unsigned sum = 0;
    // The length byte counts itself: length 4 sums bytes 2 to 5, leaving 6 and 7 for the checksum.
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

bool FrameIsValid(const BYTE* bytes, DWORD count, BYTE sync1, BYTE sync2)
{
    if (count < 3) return false;
    if (bytes[0] != sync1 || bytes[1] != sync2) return false;
    const int len = bytes[2];
    if (len < MinReplyLen || len > MaxReplyLen) return false;
    // Sync and checksum bytes lie outside the length; bytes beyond the frame are ignored.
    if (count < static_cast<DWORD>(len) + 4) return false;
    return FrameChecksum(bytes) == bytes[len + 2] * 256 + bytes[len + 3];
}

bool CheckWriteAck(const BYTE* bytes)
{
    for (int i = 0; i < 6; ++i)
        if (bytes[i] != WriteAck[i]) return false;
    return true;
}

bool ChecksumMatches(const BYTE* frame)
{
    // Takes no count, so the caller must already hold length + 4 bytes.
    const int len = frame[2];
    return FrameChecksum(frame) == frame[len + 2] * 256 + frame[len + 3];
}
