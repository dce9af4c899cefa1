// The air between two stations. User data from one radio's host travels as
// bursts (bytes with less than 30 ms between them) at the air rate to the
// other radio. One direction may suffer faults, one decision per burst, from a
// seeded generator, so that a test can tell what happened to every burst.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "RadioModel.h"

namespace radiosim {

struct AirFaults {
    double lost = 0;       // the whole burst vanishes
    double shorten = 0;    // one byte is missing
    double corrupt = 0;    // one byte is changed
    double lengthen = 0;   // one byte too many
    std::uint32_t seed = 1;
    bool any() const { return lost > 0 || shorten > 0 || corrupt > 0 || lengthen > 0; }
};

enum class Outcome : char { Intact = 'I', Lost = 'L', Shorter = 'S', Corrupted = 'C', Longer = 'X' };

// Air rate of an air-rate code 1..9 in bit/s (9600 for a code it does not know).
int AirRateOf(int airCode);

class AirLink {
public:
    using Clock = std::chrono::steady_clock;
    using Deliver = std::function<void(const Bytes&)>;

    AirLink(AirFaults faults, Deliver deliver);

    // Bytes handed to the sending radio; airRate is its air rate now.
    void Send(const Bytes& data, int airRate);
    // Ends bursts whose gap has passed and delivers what has arrived.
    void Service();
    // How long until Service has something to do (at most the given time).
    int WaitMs(int atMost) const;

    // What happened to each burst, in order, as the letters of Outcome.
    std::string Sequence() const { return sequence_; }
    // "bursts=5 intact=3 lost=1 shorter=0 corrupted=1 longer=0 sequence=IILCI"
    std::string StatsText() const;

private:
    Outcome Decide();
    void EndBurst(Clock::time_point now);

    AirFaults faults_;
    Deliver deliver_;
    std::mt19937 random_;
    Bytes burst_;
    int burstRate_ = 9600;
    Clock::time_point lastByte_{};
    struct InFlight {
        Clock::time_point arrives;
        Bytes bytes;
    };
    std::deque<InFlight> inFlight_;
    std::string sequence_;
};

// The far station of the error test, inside the simulator: it gathers what
// arrives and sends it back once the air has been quiet for 350 ms.
class EchoStation {
public:
    using Clock = std::chrono::steady_clock;
    explicit EchoStation(std::function<void(const Bytes&)> sendBack) : sendBack_(std::move(sendBack)) {}
    void Receive(const Bytes& data);
    void Service();
    int WaitMs(int atMost) const;

private:
    std::function<void(const Bytes&)> sendBack_;
    Bytes gathered_;
    Clock::time_point last_{};
};

}  // namespace radiosim
