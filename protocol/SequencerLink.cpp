/*
 * Carries out on the serial port what the sequencer decides. Either tick first brings the
 * sequencer into line with the port's settings, then counts the queue and asks the sequencer, and
 * does a purge before any read or send. In a receive tick the bytes read go straight back through
 * OnReply, whose event replaces the tick's own.
 */
#include "SequencerLink.h"

#include <algorithm>

void SequencerLink::SetLineForProbe(SeqClock::time_point now)
{
    port_.SetProbeSettings(seq_.line());
    seq_.LineCleared(now);
}

void SequencerLink::FollowPort()
{
    const LineSettings& port = port_.line();
    const LineSettings& own = seq_.line();
    // The wait factor is compared too, since one baud index can have two: index 3 gets 5 from
    // WaitFactorForIdx but 4 from ProbeWaitFactorForIdx.
    if (seq_.running() && (port.baudIdx != own.baudIdx || port.parityIdx != own.parityIdx ||
                           port.waitFactor != own.waitFactor))
        seq_.LineChanged(port);
}

void SequencerLink::SendTick()
{
    FollowPort();
    if (!seq_.FrameDue()) return;
    const bool open = port_.IsOpen();
    const DWORD queued = open ? port_.Queued() : 0;
    // Queued can find the device gone and close the port, which leaves both open and queued out of
    // date.
    if (open && !port_.IsOpen()) return;  // the device has gone
    const SeqClock::time_point now = SeqClock::now();
    const Sequencer::Send s = seq_.OnSendTick(open, queued, now);
    if (s.purgeInput) port_.Purge(PURGE_RXCLEAR);
    if (s.count) {
        if (frames_) frames_->FrameSent(s.frame, s.count, port_.line());
        port_.SendFrame(s.frame, s.count);
    }
}

Sequencer::Event SequencerLink::ReceiveTick()
{
    FollowPort();
    const bool open = port_.IsOpen();
    DWORD errors = 0;
    const DWORD queued = open ? port_.Queued(&errors) : 0;
    if (open && !port_.IsOpen()) return Sequencer::Event::None;  // the device has gone
    const SeqClock::time_point now = SeqClock::now();
    const Sequencer::Receive r = seq_.OnReceiveTick(open, queued, errors, now);
    if (r.purgeInput) port_.Purge(PURGE_RXCLEAR);
    if (r.dropCount) {
        BYTE early[RecBufferSize] = {};
        const DWORD got = port_.Read(early, std::min<DWORD>(r.dropCount, RecBufferSize));
        if (frames_ && got) frames_->BytesDropped(early, got, port_.line());
    }
    Sequencer::Event event = r.event;
    if (r.readCount) {
        BYTE buffer[RecBufferSize] = {};
        const DWORD got = port_.Read(buffer, std::min<DWORD>(r.readCount, RecBufferSize));
        if (frames_ && got) frames_->ReplyTaken(buffer, got, port_.line());
        event = seq_.OnReply(buffer, got, now);
    }
    // A ProbeSet answered by BeginDetection does not pass through here, so its caller has to call
    // SetLineForProbe itself.
    if (event == Sequencer::Event::ProbeSet) SetLineForProbe(now);
    return event;
}
