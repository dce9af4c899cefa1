#include "RadioModel.h"

#include <algorithm>
#include <cstdlib>

#include "protocol/CmdFrame.h"
#include "protocol/RadioTables.h"

namespace radiosim {

namespace {

constexpr int kRates[8] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The frame holds at least LEN + 2 bytes.
std::uint16_t Sum(const Bytes& frame)
{
    return FrameChecksum(frame.data());
}

const Bytes kAck(std::begin(WriteAck), std::end(WriteAck));

}  // namespace

int BaudRateOf(int baudIdx)
{
    return baudIdx >= 0 && baudIdx < 8 ? kRates[baudIdx] : 0;
}

int BaudIdxOf(int rate)
{
    for (int i = 0; i < 8; ++i)
        if (kRates[i] == rate) return i;
    return -1;
}

int BitsPerByte(const LineSettings& s)
{
    return s.parityIdx == 0 ? 10 : 11;
}

bool ParseFault(const std::string& text, Fault* fault)
{
    std::string kind = text;
    Fault f;
    const std::size_t at = kind.find('@');
    if (at != std::string::npos) {
        char* end = nullptr;
        f.nth = static_cast<int>(std::strtol(kind.c_str() + at + 1, &end, 10));
        if (*end != '\0' || f.nth < 1) return false;
        kind.resize(at);
    }
    const std::size_t colon = kind.find(':');
    if (colon != std::string::npos) {
        char* end = nullptr;
        f.cmd = static_cast<int>(std::strtol(kind.c_str() + colon + 1, &end, 0));
        if (*end != '\0' || f.cmd < 0 || f.cmd > 255) return false;
        kind.resize(colon);
    }
    const std::pair<const char*, FaultKind> names[] = {
        {"silent", FaultKind::Silent}, {"bad-checksum", FaultKind::BadChecksum}, {"short", FaultKind::Short},
        {"wrong-ack", FaultKind::WrongAck}, {"extra", FaultKind::Extra}, {"flood", FaultKind::Flood},
        {"slow", FaultKind::Slow}, {"stray", FaultKind::Stray}, {"chatter", FaultKind::Chatter}};
    for (const auto& [name, k] : names) {
        if (kind == name) {
            f.kind = k;
            *fault = f;
            return true;
        }
    }
    return false;
}

RadioModel::RadioModel(RadioState state, std::vector<Fault> faults)
    : state_(state), faults_(std::move(faults)), seen_(faults_.size(), 0)
{
}

Bytes RadioModel::Frame(std::uint8_t cmd, std::initializer_list<std::uint8_t> data) const
{
    Bytes f = {0x55, 0xAA, static_cast<std::uint8_t>(2 + data.size()), cmd};
    f.insert(f.end(), data);
    const std::uint16_t sum = Sum(f);
    f.push_back(static_cast<std::uint8_t>(sum >> 8));
    f.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return f;
}

const Fault* RadioModel::FaultFor(std::uint8_t cmd)
{
    const Fault* hit = nullptr;
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        const Fault& f = faults_[i];
        if (f.cmd >= 0 && f.cmd != cmd) continue;
        ++seen_[i];
        if ((f.nth == 0 || f.nth == seen_[i]) && hit == nullptr) hit = &f;
    }
    return hit;
}

Reply RadioModel::Answer(const Bytes& frame)
{
    Reply r;
    const std::uint8_t cmd = frame[3];
    const std::uint8_t d0 = frame.size() > 6 ? frame[4] : 0;
    const std::uint8_t d1 = frame.size() > 7 ? frame[5] : 0;
    bool isWrite = false;
    switch (cmd) {
    case 0x10: r.bytes = Frame(0x10, {state_.model, state_.version}); break;
    case 0x04: r.bytes = Frame(0x04, {state_.airCode}); break;
    case 0x08: r.bytes = Frame(0x08, {state_.channel}); break;
    case 0x0A: r.bytes = Frame(0x0A, {state_.id[0], state_.id[1]}); break;
    case 0x03:
        state_.airCode = d0;
        isWrite = true;
        break;
    case 0x09:
        state_.id[0] = d0;
        state_.id[1] = d1;
        isWrite = true;
        break;
    case 0x07:
        state_.channel = d0;
        isWrite = true;
        break;
    case 0x0F: {
        isWrite = true;
        // A code the radio does not know leaves its serial settings alone.
        int baud = 0, parity = 0;
        if (DecodeSerialCode(d0, &baud, &parity)) {
            r.moveLine = true;
            r.newLine = {baud, parity};
        }
        break;
    }
    case 0x0D:
    case 0x0C:
    case 0x0E: r.bytes = TestReply(cmd); break;
    case 0x11: r.bytes = Frame(0x11, {state_.fieldStrength}); break;
    case 0x12:
        if (d0 >= 1 && d0 <= 8) state_.power = d0;
        r.bytes = Frame(0x12, {state_.power});
        break;
    case 0x13: r.bytes = Frame(0x13, {state_.power}); break;
    case 0x99:
        r.bytes = Frame(0x99, {d0 < sizeof state_.registers ? state_.registers[d0] : std::uint8_t{0}});
        if (d0 == state_.badRegister) r.bytes.back() ^= 0x01;
        break;
    case 0x88:
        if (d0 < sizeof state_.registers) state_.registers[d0] = d1;
        r.bytes = Frame(0x88, {d0, d1});
        break;
    default: return r;  // not a command of this radio: no answer
    }
    if (isWrite) r.bytes = kAck;
    const Bytes reply = r.bytes;
    if (state_.replyTwice) r.bytes.insert(r.bytes.end(), reply.begin(), reply.end());
    r.bytes.insert(r.bytes.end(), state_.afterReply.begin(), state_.afterReply.end());

    const Fault* fault = FaultFor(cmd);
    if (fault == nullptr) return r;
    switch (fault->kind) {
    case FaultKind::Silent:
        r.bytes.clear();
        r.moveLine = false;
        break;
    case FaultKind::BadChecksum: r.bytes.back() ^= 0x01; break;
    case FaultKind::Short: r.bytes.pop_back(); break;
    case FaultKind::WrongAck:
        if (isWrite) r.bytes.back() = 0x23;
        break;
    case FaultKind::Extra: r.bytes.insert(r.bytes.end(), {0x55, 0xAA, 0x00}); break;
    case FaultKind::Flood:
        r.bytes.assign(120, 0xA5);
        r.moveLine = false;
        break;
    case FaultKind::Slow: r.extraDelayMs = 500; break;
    case FaultKind::Stray: r.bytes.insert(r.bytes.begin(), 0x00); break;
    case FaultKind::Chatter:
        r.bytes.clear();
        r.moveLine = false;
        r.startChatter = true;
        break;
    }
    return r;
}

Bytes RadioModel::TestReply(std::uint8_t cmd) const
{
    // A frame of the command with zeros for data, as long as asked.
    const int bytes = std::clamp(state_.testReplyBytes, 7, 33);
    Bytes f = {0x55, 0xAA, static_cast<std::uint8_t>(bytes - 4), cmd};
    f.resize(static_cast<std::size_t>(bytes - 2), 0x00);
    const std::uint16_t sum = Sum(f);
    f.push_back(static_cast<std::uint8_t>(sum >> 8));
    f.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return f;
}

// ---- FrameSplitter ----------------------------------------------------------

void FrameSplitter::Feed(const std::uint8_t* data, std::size_t n)
{
    buffer_.insert(buffer_.end(), data, data + n);
    Split();
}

std::vector<FrameSplitter::Piece> FrameSplitter::Take()
{
    std::vector<Piece> pieces;
    pieces.swap(out_);
    return pieces;
}

std::vector<FrameSplitter::Piece> FrameSplitter::Flush()
{
    if (!buffer_.empty()) Data(buffer_.size());
    return Take();
}

void FrameSplitter::Data(std::size_t n)
{
    if (out_.empty() || out_.back().isFrame) out_.push_back({false, {}});
    out_.back().bytes.insert(out_.back().bytes.end(), buffer_.begin(), buffer_.begin() + static_cast<long>(n));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(n));
}

void FrameSplitter::Split()
{
    while (!buffer_.empty()) {
        if (buffer_[0] != 0x55) {
            std::size_t n = 1;
            while (n < buffer_.size() && buffer_[n] != 0x55) ++n;
            Data(n);
            continue;
        }
        if (buffer_.size() < 2) return;
        if (buffer_[1] != 0xAA) {
            Data(1);
            continue;
        }
        if (buffer_.size() < 3) return;
        const std::size_t len = buffer_[2];
        if (len < 2 || len > 29) {
            Data(1);
            continue;
        }
        if (buffer_.size() < len + 4) return;
        Bytes frame(buffer_.begin(), buffer_.begin() + static_cast<long>(len + 4));
        const std::uint16_t sum = Sum(frame);
        if (frame[len + 2] != (sum >> 8) || frame[len + 3] != (sum & 0xFF)) {
            Data(1);
            continue;
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(len + 4));
        out_.push_back({true, std::move(frame)});
    }
}

}  // namespace radiosim
