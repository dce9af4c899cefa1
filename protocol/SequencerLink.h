#pragma once

#include "Sequencer.h"
#include "serial/SerialPort.h"

// Told of every frame as it goes out on the line, of every reply as it is
// taken off it, and of every byte dropped unread (a trace of the line for
// the user): set it as the port's drop listener too, and the purges tell it.
class FrameListener : public DropListener {
public:
    virtual void FrameSent(const BYTE* frame, DWORD n, const LineSettings& line) = 0;
    virtual void ReplyTaken(const BYTE* reply, DWORD n, const LineSettings& line) = 0;
};

// A sequencer at work on a port: what the ticks ask of the port is done on
// it, a probe's settings are put on it, and at the end of a write it
// follows the radio's new serial settings. The port holds the line's
// settings: whatever put other settings on it while a sequence runs, the
// sequence goes on from those at its next tick. The events come back for the
// program to show; the frames and the bytes it drops, to a listener when
// there is one.
class SequencerLink {
public:
    SequencerLink(Sequencer& seq, SerialPort& port, FrameListener* frames = nullptr)
        : seq_(seq), port_(port), frames_(frames)
    {
    }
    // Each reads the clock after it has asked the port what is queued: a
    // time taken before could be older than bytes the count includes (a
    // thread put aside between the two under load), and a reply would be
    // taken for one too early for its frame.
    void SendTick();
    Sequencer::Event ReceiveTick();
    // Puts the sequencer's probe on the port.
    void SetLineForProbe(SeqClock::time_point now = SeqClock::now());

private:
    // Hands the sequencer the port's settings when they are no longer its own.
    void FollowPort();

    Sequencer& seq_;
    SerialPort& port_;
    FrameListener* frames_;
};
