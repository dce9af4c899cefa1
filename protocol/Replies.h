// What comes back from the radio, parsed and judged: whether bytes make a
// valid frame, the write acknowledgement, the replies of the read steps and
// of the detection's probe, and what a test command's wait brought.
#pragma once

#include "Frames.h"
#include "RadioTables.h"

constexpr int MinReplyLen = 3;   // LEN of the shortest reply judged as a frame
constexpr int MaxReplyLen = 29;  // LEN of the longest: a 33-byte frame
// The most bytes one read takes from the port: the size of a receive buffer.
constexpr DWORD RecBufferSize = 100;

// The radio's answer to every parameter write.
constexpr BYTE WriteAck[6] = {0x55, 0xAA, 0x02, 0x20, 0x00, 0x22};

// A received frame, judged from its first byte: both sync bytes, LEN 3 to 29,
// all LEN + 4 bytes received, checksum right. Bytes behind it are ignored.
bool FrameIsValid(const BYTE* bytes, DWORD count, BYTE sync1, BYTE sync2);

// The frame's last two bytes are the checksum of its LEN bytes, whatever its
// LEN (the write acknowledgement's is 2): the buffer holds LEN + 4 bytes.
bool ChecksumMatches(const BYTE* frame);

// The first six received bytes are the write acknowledgement; only called
// with at least six bytes received.
bool CheckWriteAck(const BYTE* bytes);

// Bytes that must be queued before the reply of a read step is taken.
extern const int ReplyLenTable[ReadStepCount];

// Stores the values of a read step's reply when the reply is a valid frame;
// a bad reply stores nothing. Answers whether the reply was valid.
bool StoreReadReply(int step, const BYTE* bytes, DWORD count, TRadioParams& params);

// Stores model and version of a detection probe's reply; true when the frame
// is valid and the model code at most 16.
bool StoreModelReply(const BYTE* bytes, DWORD count, TRadioParams& params);

constexpr DWORD TestReplyMax = 20;  // the most one test exchange takes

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
