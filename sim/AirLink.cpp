/*
 * Turns bytes into delayed and possibly damaged deliveries. Send only gathers; Service closes a
 * burst after its gap, lets Decide choose its fate and hands it on once its air time is over.
 * EchoStation gathers in the same way, with a longer pause. Nothing runs by itself: the owner must
 * keep calling Service, and WaitMs tells how long it may sleep in between.
 */
#include "AirLink.h"

#include <algorithm>

namespace radiosim {

namespace {

constexpr auto kBurstGap = std::chrono::milliseconds(30);
constexpr auto kEchoPause = std::chrono::milliseconds(350);

// Rounds down, so under a millisecond left gives 0 and the caller looks again early rather than
// sleeping past the time.
int MsUntil(std::chrono::steady_clock::time_point t)
{
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(d.count(), 0));
}

}  // namespace

int AirRateOf(int airCode)
{
    static const int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 76800, 100000, 120000};
    return airCode >= 1 && airCode <= 9 ? rates[airCode - 1] : 9600;
}

AirLink::AirLink(AirFaults faults, Deliver deliver)
    : faults_(faults), deliver_(std::move(deliver)), random_(faults.seed)
{
}

// The gap is tested only in Service, so pieces sent further apart still join one burst if Service
// did not run between them. The whole burst takes the rate of its last piece.
void AirLink::Send(const Bytes& data, int airRate)
{
    if (data.empty()) return;
    burst_.insert(burst_.end(), data.begin(), data.end());
    burstRate_ = airRate;
    lastByte_ = Clock::now();
}

Outcome AirLink::Decide()
{
    if (!faults_.any()) return Outcome::Intact;
    const double r = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    // The chances are stacked: with lost 0.1 and shorten 0.2, a draw of 0.05 is Lost, 0.25 is
    // Shorter and 0.35 goes on to the next edge.
    double edge = faults_.lost;
    if (r < edge) return Outcome::Lost;
    if (r < (edge += faults_.shorten)) return Outcome::Shorter;
    if (r < (edge += faults_.corrupt)) return Outcome::Corrupted;
    if (r < (edge += faults_.lengthen)) return Outcome::Longer;
    return Outcome::Intact;
}

void AirLink::EndBurst(Clock::time_point now)
{
    Bytes bytes;
    bytes.swap(burst_);
    Outcome outcome = Decide();
    if (outcome == Outcome::Shorter && bytes.size() < 2) outcome = Outcome::Lost;  // nothing would be left
    // Noted after the one-byte case is settled, so the letter tells what really happened.
    sequence_ += static_cast<char>(outcome);
    // The changed byte is never NUL (which would end the text early) and
    // never what it was; the extra one is printable.
    const std::size_t middle = bytes.size() / 2;
    switch (outcome) {
    case Outcome::Intact: break;
    case Outcome::Lost: bytes.clear(); break;
    case Outcome::Shorter: bytes.erase(bytes.begin() + static_cast<long>(middle)); break;
    case Outcome::Corrupted:
        bytes[middle] ^= 0x01;
        if (bytes[middle] == 0) bytes[middle] = 0x03;
        break;
    case Outcome::Longer: bytes.insert(bytes.begin() + static_cast<long>(middle), std::uint8_t{'#'}); break;
    }
    if (bytes.empty()) return;
    // On the air at the sender's air rate, 10 bits a byte.
    const auto airTime = std::chrono::microseconds(10'000'000LL * static_cast<long long>(bytes.size()) /
                                                   std::max(burstRate_, 1));
    inFlight_.push_back({now + airTime, std::move(bytes)});
}

void AirLink::Service()
{
    const auto now = Clock::now();
    if (!burst_.empty() && now - lastByte_ >= kBurstGap) EndBurst(now);
    // Only the front is tested, so a short burst never overtakes a longer one sent before it.
    while (!inFlight_.empty() && inFlight_.front().arrives <= now) {
        deliver_(inFlight_.front().bytes);
        inFlight_.pop_front();
    }
}

int AirLink::WaitMs(int atMost) const
{
    int wait = atMost;
    if (!burst_.empty()) wait = std::min(wait, MsUntil(lastByte_ + kBurstGap));
    if (!inFlight_.empty()) wait = std::min(wait, MsUntil(inFlight_.front().arrives));
    return wait;
}

std::string AirLink::StatsText() const
{
    auto count = [&](Outcome o) { return std::count(sequence_.begin(), sequence_.end(), static_cast<char>(o)); };
    return "bursts=" + std::to_string(sequence_.size()) + " intact=" + std::to_string(count(Outcome::Intact)) +
           " lost=" + std::to_string(count(Outcome::Lost)) + " shorter=" + std::to_string(count(Outcome::Shorter)) +
           " corrupted=" + std::to_string(count(Outcome::Corrupted)) +
           " longer=" + std::to_string(count(Outcome::Longer)) + " sequence=" + sequence_;
}

void EchoStation::Receive(const Bytes& data)
{
    gathered_.insert(gathered_.end(), data.begin(), data.end());
    last_ = Clock::now();
}

void EchoStation::Service()
{
    if (gathered_.empty() || Clock::now() - last_ < kEchoPause) return;
    Bytes echo;
    // Emptied before the call, so bytes that arrive during it start a new echo.
    echo.swap(gathered_);
    sendBack_(echo);
}

int EchoStation::WaitMs(int atMost) const
{
    return gathered_.empty() ? atMost : std::min(atMost, MsUntil(last_ + kEchoPause));
}

}  // namespace radiosim
