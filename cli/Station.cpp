/*
 * Turns the station's test options into limits, times the whole scans of an empty port, and words
 * the counts and port lines. Nothing here locks or does I/O. Each port's thread keeps its own
 * PortWatch and calls Device first, then FullScanDue, then Looked after a look that found no
 * radio, all with the same time.
 */
#include "Station.h"

#include <cstdlib>

const char* StationStateName(StationState s)
{
    switch (s) {
    case StationState::Absent: return "absent";
    case StationState::Waiting: return "waiting";
    case StationState::Programming: return "programming";
    case StationState::Passed: return "pass";
    case StationState::Failed: return "fail";
    }
    return "?";
}

namespace {

// A whole number, a minus sign allowed; false for anything else.
bool WholeNumber(const std::string& text, long lo, long hi, int* n)
{
    const std::size_t from = !text.empty() && text[0] == '-' ? 1 : 0;
    // A lone minus sign or an empty text has no digits and is refused. At most nine characters
    // keep the value within a 32-bit long, so strtol cannot overflow.
    if (text.size() <= from || text.size() > 9 || text.find_first_not_of("0123456789", from) != std::string::npos)
        return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < lo || v > hi) return false;
    *n = static_cast<int>(v);
    return true;
}

}  // namespace

bool ParseFieldStrengthTest(const std::string& text, StationTests* tests, std::string* why)
{
    const std::string head = "field-strength:";
    // The level is what the radio's reply says less than 0 dBm: -255 to 0.
    if (text.rfind(head, 0) != 0 || !WholeNumber(text.substr(head.size()), -255, 0, &tests->minDbm)) {
        *why = "--test takes field-strength:MIN, the level in dBm the radio is to hear at least (-90), not " + text;
        return false;
    }
    tests->fieldStrength = true;
    return true;
}

bool ParseLinkTest(const std::string& text, StationTests* tests, std::string* why)
{
    const std::size_t colon = text.find(':');
    // "30:95%" gives 30 and 95; "30:" leaves an empty percent, which WholeNumber refuses.
    std::string percent = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (!percent.empty() && percent.back() == '%') percent.pop_back();
    if (colon == std::string::npos || !WholeNumber(text.substr(0, colon), 1, 3600, &tests->seconds) ||
        !WholeNumber(percent, 0, 100, &tests->minPercent)) {
        *why = "--link-test takes SECONDS:MIN% (1 to 3600 seconds, 0 to 100 %: 30:95%), not " + text;
        return false;
    }
    // Set last: seconds may already be stored when the percent is refused, so only this flag says
    // that both limits hold.
    tests->linkTest = true;
    return true;
}

bool PortWatch::Device(bool present, StationClock::time_point now)
{
    const bool appeared = present && !present_;
    present_ = present;
    // A device just plugged in may hold a radio at any setting: the whole
    // scan comes first.
    if (appeared) fullScanAt_ = now;
    return appeared;
}

void PortWatch::Looked(bool full, StationClock::time_point now)
{
    // A quick look leaves the due time alone; otherwise looks every 500 ms would put the whole
    // scan off forever.
    if (full) fullScanAt_ = now + FullScanEvery;
}

long StationCounts::PerHour(StationClock::duration running) const
{
    const double seconds = std::chrono::duration<double>(running).count();
    if (seconds < 60) return 0;
    // Adding 0.5 rounds to the nearest: 11 radios in 130 s give 304.6, shown as 305.
    return static_cast<long>(done() * 3600.0 / seconds + 0.5);
}

std::string CountsText(const StationCounts& counts, StationClock::duration running)
{
    const long perHour = counts.PerHour(running);
    return "done " + std::to_string(counts.done()) + "  passed " + std::to_string(counts.passed) + "  failed " +
           std::to_string(counts.failed) + "  per hour " + (perHour > 0 ? std::to_string(perHour) : std::string("-"));
}

std::string PortLineText(const std::string& port, StationState state, const std::string& detail, int width)
{
    const char* word = "";
    switch (state) {
    case StationState::Absent: word = "no device"; break;
    case StationState::Waiting: word = "waiting"; break;
    case StationState::Programming: word = "programming"; break;
    case StationState::Passed: word = "PASS"; break;
    case StationState::Failed: word = "FAIL"; break;
    }
    std::string line = port + "  " + word + (detail.empty() ? "" : "  " + detail);
    // Draw moves the cursor up one row a port, so a line that wrapped would spoil the redraw. At
    // width 20, 17 bytes and the dots remain.
    if (width > 4 && static_cast<int>(line.size()) > width)
        line = line.substr(0, static_cast<std::size_t>(width - 3)) + "...";
    return line;
}
