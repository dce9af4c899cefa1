#include "Sequencer.h"

#include <algorithm>

namespace {

constexpr std::chrono::milliseconds kTick(10);  // the window's command timers

// The reply windows, in ticks after the send: a reply that is complete after
// the limit'th tick comes too late. The detection's is longer: it may have
// just changed the line's settings under the radio.
constexpr int kStepWait = 20;
constexpr int kProbeWait = 25;

// The probe's reply: the model query's, LEN 4.
constexpr DWORD kProbeReplyLen = 8;
constexpr DWORD kWriteAckLen = sizeof WriteAck;

// Ticks a frame waits at most for a quiet line: a few, and at the slower
// rates twice as long as the longest frame takes on the wire, so that what a
// radio may send behind a reply (a frame, even the longest, even on a line
// that the machine's load makes late) has passed before the next goes out.
int BusyLineTicks(const SequencerPolicy& policy, const LineSettings& line)
{
    const long long twoFramesUs = 2LL * (MaxReplyLen + 4) * BitsPerByte(line.parityIdx) * 1000000LL /
                                  BaudRateForIdx(line.baudIdx);
    const int frameTicks = static_cast<int>((twoFramesUs + 9999) / 10000);
    return std::max(policy.busyLineTicks, frameTicks);
}

}  // namespace

SequencerPolicy SequencerPolicy::Command()
{
    SequencerPolicy p;
    p.timing = Timing::Clock;
    p.stepRetries = 1;
    p.dropEarlyBytes = true;
    // One and a half byte times, the longest gap within a stream of bytes,
    // and never less than a quarter of a millisecond: what trails a reply comes
    // straight behind it, and the purge behind the next frame drops what
    // came before that frame.
    p.quietBeforeFrame = [](BYTE baudIdx, BYTE parityIdx) {
        const std::chrono::microseconds byteAndAHalf(BitsPerByte(parityIdx) * 1500000LL / BaudRateForIdx(baudIdx));
        return std::max<std::chrono::microseconds>(std::chrono::microseconds(250), byteAndAHalf);
    };
    return p;
}

Sequencer::Event Sequencer::BeginDetection(const LineSettings& port, bool write, const WriteRequest& request,
                                           SeqClock::time_point now, const LineSettings* firstTry)
{
    line_ = port;
    SettleProbe(&line_.baudIdx, &line_.parityIdx, &line_.waitFactor);
    start_ = line_;
    mode_ = Mode::Detect;
    write_ = write;
    if (write) request_ = request;
    probeTries_ = std::max<BYTE>(policy_.probes, 1);
    // The settings last found cost one probe more when the radio has left
    // them, and save all the probes before them when it has not.
    firstTry_ = firstTry && firstTry->baudIdx < BaudTableSize && firstTry->parityIdx < ParityCount &&
                (firstTry->baudIdx != line_.baudIdx || firstTry->parityIdx != line_.parityIdx);
    if (firstTry_) {
        line_.baudIdx = firstTry->baudIdx;
        line_.parityIdx = firstTry->parityIdx;
        line_.waitFactor = WaitFactorForIdx(line_.baudIdx);
        ++probeTries_;
    }
    follow_ = false;
    failedStep_ = -1;
    failure_ = Failure::None;
    sent_ = 0;
    acked_ = 0;
    Due(now);
    return Event::ProbeSet;
}

void Sequencer::BeginRead(SeqClock::time_point now)
{
    retried_ = 0;
    mode_ = Mode::Read;
    write_ = false;
    step_ = 0;
    params_.IdRead = false;
    failedStep_ = -1;
    failure_ = Failure::None;
    Due(now);
}

void Sequencer::BeginWrite(SeqClock::time_point now)
{
    retried_ = 0;
    mode_ = Mode::Write;
    write_ = true;
    step_ = 0;
    follow_ = false;
    failedStep_ = -1;
    failure_ = Failure::None;
    sent_ = 0;
    acked_ = 0;
    Due(now);
}

void Sequencer::Stop()
{
    mode_ = Mode::Idle;
    ready_ = false;
    step_ = 0;
}

void Sequencer::LineChanged(const LineSettings& line)
{
    line_ = line;
    if (mode_ != Mode::Detect) return;
    // The probe order goes on from the settings chosen: the settings last
    // found are no first try any more.
    firstTry_ = false;
    start_ = line;
}

void Sequencer::Due(SeqClock::time_point now)
{
    ready_ = true;
    ticks_ = 0;
    waited_ = 0;
    dueAt_ = now;
}

bool Sequencer::TimedOut(int limit, SeqClock::time_point now) const
{
    if (policy_.timing == SequencerPolicy::Timing::Ticks) return ticks_ > limit;
    return now - dueAt_ >= std::max<SeqClock::duration>((limit + 1) * kTick, policy_.minReplyWait);
}

std::chrono::microseconds Sequencer::QuietFor() const
{
    const std::chrono::microseconds quietFor = policy_.quietBeforeFrame(line_.baudIdx, line_.parityIdx);
    return trailed_ ? std::max(quietFor, QuietBeforeFrame(line_.baudIdx, line_.parityIdx)) : quietFor;
}

SeqClock::time_point Sequencer::NextDeadline() const
{
    if (mode_ == Mode::Idle) return SeqClock::time_point::max();
    if (ready_)
        return std::min<SeqClock::time_point>(clearedAt_ + QuietFor(), dueAt_ + BusyLineTicks(policy_, line_) * kTick);
    const int limit = line_.waitFactor + (mode_ == Mode::Detect ? kProbeWait : kStepWait);
    return dueAt_ + std::max<SeqClock::duration>((limit + 1) * kTick, policy_.minReplyWait);
}

Sequencer::Send Sequencer::OnSendTick(bool open, DWORD queued, SeqClock::time_point now)
{
    Send s;
    if (!ready_) return s;
    // The line must have carried nothing for a while: whatever trails the
    // last reply (a second frame, stray bytes, chatter) is dropped, and the
    // frame waits, so that none of it is taken for the frame's reply. A
    // line that never goes quiet holds it back only for a few ticks.
    // A radio that has sent bytes behind a reply gets the window's whole
    // tick of quiet from then on, however short the policy's own is: what
    // it trails may come in pieces.
    const bool quiet = queued == 0 && now - clearedAt_ >= QuietFor();
    const int busyTicks = BusyLineTicks(policy_, line_);
    const bool waitedEnough = policy_.timing == SequencerPolicy::Timing::Ticks ? waited_ >= busyTicks
                                                                             : now - dueAt_ >= busyTicks * kTick;
    if (open && !quiet && !waitedEnough) {
        ++waited_;
        if (queued > 0) {
            s.purgeInput = true;
            clearedAt_ = now;
            trailed_ = true;
        }
        return s;
    }
    switch (mode_) {
    case Mode::Detect: s.count = ProbeFrame(s.frame); break;
    case Mode::Read:
        if (step_ >= ReadStepCount) return s;
        s.count = ReadFrame(step_, s.frame);
        break;
    case Mode::Write:
        if (step_ >= WriteStepCount) return s;
        s.count = WriteFrame(step_, request_, s.frame);
        sent_ |= 1u << step_;  // from here on the radio may hold the value
        break;
    case Mode::Idle: return s;
    }
    ready_ = false;
    ticks_ = 0;
    dueAt_ = now;
    // No radio answers before the frame's last bit has reached it; how soon
    // after is its own (it may answer at once), so nothing more is assumed.
    earliestReply_ = now + WireTime(s.count, line_.baudIdx, line_.parityIdx);
    return s;
}

Sequencer::Receive Sequencer::OnReceiveTick(bool open, DWORD queued, DWORD errors, SeqClock::time_point now)
{
    Receive r;
    ++ticks_;
    if (!open || mode_ == Mode::Idle) return r;
    // More than a reply can be: the line carries something else. It is
    // dropped; the tick still counts towards the time-out, so that a line
    // that keeps flooding ends the sequence as silence would.
    if (queued > MaxQueued) {
        r.purgeInput = true;
        clearedAt_ = now;
        queued = 0;
    }
    errors_ = errors;
    // A frame held back by a busy line has no reply and no time-out yet:
    // it goes out within a bounded number of ticks.
    if (ready_) return r;
    // Bytes in before the frame can have reached the radio answer an
    // earlier one: a radio that answered the last probe just after its
    // window would otherwise be found at this probe's settings.
    if (policy_.dropEarlyBytes && queued > 0 && now < earliestReply_) {
        r.dropCount = queued;
        clearedAt_ = now;
        return r;
    }
    if (mode_ == Mode::Detect) {
        if (queued >= kProbeReplyLen) {
            r.readCount = queued;
        } else if (TimedOut(line_.waitFactor + kProbeWait, now)) {
            if (--probeTries_ == 0) {
                mode_ = Mode::Idle;
                ready_ = false;
                step_ = 0;
                r.event = Event::NoRadio;
            } else {
                if (firstTry_) {
                    firstTry_ = false;
                    line_ = start_;
                } else {
                    ++line_.parityIdx;
                    SettleProbe(&line_.baudIdx, &line_.parityIdx, &line_.waitFactor);
                }
                Due(now);
                r.event = Event::ProbeSet;
            }
        }
        return r;
    }
    // On the window's ticks a reply complete on the tick of the time-out
    // comes too late; on the clock, a reply that is in when the driver looks
    // is taken, however late the driver looks.
    const bool whole = queued >= (mode_ == Mode::Write ? kWriteAckLen : static_cast<DWORD>(ReplyLenTable[step_]));
    const bool clock = policy_.timing == SequencerPolicy::Timing::Clock;
    if (whole && clock) {
        r.readCount = queued;
    } else if (TimedOut(line_.waitFactor + kStepWait, now)) {
        r.event = Fail(Failure::Timeout);
    } else if (whole) {
        r.readCount = queued;
    }
    return r;
}

Sequencer::Event Sequencer::OnReply(const BYTE* bytes, DWORD got, SeqClock::time_point now)
{
    clearedAt_ = now;
    // More than the reply's frame came: the radio trails its replies.
    const DWORD frameLen = got >= 3 && bytes[2] >= 2 ? bytes[2] + 4u : got;
    if (got > frameLen) trailed_ = true;
    switch (mode_) {
    case Mode::Detect:
        // A reply that arrived with a parity error, and nothing else wrong,
        // came at the wrong parity. A refused reply is not asked for again:
        // the probe's time-out moves on.
        if (errors_ == CE_RXPARITY || !StoreModelReply(bytes, got, params_)) return Event::None;
        if (write_)
            BeginWrite(now);
        else
            BeginRead(now);
        return Event::Found;
    case Mode::Read: return EndStep(StoreReadReply(step_, bytes, got, params_), now);
    case Mode::Write: {
        const bool ack = got >= kWriteAckLen && CheckWriteAck(bytes);
        if (ack) acked_ |= 1u << step_;
        return EndStep(ack, now);
    }
    case Mode::Idle: break;
    }
    return Event::None;
}

Sequencer::Event Sequencer::EndStep(bool good, SeqClock::time_point now)
{
    const bool write = mode_ == Mode::Write;
    if (!good) {
        // A spoilt reply may be asked for again (the same frame: a read
        // changes nothing, a write sets the same value); by then the
        // sequencer waits the longer quiet if bytes trailed the last reply.
        if (retried_ < policy_.stepRetries) {
            ++retried_;
            trailed_ = true;  // what spoilt it most likely trailed the last reply
            Due(now);
            return Event::None;
        }
        return Fail(write ? Failure::NoAck : Failure::BadReply);
    }
    retried_ = 0;
    if (step_ < (write ? WriteStepCount : ReadStepCount) - 1) {
        ++step_;
        Due(now);
        return Event::StepDone;
    }
    mode_ = Mode::Idle;
    ready_ = false;
    step_ = 0;
    if (!write) return Event::ReadDone;
    // The radio now runs at the serial settings just written.
    const BYTE b = static_cast<BYTE>(request_.baudIndex);
    const BYTE p = static_cast<BYTE>(request_.parityIndex);
    follow_ = b != line_.baudIdx || p != line_.parityIdx;
    if (follow_) {
        line_.baudIdx = b;
        line_.parityIdx = p;
        line_.waitFactor = WaitFactorForIdx(b);
    }
    return Event::WriteDone;
}

Sequencer::Event Sequencer::Fail(Failure why)
{
    failedStep_ = step_;
    failure_ = why;
    mode_ = Mode::Idle;
    ready_ = false;
    return Event::Failed;
}
