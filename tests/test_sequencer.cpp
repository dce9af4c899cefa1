// The command sequencer on its own: a made-up line that answers each frame
// on a tick of the test's choosing, driven tick by tick as the window's two
// timers drive it (the send timer first), or on a clock as radioctl drives it.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "protocol/RadioTexts.h"
#include "protocol/Sequencer.h"

namespace {

using Bytes = std::vector<BYTE>;
using Event = Sequencer::Event;

// A read reply as the radio frames it.
Bytes Reply(BYTE cmd, std::initializer_list<BYTE> data)
{
    Bytes f = {FrameSync1, FrameSync2, static_cast<BYTE>(2 + data.size()), cmd};
    f.insert(f.end(), data.begin(), data.end());
    f.resize(f.size() + 2);
    AppendChecksum(f.data());
    return f;
}

const Bytes kModel = Reply(0x10, {0x01, 0x12});
const Bytes kAck(WriteAck, WriteAck + 6);

// What the line does with a frame: the bytes that come back, and on which
// receive tick after the send they are all queued (0: nothing comes).
struct Answer {
    Bytes bytes;
    int tick = 1;
    DWORD errors = 0;
};
using Radio = std::function<Answer(const Bytes& frame, const LineSettings& line)>;

// A radio that answers every frame right, at 19200 even.
Answer GoodRadio(const Bytes& frame, const LineSettings& line)
{
    if (line.baudIdx != 4 || line.parityIdx != 2) return {};
    switch (frame[3]) {
    case 0x10: return {kModel};
    case 0x04: return {Reply(0x04, {0x04})};
    case 0x08: return {Reply(0x08, {0x05})};
    case 0x0A: return {Reply(0x0A, {0x12, 0x34})};
    default: return {kAck};
    }
}

// The window's timing: a tick is a send tick then a receive tick, 10 ms
// apart on the clock. busy: a byte arrives before every send tick.
class Line {
public:
    Line(Radio radio, SequencerPolicy policy = SequencerPolicy::Window()) : seq(policy), radio_(std::move(radio)) {}

    // Runs ticks until the sequencer reports one of the events (or none is
    // left); answers the event.
    Event RunUntil(std::initializer_list<Event> until, int maxTicks = 5000)
    {
        for (int i = 0; i < maxTicks; ++i) {
            const Event e = Tick();
            for (Event u : until)
                if (e == u) return e;
        }
        return Event::None;
    }

    Event Tick()
    {
        now += std::chrono::milliseconds(10);
        if (busy) queue_.push_back(0x00);
        if (seq.FrameDue()) {
            const Sequencer::Send s = seq.OnSendTick(true, static_cast<DWORD>(queue_.size()), now);
            if (s.purgeInput) queue_.clear();
            if (s.count) {
                const Bytes frame(s.frame, s.frame + s.count);
                sent.push_back(frame);
                sentAtLine.push_back(seq.line());
                queue_.clear();
                pending_ = radio_(frame, seq.line());
                sinceSend_ = 0;
            }
        }
        ++sinceSend_;
        DWORD errors = 0;
        if (!pending_.bytes.empty() && sinceSend_ >= pending_.tick) {
            queue_.insert(queue_.end(), pending_.bytes.begin(), pending_.bytes.end());
            errors = pending_.errors;
            pending_ = {};
        }
        const Sequencer::Receive r = seq.OnReceiveTick(true, static_cast<DWORD>(queue_.size()), errors, now);
        if (r.purgeInput) queue_.clear();
        Event e = r.event;
        if (r.readCount) {
            const Bytes got(queue_.begin(), queue_.begin() + r.readCount);
            queue_.clear();
            e = seq.OnReply(got.data(), static_cast<DWORD>(got.size()), now);
        }
        if (e == Event::ProbeSet) seq.LineCleared(now);
        return e;
    }

    Sequencer seq;
    std::vector<Bytes> sent;
    std::vector<LineSettings> sentAtLine;
    bool busy = false;
    SeqClock::time_point now{};

private:
    Radio radio_;
    Answer pending_;
    int sinceSend_ = 0;
    std::deque<BYTE> queue_;
};

LineSettings At(BYTE baud, BYTE parity, BYTE wait = 3)
{
    return {baud, parity, wait};
}

}  // namespace

TEST(Sequencer, ProbesEverySettingOnceAndTheFirstAgainThenGivesUp)
{
    Line line([](const Bytes&, const LineSettings&) { return Answer{}; });
    line.seq.BeginDetection(At(3, 0), false, {}, line.now);
    ASSERT_EQ(line.RunUntil({Event::NoRadio}), Event::NoRadio);
    const std::vector<ProbeSetting> order = ProbeOrder(3, 0);
    ASSERT_EQ(line.sent.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(line.sent[i], Bytes(ReadCmdTable[0], ReadCmdTable[0] + 7));
        EXPECT_EQ(line.sentAtLine[i].baudIdx, order[i].baudIdx);
        EXPECT_EQ(line.sentAtLine[i].parityIdx, order[i].parityIdx);
    }
    EXPECT_EQ(line.seq.probesDone(), 25);
    EXPECT_FALSE(line.seq.running());
}

TEST(Sequencer, AFirstTryCostsOneProbeThenTheOrderGoesOnFromTheStart)
{
    // The settings last found, 38400 odd: one probe at them, then every
    // setting from the start as without them.
    Line line([](const Bytes&, const LineSettings&) { return Answer{}; });
    const LineSettings last = At(5, 1);
    line.seq.BeginDetection(At(3, 0), false, {}, line.now, &last);
    EXPECT_EQ(line.seq.probesDone(), 0);
    ASSERT_EQ(line.RunUntil({Event::NoRadio}), Event::NoRadio);
    const std::vector<ProbeSetting> order = ProbeOrder(3, 0);
    ASSERT_EQ(line.sent.size(), 1 + order.size());
    EXPECT_EQ(line.sentAtLine[0].baudIdx, 5);
    EXPECT_EQ(line.sentAtLine[0].parityIdx, 1);
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(line.sentAtLine[1 + i].baudIdx, order[i].baudIdx);
        EXPECT_EQ(line.sentAtLine[1 + i].parityIdx, order[i].parityIdx);
    }
    // Where the radio still is, that one probe finds it.
    Line met(GoodRadio);
    const LineSettings at = At(4, 2);
    met.seq.BeginDetection(At(3, 0), false, {}, met.now, &at);
    ASSERT_EQ(met.RunUntil({Event::ReadDone, Event::Failed, Event::NoRadio}), Event::ReadDone);
    EXPECT_EQ(met.sent.size(), 1u + ReadStepCount);
}

// Settings put on the line while a sequence runs (the port dialog's) are the
// ones it goes on from: the running wait takes their wait factor, and a
// detection's next probe follows them in the probe order.
TEST(Sequencer, SettingsChosenWhileItRunsAreTheOnesItGoesOnFrom)
{
    // A radio at 9600 without parity.
    auto at9600 = [](const Bytes& frame, const LineSettings& line) {
        return line.baudIdx == 3 && line.parityIdx == 0 ? GoodRadio(frame, At(4, 2)) : Answer{};
    };
    Line line(at9600);
    line.seq.BeginDetection(At(7, 0), false, {}, line.now);  // 115200 N, odd and even next
    for (int i = 0; i < 5; ++i) line.Tick();
    ASSERT_EQ(line.sent.size(), 1u);
    line.seq.LineChanged(At(2, 2, 6));  // 4800 even, as the dialog sets it
    int ticks = 5;
    while (line.Tick() != Event::ProbeSet && ticks < 100) ++ticks;
    EXPECT_EQ(ticks + 1, 6 + 26);  // the probe out timed out on the new factor's window
    EXPECT_EQ(line.seq.line().baudIdx, 3);
    EXPECT_EQ(line.seq.line().parityIdx, 0);
    EXPECT_EQ(line.seq.line().waitFactor, 4);
    ASSERT_EQ(line.RunUntil({Event::ReadDone, Event::Failed, Event::NoRadio}), Event::ReadDone);
    EXPECT_EQ(line.seq.probesDone(), 1);

    // A read step waits the new factor's window: a step fails on the tick
    // after factor + 20.
    for (BYTE factor : {BYTE{3}, BYTE{5}, BYTE{8}}) {
        SCOPED_TRACE(factor);
        Line read(at9600);
        read.seq.BeginDetection(At(3, 0, 4), false, {}, read.now);
        ASSERT_EQ(read.RunUntil({Event::Found}), Event::Found);
        read.seq.LineChanged(At(1, 1, factor));  // where the radio does not answer
        ASSERT_EQ(read.RunUntil({Event::Failed, Event::ReadDone}), Event::Failed);
        EXPECT_EQ(read.seq.failure(), Sequencer::Failure::Timeout);
        EXPECT_EQ(read.seq.ticks(), factor + 21);
    }
}

TEST(Sequencer, ReadsAndWritesARadioFoundAtItsOwnSettings)
{
    Line line(GoodRadio);
    line.seq.BeginDetection(At(3, 0), false, {}, line.now);
    ASSERT_EQ(line.RunUntil({Event::ReadDone, Event::Failed, Event::NoRadio}), Event::ReadDone);
    EXPECT_EQ(line.seq.line().baudIdx, 4);
    EXPECT_EQ(line.seq.line().parityIdx, 2);
    const TRadioParams& p = line.seq.params();
    EXPECT_EQ(p.ModelCode, 1);
    EXPECT_EQ(p.AirRate, 3);
    EXPECT_EQ(p.Channel, 5);
    EXPECT_EQ(p.IdAsRead[0], 0x12);
    // Six probes to 19200 even, then the four read steps from step 0.
    ASSERT_EQ(line.sent.size(), 6u + 4u);
    for (int step = 0; step < ReadStepCount; ++step)
        EXPECT_EQ(line.sent[6 + step], Bytes(ReadCmdTable[step], ReadCmdTable[step] + 7));

    WriteRequest w;
    w.channelIndex = 8;
    w.airRateIndex = 2;
    w.baudIndex = 5;
    w.parityIndex = 1;
    KeepIdAsRead(p, &w);
    line.sent.clear();
    line.seq.BeginDetection(line.seq.line(), true, w, line.now);
    ASSERT_EQ(line.RunUntil({Event::WriteDone, Event::Failed, Event::NoRadio}), Event::WriteDone);
    ASSERT_EQ(line.sent.size(), 1u + 4u);
    EXPECT_EQ(line.sent[1], (Bytes{0x55, 0xAA, 0x03, 0x03, 0x03, 0x00, 0x09}));
    EXPECT_EQ(line.sent[3], (Bytes{0x55, 0xAA, 0x03, 0x07, 0x09, 0x00, 0x13}));
    EXPECT_EQ(line.seq.acked(), 0xFu);
    EXPECT_TRUE(line.seq.followLine());
    EXPECT_EQ(line.seq.line().baudIdx, 5);
    EXPECT_EQ(line.seq.line().parityIdx, 1);
}

// What comes back to the probe at the radio's settings, and whether it finds
// the radio there.
TEST(Sequencer, OnlyAWholeValidModelReplyFindsTheRadio)
{
    Bytes seventeen = Reply(0x10, {17, 0x12});
    Bytes behind = kModel;
    behind.insert(behind.end(), {0x0D, 0x0A});
    struct Case {
        const char* what;
        Answer answer;
        bool found;
    } cases[] = {
        {"the model reply", {kModel}, true},
        {"the reply and CR LF behind it", {behind}, true},
        {"the echo of the probe (7 bytes)", {Bytes(ReadCmdTable[0], ReadCmdTable[0] + 7)}, false},
        {"a model code above 16", {seventeen}, false},
        {"a parity error alone", {kModel, 1, CE_RXPARITY}, false},
        {"a parity and a framing error", {kModel, 1, CE_RXPARITY | CE_FRAME}, true},
        {"a stray byte before it", {[] { Bytes b = kModel; b.insert(b.begin(), 0x00); return b; }()}, false},
        // A probe's reply is looked for before its time-out on every tick.
        {"the reply on the probe's last tick", {kModel, 3 + 26}, true},
        {"the reply one tick too late", {kModel, 3 + 27}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line([&](const Bytes&, const LineSettings& at) { return at.baudIdx == 3 && at.parityIdx == 0 ? c.answer : Answer{}; });
        line.seq.BeginDetection(At(3, 0), false, {}, line.now);
        const Event e = line.RunUntil({Event::Found, Event::ProbeSet});
        EXPECT_EQ(e, c.found ? Event::Found : Event::ProbeSet);
        EXPECT_EQ(line.sent.size(), 1u);  // a refused reply is not asked for again
    }
}

TEST(Sequencer, AReadStepTakesOnlyItsWholeReplyWithinItsWindow)
{
    struct Case {
        const char* what;
        int step;
        Answer answer;
        Event expected;
        Sequencer::Failure failure;
    } cases[] = {
        {"step 0, 7 of its 8 bytes", 0, {Bytes(kModel.begin(), kModel.end() - 1)}, Event::Failed,
         Sequencer::Failure::Timeout},
        {"step 1, a wrong checksum", 1, {Bytes{0x55, 0xAA, 0x03, 0x04, 0x04, 0x00, 0x0C}}, Event::Failed,
         Sequencer::Failure::BadReply},
        // A step's time-out is tested before its reply.
        {"step 2, on the window's last tick", 2, {Reply(0x08, {5}), 3 + 20}, Event::StepDone,
         Sequencer::Failure::None},
        {"step 2, one tick late", 2, {Reply(0x08, {5}), 3 + 21}, Event::Failed, Sequencer::Failure::Timeout},
        {"step 3, with bytes behind", 3, {[] { Bytes b = Reply(0x0A, {1, 2}); b.push_back(0x0D); return b; }()},
         Event::ReadDone, Sequencer::Failure::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int frames = 0;  // the first is the probe
        Line line([&](const Bytes& frame, const LineSettings& at) {
            if (frames++ > 0 && frame[3] == ReadCmdTable[c.step][3]) return c.answer;
            return GoodRadio(frame, at);
        });
        line.seq.BeginDetection(At(4, 2), false, {}, line.now);
        ASSERT_EQ(line.RunUntil({Event::Found}), Event::Found);
        Event e = Event::None;
        for (int step = 0; step <= c.step; ++step) e = line.RunUntil({Event::StepDone, Event::ReadDone, Event::Failed});
        EXPECT_EQ(e, c.expected);
        EXPECT_EQ(line.seq.failure(), c.failure);
        EXPECT_EQ(line.seq.failedStep(), e == Event::Failed ? c.step : -1);
    }
}

// A step whose frame went out unanswered may have been taken: the radio keeps
// a value before it answers. Only the steps never sent are not written.
TEST(Sequencer, AnInterruptedWriteSaysWhatTheRadioMayHold)
{
    // The radio acknowledges the air rate and the ID, then answers the
    // channel with something else.
    Line line([](const Bytes& frame, const LineSettings& at) {
        if (frame[3] == 0x07) return Answer{Bytes{0x55, 0xAA, 0x02, 0x20, 0x00, 0x23}};
        return GoodRadio(frame, at);
    });
    WriteRequest w;
    w.channelIndex = 8;
    w.airRateIndex = 2;
    w.baudIndex = 5;
    w.parityIndex = 1;
    w.idKnown = true;
    w.id[1] = 0x42;
    line.seq.BeginDetection(At(4, 2), true, w, line.now);
    ASSERT_EQ(line.RunUntil({Event::WriteDone, Event::Failed}), Event::Failed);
    EXPECT_EQ(line.seq.failedStep(), 2);
    EXPECT_EQ(line.seq.failure(), Sequencer::Failure::NoAck);
    EXPECT_EQ(line.seq.acked(), 0x3u);
    EXPECT_EQ(line.seq.sent(), 0x7u);
    EXPECT_FALSE(line.seq.followLine());
    EXPECT_EQ(WriteOutcomeText(w, line.seq.writeOutcome()),
              "air rate 4800 and ID 0042 were written; channel 9 may have been; serial 38400-O was not");

    // Steps sent and acknowledged, and how each language says it.
    using S = WriteState;
    struct Case {
        unsigned sent, acked;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {0x0, 0x0, "nothing was written", "未写入任何参数"},
        {0x3, 0x3, "air rate 4800 and ID 0042 were written; channel 9 and serial 38400-O were not",
         "已写入空中速率 4800、ID 0042；未写入信道 9、串口 38400-O"},
        {0x1, 0x0, "air rate 4800 may have been written; ID 0042 and channel 9 and serial 38400-O were not",
         "可能已写入空中速率 4800；未写入ID 0042、信道 9、串口 38400-O"},
        {0xF, 0x7, "air rate 4800 and ID 0042 and channel 9 were written; serial 38400-O may have been",
         "已写入空中速率 4800、ID 0042、信道 9；可能已写入串口 38400-O"},
        {0xF, 0xF, "air rate 4800 and ID 0042 and channel 9 and serial 38400-O were written",
         "已写入空中速率 4800、ID 0042、信道 9、串口 38400-O"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        const WriteOutcome o = WriteOutcome::OfSteps(c.sent, c.acked);
        EXPECT_EQ(WriteOutcomeText(w, o, true), c.english);
        EXPECT_EQ(WriteOutcomeText(w, o, false), c.chinese);
    }
    // Said where nothing is read back (the window): a field never sent is
    // said so, and each part has a line of its own.
    const WriteOutcome unread = WriteOutcome::OfSteps(0x7, 0x3);
    EXPECT_EQ(WriteOutcomeText(w, unread, true, {true, true}),
              "air rate 4800 and ID 0042 were written;\nchannel 9 may have been;\nserial 38400-O was not sent");
    EXPECT_EQ(WriteOutcomeText(w, unread, false, {true, true}),
              "已写入空中速率 4800、ID 0042；\n可能已写入信道 9；\n未发送串口 38400-O");

    // A read-back settles what was unknown, and only that: the radio holds
    // the new air rate, the old ID (a step acknowledged stays written), and
    // was found at its old serial settings.
    WriteOutcome o = WriteOutcome::OfSteps(0xF, 0x2);
    TRadioParams back;
    back.AirRate = 2;
    back.Channel = 3;
    back.IdRead = true;
    o.Settle(w, back, At(4, 2));
    const S settled[WriteStepCount] = {S::Written, S::Written, S::NotWritten, S::NotWritten};
    for (int step = 0; step < WriteStepCount; ++step) EXPECT_EQ(o.field[step], settled[step]) << step;
    o = WriteOutcome::OfSteps(0x8, 0x0);
    o.Settle(w, back, At(5, 1));
    EXPECT_EQ(o.field[WriteSerialStep], S::Written);
    EXPECT_FALSE(o.Any(S::Unknown));
}

TEST(Sequencer, ABusyLineHoldsAFrameBackOnlyAFewTicks)
{
    // A byte before every send tick: the line never goes quiet, yet every
    // probe goes out, three ticks late, and the radio at 1200 bit/s is asked.
    Line line([](const Bytes&, const LineSettings& at) { return at.baudIdx == 0 ? Answer{kModel} : Answer{}; });
    line.busy = true;
    line.seq.BeginDetection(At(3, 0), false, {}, line.now);
    ASSERT_EQ(line.RunUntil({Event::Found, Event::NoRadio}), Event::Found);
    EXPECT_EQ(line.seq.line().baudIdx, 0);
}

TEST(Sequencer, AFloodIsDroppedAndTheStepStillTimesOut)
{
    // Model replies, more of them than a reply can be: not one is judged.
    Bytes flood;
    while (flood.size() <= Sequencer::MaxQueued) flood.insert(flood.end(), kModel.begin(), kModel.end());
    Line line([&](const Bytes&, const LineSettings&) { return Answer{flood}; });
    line.seq.BeginDetection(At(4, 2), false, {}, line.now);
    int ticks = 0;
    Event e = Event::None;
    while (e != Event::ProbeSet && ticks < 100) {
        e = line.Tick();
        ++ticks;
    }
    EXPECT_EQ(e, Event::ProbeSet);
    EXPECT_EQ(ticks, 3 + 26);  // the probe's window, from its send on the first tick
}

// radioctl's clock: each reply is taken as soon as it is complete, and no
// reply window is shorter than the window's.
TEST(Sequencer, OnTheClockRepliesAreTakenAtOnceButNoWindowIsShorter)
{
    Sequencer seq(SequencerPolicy::Command());
    SeqClock::time_point t{};
    seq.BeginDetection(At(7, 0), false, {}, t);
    seq.LineCleared(t);
    t += std::chrono::milliseconds(2);
    ASSERT_EQ(seq.OnSendTick(true, 0, t).count, 7u);
    t += std::chrono::milliseconds(1);
    const Sequencer::Receive r = seq.OnReceiveTick(true, 8, 0, t);
    ASSERT_EQ(r.readCount, 8u);
    ASSERT_EQ(seq.OnReply(kModel.data(), 8, t), Event::Found);

    // Read step 0: nothing comes; polled every millisecond, the step fails
    // only once (3 + 21) x 10 ms have passed since its frame.
    t += std::chrono::milliseconds(2);
    ASSERT_EQ(seq.OnSendTick(true, 0, t).count, 7u);
    const SeqClock::time_point sent = t;
    Event e = Event::None;
    while (e == Event::None) {
        t += std::chrono::milliseconds(1);
        e = seq.OnReceiveTick(true, 0, 0, t).event;
    }
    EXPECT_EQ(e, Event::Failed);
    EXPECT_EQ(t - sent, std::chrono::milliseconds((3 + 21) * 10));
}

// A reply spoilt by what trailed the one before (its first bytes are not
// the frame's): the window's read fails; radioctl's asks once more.
TEST(Sequencer, OnTheClockASpoiltReplyIsAskedForOnceMore)
{
    for (const bool clock : {false, true}) {
        SCOPED_TRACE(clock ? "radioctl" : "window");
        int channelAsks = 0;
        Line line(
            [&](const Bytes& frame, const LineSettings& at) {
                if (frame[3] != 0x08 || channelAsks++ > 0) return GoodRadio(frame, at);
                Bytes spoilt = {0x0D, 0x0A};
                const Bytes reply = Reply(0x08, {0x05});
                spoilt.insert(spoilt.end(), reply.begin(), reply.end());
                return Answer{spoilt};
            },
            clock ? SequencerPolicy::Command() : SequencerPolicy::Window());
        line.seq.BeginDetection(At(4, 2), false, {}, line.now);
        EXPECT_EQ(line.RunUntil({Event::ReadDone, Event::Failed}), clock ? Event::ReadDone : Event::Failed);
        EXPECT_EQ(channelAsks, clock ? 2 : 1);
    }
}

TEST(Sequencer, IdTextRoundTrip)
{
    for (const BYTE id0 : {0x00, 0x12, 0x1A, 0x99, 0xA0, 0xFF}) {
        const BYTE id[2] = {id0, 0x34};
        BYTE back[2] = {0, 0};
        ASSERT_TRUE(IdFromHexText(IdText(id, IdForm::Hex), back)) << IdText(id, IdForm::Hex);
        EXPECT_EQ(back[0], id0);
        EXPECT_EQ(back[1], 0x34);
    }
    const BYTE decimal[2] = {0x00, 0x42};
    EXPECT_EQ(IdText(decimal, IdForm::Hex), "0042");
    BYTE id[2];
    EXPECT_TRUE(IdFromHexText("1a34", id));
    for (const char* bad : {"", "123", "12345", "12G4", " 123"}) EXPECT_FALSE(IdFromHexText(bad, id)) << bad;
}
