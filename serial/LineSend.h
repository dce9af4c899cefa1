// A block of bytes going out on the port over as many turns as the line
// needs, so that the program that sends it goes on with its other work in
// between.
//
// The block goes on while the line takes bytes, however its driver hands back
// room: a turn that writes nothing still counts as progress when the driver's
// output queue has gone down since the last turn. It gives up after a second
// in which neither happened. A driver that refuses bytes while it shows none
// queued keeps them out of sight (a pty holds them in the far side's buffer
// and hands back room only once the far side has read some 4 KB); such a line
// is given, beyond the second, the time it needs at its own rate for that
// much, so that a far side that reads at the line's rate is not given up on.
#pragma once

#include <chrono>
#include <string>

#include "SerialPort.h"

class LineSend {
public:
    using Clock = std::chrono::steady_clock;

    enum class State {
        Idle,    // nothing to send
        Going,   // bytes are left; the next turn hands on more
        Done,    // the port took every byte
        GaveUp,  // the line stopped taking bytes: taken() of size() went
        Lost,    // the port closed or its device has gone (that is reported by the port)
    };

    // A new block; whatever was left of the last one is dropped.
    void Start(std::string bytes, Clock::time_point now = Clock::now());
    // One turn: hands the port what it takes now, and judges the line.
    // Answers the bytes taken in this turn.
    DWORD Turn(SerialPort& port, Clock::time_point now = Clock::now());
    // Drops what is left; the state is Idle afterwards.
    void Stop();

    State state() const { return state_; }
    bool going() const { return state_ == State::Going; }
    std::size_t taken() const { return taken_; }
    std::size_t size() const { return bytes_.size(); }

    // How long a line may take nothing before the send gives up, with the
    // output queue its driver shows and the line's rate in bit/s.
    static Clock::duration StallLimit(DWORD outQueued, DWORD baudRate);

private:
    std::string bytes_;
    std::size_t taken_ = 0;
    State state_ = State::Idle;
    DWORD outQueued_ = 0;  // the driver's output queue at the last turn
    Clock::time_point lastProgress_{};
};
