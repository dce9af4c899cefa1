// The command sequencer: finds the radio by probing baud rates and parities,
// then reads its four parameters or writes four new ones, one frame at a
// time. It makes every decision about the radio's replies and does no I/O:
// it is driven by the ticks of a send and a receive timer (or a clock), the
// bytes queued, their line errors and the bytes read, and answers with what
// to do to the port and what happened.
//
// A tick of the send timer:   FrameDue()? OnSendTick(open, queued, now)
// A tick of the receive timer: OnReceiveTick(open, queued, errors, now); when
//   it asks for bytes, read them and hand them to OnReply(bytes, got, now).
//
// SequencerLink (SequencerLink.h) does exactly that on a SerialPort; the
// window and radioctl drive that, each on its own timing policy.
#pragma once

#include <chrono>
#include <string>

#include "Frames.h"
#include "RadioTables.h"
#include "Replies.h"
#include "WriteCheck.h"
#include "WriteOutcome.h"
#include "serial/PortTables.h"

using SeqClock = std::chrono::steady_clock;

// How the sequencer measures its waits.
struct SequencerPolicy {
    // Ticks: the waits count receive-timer ticks, as the window's 10 ms
    // timers do. Clock: they are the same counts of 10 ms, measured on the
    // clock from the send, so that a driver that looks at the line more
    // often than every 10 ms never waits less for a reply than the window,
    // but takes each reply as soon as it is complete.
    enum class Timing { Ticks, Clock } timing = Timing::Ticks;
    // How long the line must have carried nothing before a frame goes out,
    // so that what trails the last reply is not taken for the next one.
    std::chrono::microseconds (*quietBeforeFrame)(BYTE baudIdx, BYTE parityIdx) = QuietBeforeFrame;
    // A line that does not go quiet (a radio passing on data from the air)
    // holds a frame back for at most this many ticks (at the slower rates,
    // for as long as two of the longest frames take on the wire); then it
    // goes out, and the purge behind it drops what came before.
    int busyLineTicks = 3;
    // How often a read or write step whose reply was spoilt (not one that
    // timed out) is asked again before the sequence fails.
    int stepRetries = 0;
    // With the clock: a reply window never shorter than this (a slow link
    // the user knows of).
    std::chrono::milliseconds minReplyWait{0};
    // With the clock: bytes that are queued before the frame can have been
    // on the wire belong to an earlier frame (a radio that answered the last
    // probe late) and are dropped. The window keeps its ticks as they are:
    // it judges the line only every 10 ms, and purges behind each frame.
    bool dropEarlyBytes = false;
    // How many settings a detection probes (and one more before them for a
    // first try): all 24 and the first once more, or, to look for a radio
    // where it can only be, fewer.
    BYTE probes = ProbeCount;

    static SequencerPolicy Window() { return {}; }
    // radioctl: the window's reply windows, but a frame waits only for one
    // and a half byte times of quiet (the window's tick once the radio has
    // sent bytes behind a reply), and a spoilt reply is asked for once more.
    static SequencerPolicy Command();
};

class Sequencer {
public:
    enum class Mode { Idle, Detect, Read, Write };
    enum class Event {
        None,
        ProbeSet,   // a new probe: put line() on the port (SequencerLink::SetLineForProbe)
        Found,      // a probe was answered: the read or write begins at line()
        StepDone,   // a read or write step was answered; step() is the next
        ReadDone,   // the read is complete: params(), at line()
        WriteDone,  // the write is complete; when followLine(), the port follows line()
        Failed,     // a read or write step failed: failedStep(), failure()
        NoRadio,    // every probe timed out
    };
    enum class Failure { None, Timeout, BadReply, NoAck };

    // What a send tick asks of the port.
    struct Send {
        bool purgeInput = false;  // drop what is queued: the line is not quiet yet
        DWORD count = 0;          // when not 0, send these bytes of frame
        BYTE frame[8] = {};
    };
    // What a receive tick asks of the port, and what came of it.
    struct Receive {
        bool purgeInput = false;  // more is queued than a reply can be: drop it
        DWORD dropCount = 0;      // read this many bytes and let them go: they came too early
        DWORD readCount = 0;      // read this many bytes and hand them to Reply
        Event event = Event::None;
    };

    static constexpr BYTE Probes = ProbeCount;  // all 24 settings, and the first once more
    static constexpr DWORD MaxQueued = RecBufferSize;  // more than a reply can be

    explicit Sequencer(SequencerPolicy policy = SequencerPolicy::Window()) : policy_(policy) {}

    // A detection from the port's settings (the first probe uses them as
    // they are, unless their parity is beyond the table), leading to a read,
    // or to a write of the request. Answers ProbeSet for the first probe.
    // With firstTry (the settings the radio was last found at), one probe
    // at those goes first; unanswered, the detection goes on as it would
    // have from the port's.
    Event BeginDetection(const LineSettings& port, bool write, const WriteRequest& request = {},
                         SeqClock::time_point now = SeqClock::now(), const LineSettings* firstTry = nullptr);
    // The read or write steps from step 0, at the settings found (a retry).
    void BeginRead(SeqClock::time_point now = SeqClock::now());
    void BeginWrite(SeqClock::time_point now = SeqClock::now());
    // Stops whatever runs (the port went away, the user closed it).
    void Stop();

    // A frame waits to go out.
    bool FrameDue() const { return ready_; }
    // open: the port is open (without one the frame goes out at once, to
    // nowhere, as a write to a closed port does).
    Send OnSendTick(bool open, DWORD queued, SeqClock::time_point now);
    // open: the port is open (without one only the tick counts).
    Receive OnReceiveTick(bool open, DWORD queued, DWORD errors, SeqClock::time_point now);
    Event OnReply(const BYTE* bytes, DWORD got, SeqClock::time_point now);
    // What the line carried was just read or dropped by someone else.
    void LineCleared(SeqClock::time_point now) { clearedAt_ = now; }
    // The line was put at other settings than the sequence's own (the user
    // chose them in the port dialog while it ran): the sequence goes on from
    // them. A detection's next probe is the one after them in the probe
    // order, and every wait from now on is that of their wait factor, the
    // one running included.
    void LineChanged(const LineSettings& line);
    // On the clock: when a tick next acts on its own, without a byte coming
    // (a due frame's quiet line or its longest wait, a reply's time-out), so
    // that a driver may sleep until bytes come or then. Idle: never.
    SeqClock::time_point NextDeadline() const;

    Mode mode() const { return mode_; }
    bool detecting() const { return mode_ == Mode::Detect; }
    bool writing() const { return write_; }  // the sequence writes (else it reads)
    bool running() const { return mode_ != Mode::Idle; }
    // A write's steps are under way: cut between them, they would leave the
    // radio half written.
    bool writeUnderWay() const { return mode_ == Mode::Write; }
    int step() const { return step_; }
    int ticks() const { return ticks_; }
    BYTE probeTries() const { return probeTries_; }
    // Probes that have timed out, as the progress shows them.
    int probesDone() const { return probeTries_ > policy_.probes ? 0 : policy_.probes - probeTries_; }
    // The settings the sequence runs at: the probe's, or the radio's.
    const LineSettings& line() const { return line_; }
    bool followLine() const { return follow_; }
    const WriteRequest& request() const { return request_; }
    TRadioParams& params() { return params_; }
    const TRadioParams& params() const { return params_; }
    int failedStep() const { return failedStep_; }
    Failure failure() const { return failure_; }
    // Write steps of the last write whose frame went out, and those the
    // radio acknowledged: bit n for step n.
    unsigned sent() const { return sent_; }
    unsigned acked() const { return acked_; }
    // What the last write left on the radio, as far as its steps tell.
    WriteOutcome writeOutcome() const { return WriteOutcome::OfSteps(sent_, acked_); }

private:
    bool TimedOut(int limit, SeqClock::time_point now) const;
    std::chrono::microseconds QuietFor() const;
    void Due(SeqClock::time_point now);
    Event EndStep(bool good, SeqClock::time_point now);
    Event Fail(Failure why);

    SequencerPolicy policy_;
    Mode mode_ = Mode::Idle;
    bool write_ = false;
    bool ready_ = false;  // the next frame may go out
    int step_ = 0;
    int ticks_ = 0;  // receive ticks since the frame was due or sent
    int waited_ = 0;  // send ticks the due frame waited for a quiet line
    SeqClock::time_point dueAt_{}, clearedAt_{};
    SeqClock::time_point earliestReply_{};  // no reply to the frame out comes before
    BYTE probeTries_ = 0;
    bool firstTry_ = false;  // the probe out is the one at the settings last found
    LineSettings start_;     // the detection's start, after the first try
    LineSettings line_;
    DWORD errors_ = 0;  // line errors of the tick whose bytes are being read
    bool trailed_ = false;  // bytes have come behind a reply on this line
    int retried_ = 0;       // times the current step was asked again
    WriteRequest request_;
    bool follow_ = false;
    TRadioParams params_;
    int failedStep_ = -1;
    Failure failure_ = Failure::None;
    unsigned sent_ = 0;
    unsigned acked_ = 0;
};

// The frame a step sends: the probe, read step n, or write step n of the
// request. Answers its length.
DWORD ProbeFrame(BYTE frame[8]);
DWORD ReadFrame(int step, BYTE frame[8]);
DWORD WriteFrame(int step, const WriteRequest& w, BYTE frame[8]);
