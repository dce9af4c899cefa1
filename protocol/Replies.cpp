/*
 * Judges received bytes and stores what valid replies carry. Both store functions ask FrameIsValid
 * first, so a spoilt frame leaves the caller's parameters alone. The checksum is compared with
 * FrameChecksum, the same sum the sent frames carry.
 */
#include "Replies.h"

// Whole frames, LEN + 4: the model and ID replies carry two data bytes, air rate and channel one.
const int ReplyLenTable[ReadStepCount] = {8, 7, 7, 8};

bool FrameIsValid(const BYTE* bytes, DWORD count, BYTE sync1, BYTE sync2)
{
    if (count < 3) return false;
    if (bytes[0] != sync1 || bytes[1] != sync2) return false;
    const int len = bytes[2];
    if (len < MinReplyLen || len > MaxReplyLen) return false;
    // Must come before the checksum comparison, which reads up to byte len + 3.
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
    const int len = frame[2];
    return FrameChecksum(frame) == frame[len + 2] * 256 + frame[len + 3];
}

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
    // Code 1 is stored as 0, and code 0 wraps to 255; AirRateText adds the one back.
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
    // Model and version are already stored when a code above 16 is refused, so the caller must go
    // by the answer, not by params.
    return params.ModelCode <= MaxModelCode;
}
