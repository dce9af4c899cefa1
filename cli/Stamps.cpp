/*
 * Formats the system clock as text: Now splits one reading into calendar fields and microseconds,
 * which Stamp prints in local time and UtcStamp in UTC.
 */
#include "Stamps.h"

#include <chrono>
#include <cstdio>

WallTime Now(bool utc)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    WallTime w;
#ifdef _WIN32
    // The Windows functions take the result first, the POSIX ones the time first.
    utc ? gmtime_s(&w.fields, &t) : localtime_s(&w.fields, &t);
#else
    utc ? gmtime_r(&t, &w.fields) : localtime_r(&t, &w.fields);
#endif
    // Taken from the same reading as t, so fraction and second belong together.
    w.us = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    return w;
}

std::string Stamp(bool micro)
{
    const WallTime w = Now(false);
    const std::tm& t = w.fields;
    char text[64];
    if (micro)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06lld ", t.tm_hour, t.tm_min, t.tm_sec, w.us);
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03lld ", t.tm_hour, t.tm_min, t.tm_sec, w.us / 1000);
    return text;
}

std::string UtcStamp()
{
    const WallTime w = Now(true);
    const std::tm& t = w.fields;
    char text[96];  // room for any int the fields could hold
    // Division cuts, never rounds: 999999 us gives .999, not a fourth digit.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, w.us / 1000);
    return text;
}
