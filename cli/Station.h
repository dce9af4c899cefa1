// The production station's rules, apart from its ports and threads: what a
// port's radio is at, when and how a port without a radio is looked at, the
// limits of the tests a radio passes, and what a terminal shows of each
// port. StationCommand.cpp drives one PortWatch a port.
#pragma once

#include <chrono>
#include <string>

using StationClock = std::chrono::steady_clock;

enum class StationState {
    Absent,       // the port's device is not there (no adapter plugged in)
    Waiting,      // the device is there, no radio answers on it
    Programming,  // a radio was found: detected, written, read back, tested
    Passed,       // its radio passed, and is still there
    Failed,       // its radio failed, and is still there (or its write was cut off)
};
// "absent", "waiting", "programming", "pass", "fail": the JSON lines' events.
const char* StationStateName(StationState s);

// The tests a radio passes after its write, as --test and --link-test give them.
struct StationTests {
    bool fieldStrength = false;
    int minDbm = 0;  // field-strength:MIN: the level the radio hears at least, in dBm (-90)
    bool linkTest = false;
    int seconds = 0, minPercent = 0;  // SECONDS:MIN%: the link test's length, and the sends to match
};
// --test field-strength:MIN and --link-test SECONDS:MIN% ("30:95%", the % may
// be left out); false with the reason for a value refused.
bool ParseFieldStrengthTest(const std::string& text, StationTests* tests, std::string* why);
bool ParseLinkTest(const std::string& text, StationTests* tests, std::string* why);

// When a port without a radio is looked at, and how. A detection over every
// setting costs 7.6 s (the 24 settings' reply windows), so an empty fixture
// is not scanned so each time: every LookEvery the port is probed once at
// each setting a radio is likely at (the detect cache's for the port, the
// profile's, the first probe's: a few reply windows), and the whole scan is
// made when the device appears and then once every FullScanEvery while no
// radio answers, for a radio powered at a setting none of those is.
class PortWatch {
public:
    static constexpr std::chrono::milliseconds LookEvery{500};
    static constexpr std::chrono::seconds FullScanEvery{60};
    // How often a radio that is done is asked whether it is still there, and
    // how many looks in a row it must miss to be gone.
    static constexpr std::chrono::seconds StillThereEvery{1};
    static constexpr int GoneAfterMisses = 2;

    // The device is there now (or not); answers whether it has just appeared.
    bool Device(bool present, StationClock::time_point now);
    // Whether the next look is the whole scan.
    bool FullScanDue(StationClock::time_point now) const { return present_ && now >= fullScanAt_; }
    // A look was made (the whole scan or not) and found no radio.
    void Looked(bool full, StationClock::time_point now);

private:
    bool present_ = false;
    StationClock::time_point fullScanAt_{};
};

// The running counts of a session.
struct StationCounts {
    int passed = 0, failed = 0;
    int done() const { return passed + failed; }
    // Radios done per hour since the station started (0 before a minute has
    // passed: the first radio alone says nothing of a rate).
    long PerHour(StationClock::duration running) const;
};
// "done 5  passed 4  failed 1  per hour 312"
std::string CountsText(const StationCounts& counts, StationClock::duration running);

// What the terminal shows of one port: its name, its state and the
// radio's ID or why it failed, cut to width.
std::string PortLineText(const std::string& port, StationState state, const std::string& detail, int width);
