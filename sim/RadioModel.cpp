/*
 * Answers command frames from the radio's stored state and cuts the host's byte stream into such
 * frames and user data. FrameSplitter collects bytes in Feed and hands finished pieces out through
 * Take or Flush. RadioModel::Answer tries a command as a read step, a write step and a test
 * command in turn, builds the reply, and lets a matching fault alter it last. Writes change the
 * state that later reads report, but new serial settings only travel in the Reply until MoveLine
 * stores them.
 */
#include "RadioModel.h"

#include <algorithm>
#include <cstdlib>

#include "protocol/RadioTables.h"

namespace radiosim {

namespace {

const Bytes kAck(std::begin(WriteAck), std::end(WriteAck));

// A frame of the command, size bytes long: the data bytes, zeros behind them
// and the checksum.
Bytes ReplyFrame(std::uint8_t cmd, const Bytes& data, int size)
{
    Bytes f = {FrameSync1, FrameSync2, static_cast<std::uint8_t>(size - FrameOverhead), cmd};
    f.insert(f.end(), data.begin(), data.end());
    // The zeros also hold the checksum's place: AppendChecksum gets only a pointer, so the frame
    // needs its LEN and full size before the call.
    f.resize(static_cast<std::size_t>(size), 0x00);
    AppendChecksum(f.data());
    return f;
}

// A frame of the command just long enough for the data: LEN counts itself,
// CMD and the data bytes.
Bytes ReplyFrame(std::uint8_t cmd, const Bytes& data)
{
    return ReplyFrame(cmd, data, 2 + static_cast<int>(data.size()) + FrameOverhead);
}

}  // namespace

// Cuts the text from the back, so that each number ends where the string ends: "slow:0x04@2" gives
// nth 2, then cmd 4, then the kind "slow". *fault is written only on success.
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

// Every fault that matches the command counts it, even once an earlier one is chosen, so the loop
// must not stop at the first hit. With silent@1 and short@2, the second command comes back short
// only because the first was counted for both. The first hit in the list wins; null means none.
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
    const std::uint8_t cmd = FrameCmd(frame.data());
    // Data bytes 0 and 1, 0 where the frame has none.
    const std::uint8_t d0 = frame.size() > 6 ? frame[4] : 0;
    // Two checksum bytes end the frame: with one data byte it is 7 bytes long, and frame[5] is
    // already checksum.
    const std::uint8_t d1 = frame.size() > 7 ? frame[5] : 0;
    const int readStep = ReadStepOf(cmd);
    const int writeStep = WriteStepOf(cmd);
    const bool isWrite = writeStep >= 0;
    if (readStep >= 0) {
        r.bytes = ReadReply(readStep);
    } else if (isWrite) {
        Write(writeStep, d0, d1, &r);
        r.bytes = kAck;
    } else if (!AnswerTest(cmd, d0, d1, &r.bytes)) {
        return r;  // not a command of this radio: no answer
    }
    // A copy, because a vector's insert must not be given a range of the same vector.
    const Bytes reply = r.bytes;
    if (state_.replyTwice) r.bytes.insert(r.bytes.end(), reply.begin(), reply.end());
    r.bytes.insert(r.bytes.end(), state_.afterReply.begin(), state_.afterReply.end());

    // Faults act on the finished bytes, second copy and afterReply included, and after Write has
    // stored its values: a silenced channel write still changes the channel.
    const Fault* fault = FaultFor(cmd);
    if (fault == nullptr) return r;
    switch (fault->kind) {
    case FaultKind::Silent:
        r.bytes.clear();
        // The host gets no acknowledgement, so the radio stays at its old line settings.
        r.moveLine = false;
        break;
    case FaultKind::BadChecksum: r.bytes.back() ^= 0x01; break;
    case FaultKind::Short: r.bytes.pop_back(); break;
    case FaultKind::WrongAck:
        if (isWrite) r.bytes.back() = 0x23;
        break;
    case FaultKind::Extra: r.bytes.insert(r.bytes.end(), {FrameSync1, FrameSync2, 0x00}); break;
    case FaultKind::Flood:
        r.bytes.assign(120, 0xA5);
        r.moveLine = false;
        break;
    case FaultKind::Slow: r.extraDelayMs = state_.slowMs; break;
    case FaultKind::Stray: r.bytes.insert(r.bytes.begin(), 0x00); break;
    case FaultKind::Chatter:
        r.bytes.clear();
        r.moveLine = false;
        r.startChatter = true;
        break;
    }
    return r;
}

Bytes RadioModel::ReadReply(int step) const
{
    Bytes data;
    switch (step) {
    case ReadModelStep: data = {state_.model, state_.version}; break;
    case ReadAirRateStep: data = {state_.airCode}; break;
    case ReadChannelStep: data = {state_.channel}; break;
    case ReadIdStep: data = {state_.id[0], state_.id[1]}; break;
    default: break;
    }
    return ReplyFrame(FrameCmd(ReadCmdTable[step]), data, ReplyLenTable[step]);
}

// The radio keeps what a write step sends; new serial settings it takes up
// once the acknowledgement is out.
void RadioModel::Write(int step, std::uint8_t d0, std::uint8_t d1, Reply* r)
{
    switch (step) {
    case WriteAirRateStep: state_.airCode = d0; break;
    case WriteIdStep:
        state_.id[0] = d0;
        state_.id[1] = d1;
        break;
    case WriteChannelStep: state_.channel = d0; break;
    case WriteSerialStep: {
        // A code the radio does not know leaves its serial settings alone.
        int baud = 0, parity = 0;
        if (DecodeSerialCode(d0, &baud, &parity)) {
            // state_.line keeps the old settings until MoveLine, so the acknowledgement can go out
            // at the speed the command came in. An unknown code is acknowledged too, but moves
            // nothing.
            r->moveLine = true;
            r->newLine = {baud, parity};
        }
        break;
    }
    default: break;
    }
}

// The reply to a command of the production test; false for a code that is none.
bool RadioModel::AnswerTest(std::uint8_t cmd, std::uint8_t d0, std::uint8_t d1, Bytes* reply)
{
    switch (cmd) {
    case FrameCmd(TransmitterTestFrame):
    case FrameCmd(SensitivityFrame):
    case FrameCmd(EndTestFrame): *reply = TestReply(cmd); break;
    case FrameCmd(FieldStrengthFrame): *reply = ReplyFrame(cmd, {state_.fieldStrength}); break;
    case FrameCmd(SetPowerFrame):
        // A level outside 1 to 8 is ignored and the reply shows the one in force: at 5, a request
        // for 9 is answered with 5.
        if (d0 >= 1 && d0 <= 8) state_.power = d0;
        *reply = ReplyFrame(cmd, {state_.power});
        break;
    case FrameCmd(ReadPowerFrame): *reply = ReplyFrame(cmd, {state_.power}); break;
    case FrameCmd(ReadRegisterFrame):
        *reply = ReplyFrame(cmd, {d0 < RegisterCount ? state_.registers[d0] : std::uint8_t{0}});
        // Flipped after ReplyFrame has set the checksum, so the two disagree. The default of -1
        // matches no register, as d0 is never negative.
        if (d0 == state_.badRegister) reply->back() ^= 0x01;
        break;
    case FrameCmd(WriteRegisterFrame):
        if (d0 < RegisterCount) state_.registers[d0] = d1;
        *reply = ReplyFrame(cmd, {d0, d1});
        break;
    default: return false;
    }
    return true;
}

// The clamp keeps LEN within what a reply may have: a setting of 3 gives 7 bytes, one of 50 gives
// 33.
Bytes RadioModel::TestReply(std::uint8_t cmd) const
{
    // A frame of the command with zeros for data, as long as asked.
    return ReplyFrame(cmd, {}, std::clamp(state_.testReplyBytes, MinTestReplyBytes, MaxTestReplyBytes));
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

// Moves the first n bytes of the buffer, which must hold that many, to the output. They join a
// user data piece at its end, so bytes given up one by one still come out as one run; a frame in
// between starts a new piece.
void FrameSplitter::Data(std::size_t n)
{
    if (out_.empty() || out_.back().isFrame) out_.push_back({false, {}});
    out_.back().bytes.insert(out_.back().bytes.end(), buffer_.begin(), buffer_.begin() + static_cast<long>(n));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(n));
}

// A start that proves to be no frame gives up only its first byte, so a frame beginning inside it
// is still found: in 55 55 AA the first 55 becomes user data and the second opens the frame. Each
// pass consumes at least one byte or returns to wait for more.
void FrameSplitter::Split()
{
    // A frame may be as short as CMD alone, and no longer than the longest reply.
    constexpr int kMinLen = 2;
    while (!buffer_.empty()) {
        if (buffer_[0] != FrameSync1) {
            std::size_t n = 1;
            while (n < buffer_.size() && buffer_[n] != FrameSync1) ++n;
            Data(n);
            continue;
        }
        if (buffer_.size() < 2) return;
        if (buffer_[1] != FrameSync2) {
            Data(1);
            continue;
        }
        if (buffer_.size() < 3) return;
        const int len = buffer_[2];
        // Checked before waiting for the rest; otherwise a LEN of 255 would hold user data back
        // until 259 bytes had come.
        if (len < kMinLen || len > MaxReplyLen) {
            Data(1);
            continue;
        }
        const auto size = static_cast<long>(len + FrameOverhead);
        if (buffer_.size() < static_cast<std::size_t>(size)) return;
        if (!ChecksumMatches(buffer_.data())) {
            Data(1);
            continue;
        }
        Bytes frame(buffer_.begin(), buffer_.begin() + size);
        buffer_.erase(buffer_.begin(), buffer_.begin() + size);
        out_.push_back({true, std::move(frame)});
    }
}

}  // namespace radiosim
