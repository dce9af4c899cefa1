// A block of bytes going out on the port over as many turns as the line
// needs, so that the program that sends it goes on with its other work in
// between.
//
// The block goes on while the line can still be busy with what it was given.
// A driver takes bytes ahead of the line and need not show them: a UART
// shows its output queue, but a pty (and a null-modem pair of ptys most of
// all) swallows tens of KB at once, shows none of it queued, and hands back
// room in bursts, with gaps as long as the far side takes to read a burst.
// So the send keeps the time by which every byte taken so far could have
// left at the line's own rate, and gives up only once that time is a second
// past and nothing moved (no byte taken, the shown queue no shorter) for a
// second. A line that drains at its rate never reaches that point however
// its driver hands back room; a far side that reads nothing is reported in
// the time the bytes taken need at the line's rate, and a second.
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

    // How long nothing may move, and how far past the time the bytes taken
    // need at the line's rate the send may go, before it gives up.
    static constexpr Clock::duration Slack = std::chrono::seconds(1);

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
    // When every byte taken so far could have left at the line's rate.
    Clock::time_point lineFreeAt() const { return lineFreeAt_; }

private:
    std::string bytes_;
    std::size_t taken_ = 0;
    State state_ = State::Idle;
    DWORD outQueued_ = 0;  // the driver's output queue at the last turn
    Clock::time_point lastProgress_{};
    Clock::time_point lineFreeAt_{};
};
