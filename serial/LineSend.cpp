/*
 * Hands a block to the port piece by piece, one piece a turn, while estimating when the line could
 * be through with it. The port is checked again after each call on it, because the call itself may
 * find the device gone.
 */
#include "LineSend.h"

#include <algorithm>
#include <utility>

#include "PortTables.h"

void LineSend::Start(std::string bytes, Clock::time_point now)
{
    bytes_ = std::move(bytes);
    taken_ = 0;
    outQueued_ = 0;
    lastProgress_ = now;
    lineFreeAt_ = now;
    state_ = bytes_.empty() ? State::Done : State::Going;
}

void LineSend::Stop()
{
    bytes_.clear();
    taken_ = 0;
    state_ = State::Idle;
}

DWORD LineSend::Turn(SerialPort& port, Clock::time_point now)
{
    if (state_ != State::Going) return 0;
    if (!port.IsOpen()) {
        state_ = State::Lost;
        return 0;
    }
    const DWORD took = port.WriteAvailable(bytes_.data() + taken_, static_cast<DWORD>(bytes_.size() - taken_));
    if (!port.IsOpen()) {
        state_ = State::Lost;
        return took;
    }
    taken_ += took;
    if (taken_ == bytes_.size()) {
        state_ = State::Done;
        return took;
    }
    const DWORD queued = port.OutQueued();
    if (!port.IsOpen()) {
        state_ = State::Lost;
        return took;
    }
    if (took > 0) {
        // A line that was idle starts on these bytes now; one still busy
        // starts on them once it is through with the earlier ones.
        lineFreeAt_ = std::max(lineFreeAt_, now) + WireTime(took, port.baudIdx(), port.parityIdx());
    }
    // Bytes just taken can lengthen the queue, so either sign alone counts as progress.
    if (took > 0 || queued < outQueued_) lastProgress_ = now;
    outQueued_ = queued;
    // Both limits must pass: 960 bytes taken at once at 9600 baud without parity need 1 s, so a
    // line that then stands still is given up after 2 s.
    if (now - lastProgress_ > Slack && now > lineFreeAt_ + Slack) state_ = State::GaveUp;
    return took;
}
