// The wall-clock stamps of radioctl's output.
#pragma once

#include <ctime>
#include <string>

// The time now, broken down in local time or in UTC, with the microseconds
// of its second.
struct WallTime {
    std::tm fields{};
    long long us = 0;
};
WallTime Now(bool utc);
// "05:10:13.123 ": the local time with milliseconds (with micro, with
// microseconds).
std::string Stamp(bool micro = false);
// "2026-12-22T13:25:44.123Z": the time in UTC with milliseconds, for JSON.
std::string UtcStamp();
