#include "LineSend.h"

#include <utility>

namespace {

// What a tty holds out of sight before it hands back room.
constexpr DWORD kHiddenBytes = 4096;

}  // namespace

LineSend::Clock::duration LineSend::StallLimit(DWORD outQueued, DWORD baudRate)
{
    const Clock::duration second = std::chrono::seconds(1);
    if (outQueued > 0 || baudRate == 0) return second;
    // Ten bits a byte: start, eight data, stop.
    const auto hidden = std::chrono::microseconds(std::uint64_t{kHiddenBytes} * 10 * 1000000 / baudRate);
    return second + std::chrono::duration_cast<Clock::duration>(hidden);
}

void LineSend::Start(std::string bytes, Clock::time_point now)
{
    bytes_ = std::move(bytes);
    taken_ = 0;
    outQueued_ = 0;
    lastProgress_ = now;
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
    if (took > 0 || queued < outQueued_) lastProgress_ = now;
    outQueued_ = queued;
    if (now - lastProgress_ > StallLimit(queued, BaudRateForIdx(port.baudIdx()))) state_ = State::GaveUp;
    return took;
}
