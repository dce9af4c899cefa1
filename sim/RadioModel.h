// The virtual radio's command interpreter: what a radio data modem answers to
// each command frame, with the faults a test may ask for. No I/O here: the
// line side lives in PtyRadio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Replies.h"

namespace radiosim {

using Bytes = std::vector<std::uint8_t>;

// The radio's serial settings, as indices of the port tables (serial/PortTables.h).
struct LineSettings {
    int baudIdx = 3;    // 0..7: 1200 to 115200 bit/s; 3 is 9600
    int parityIdx = 0;  // 0 none, 1 odd, 2 even
    bool operator==(const LineSettings& o) const { return baudIdx == o.baudIdx && parityIdx == o.parityIdx; }
};

enum class FaultKind {
    Silent,       // no answer
    BadChecksum,  // the reply's last byte is off by one
    Short,        // the reply lacks its last byte
    WrongAck,     // a write is acknowledged with 55 AA 02 20 00 23
    Extra,        // three more bytes follow the reply
    Flood,        // 120 bytes of noise instead of the reply
    Slow,         // the reply comes late (RadioState::slowMs, 500 ms by default)
    Stray,        // a stray byte 00 comes before the reply
    Chatter,      // instead of the reply the radio starts to send noise, and never stops
};

// A fault for every command, for one command code, and/or for the n-th
// matching command only (n from 1; 0 for all of them).
struct Fault {
    FaultKind kind = FaultKind::Silent;
    int cmd = -1;
    int nth = 0;
};
// "bad-checksum", "short:0x10", "silent@3", "slow:0x04@2"; false when the
// text names no fault.
bool ParseFault(const std::string& text, Fault* fault);

// The lengths a reply to the test commands 0x0C, 0x0D, 0x0E may have: those
// of the replies the host judges as frames (7 to 33 bytes).
constexpr int MinTestReplyBytes = MinReplyLen + FrameOverhead;
constexpr int MaxTestReplyBytes = MaxReplyLen + FrameOverhead;

struct RadioState {
    LineSettings line;
    std::uint8_t model = 1;
    std::uint8_t version = 0x12;
    std::uint8_t airCode = 4;  // 1..9: 1200 ... 120K
    std::uint8_t channel = 5;  // 1..12
    std::uint8_t id[2] = {0x12, 0x34};
    std::uint8_t power = 5;           // output power level 1..8 as set; reads may show 0..10
    std::uint8_t fieldStrength = 0x5A;
    std::uint8_t registers[RegisterCount] = {};
    int badRegister = -1;  // a register whose read is answered with a bad checksum
    Bytes afterReply;         // sent behind every reply
    bool replyTwice = false;  // every reply comes twice, back to back
    int testReplyBytes = MinTestReplyBytes;  // length of the replies to the test commands
    int turnaroundMs = 2;     // from the end of a command to the start of its answer
    int slowMs = 500;         // how much later than that a slow fault's reply comes

    RadioState()
    {
        for (int i = 0; i < RegisterCount; ++i) registers[i] = static_cast<std::uint8_t>(0x40 + i);
    }
};

struct Reply {
    Bytes bytes;
    int extraDelayMs = 0;
    bool moveLine = false;  // after the reply is out, the radio runs at newLine
    LineSettings newLine;
    bool startChatter = false;  // from now on the radio sends noise
};

class RadioModel {
public:
    explicit RadioModel(RadioState state = {}, std::vector<Fault> faults = {});

    // The answer to one complete, valid command frame.
    Reply Answer(const Bytes& frame);
    void MoveLine(const LineSettings& s) { state_.line = s; }

    const RadioState& state() const { return state_; }

private:
    Bytes ReadReply(int step) const;
    void Write(int step, std::uint8_t d0, std::uint8_t d1, Reply* r);
    bool AnswerTest(std::uint8_t cmd, std::uint8_t d0, std::uint8_t d1, Bytes* reply);
    Bytes TestReply(std::uint8_t cmd) const;
    const Fault* FaultFor(std::uint8_t cmd);

    RadioState state_;
    std::vector<Fault> faults_;
    std::vector<int> seen_;  // per fault: matching commands so far
};

// Splits the byte stream from the host into command frames and user data:
// a frame is 55 AA, a LEN of 2 to 29, and a right checksum; everything else
// is user data for the air.
class FrameSplitter {
public:
    struct Piece {
        bool isFrame = false;
        Bytes bytes;
    };
    void Feed(const std::uint8_t* data, std::size_t n);
    // Pieces complete so far.
    std::vector<Piece> Take();
    // What waits for more bytes, handed out as user data.
    std::vector<Piece> Flush();
    bool pending() const { return !buffer_.empty(); }

private:
    Bytes buffer_;
    std::vector<Piece> out_;
    void Split();
    void Data(std::size_t n);
};

}  // namespace radiosim
