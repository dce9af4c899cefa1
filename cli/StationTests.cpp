// The tests a station runs on a radio it has programmed, at the radio's new
// settings, each against its limit.
#include "StationTests.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "Commands.h"
#include "Interrupts.h"
#include "Radio.h"
#include "protocol/Frames.h"
#include "protocol/RadioTexts.h"
#include "protocol/Replies.h"
#include "terminal/Terminal.h"

namespace {

// The link test as link-test --role record runs it: the window's text
// every second, each echo judged as the window judges it.
int LinkTest(const Options& t, const StationTests& tests, Report& r, std::string* why)
{
    RadioLink link;
    if (!OpenDataLine(t, &link, why)) return r.Stop(ExitPort, "link test: " + *why);
    const std::string text = LinkTestOptions{}.text;
    constexpr auto kPeriod = std::chrono::seconds(1);
    const auto end = StationClock::now() + std::chrono::seconds(tests.seconds);
    EchoCounts counts;
    while (!g_interrupted && StationClock::now() < end) {
        const auto sentAt = StationClock::now();
        DWORD written = 0;
        if (!link.Send(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), &written) &&
            link.Gone())
            break;
        std::string got;
        if (!link.GatherEcho(sentAt + kPeriod, &got, [] { return !g_interrupted.load(); })) break;
        if (link.Gone() || g_interrupted) break;
        BookEcho(text, got, &counts);
        SleepUnlessInterrupted(sentAt + kPeriod);
    }
    const std::string success = counts.sent ? SuccessText(counts.matched, counts.sent) : "0.0000";
    r.Add("link_sent", counts.sent);
    r.Add("link_matched", counts.matched);
    r.Add("link_success", Json(std::stod(success)), success);
    if (link.Gone()) {
        *why = "link test: the port " + link.port() + " is gone (device removed)";
        return r.Stop(ExitPort, *why);
    }
    if (g_interrupted) {
        *why = "link test: " + InterruptedWord();
        return r.Stop(InterruptedExit(), *why);
    }
    if (counts.sent == 0 || counts.matched * 100LL < tests.minPercent * static_cast<long long>(counts.sent)) {
        *why = "link test: " + std::to_string(counts.matched) + " of " + std::to_string(counts.sent) +
               " sends matched, fewer than " + std::to_string(tests.minPercent) + "%";
        return r.Stop(ExitRadioFailed, *why);
    }
    return ExitDone;
}

}  // namespace

// The tests asked for, at the radio's new settings; each one's figure
// goes into the report (and so into the record).
int RunStationTests(const Options& own, const StationTests& tests, const LineSettings& line, Report& r,
                    std::string* why)
{
    Options t = own;
    t.baudIdx = line.baudIdx;
    t.parityIdx = line.parityIdx;
    if (tests.fieldStrength) {
        RadioLink link;
        Sequencer seq = CommandSequencer(t, 1);
        if (const int code = FindRadio(t, &link, &seq, why); code != ExitDone) {
            *why = "field strength: " + *why;
            return r.Stop(code, *why);
        }
        Bytes reply;
        std::string failed;
        Report scratch(t);  // a station tells a flood as no reply
        scratch.Aside();
        const int code = TestExchangeOn(t, &link, FieldStrengthFrame, -1, -1, &reply, &failed, scratch);
        if (code == ExitPort) {
            *why = "field strength: " + failed;
            return r.Stop(ExitPort, *why);
        }
        if (code != ExitDone || reply.size() < 5) {
            *why = "field strength: no reply to the test";
            return r.Stop(ExitRadioFailed, *why);
        }
        const int level = -static_cast<int>(reply[4]);
        r.Add("field_strength", Json(level), FieldStrengthText(reply[4]));  // dBm, shown as the window shows it
        if (level < tests.minDbm) {
            *why = "field strength " + std::to_string(level) + " dBm is below " + std::to_string(tests.minDbm) + " dBm";
            return r.Stop(ExitRadioFailed, *why);
        }
    }
    if (tests.linkTest) return LinkTest(t, tests, r, why);
    return ExitDone;
}
