// test and regs: the production test's commands and the radio's registers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Commands.h"
#include "Interrupts.h"
#include "Radio.h"
#include "Stamps.h"
#include "protocol/RadioTexts.h"
#include "protocol/Replies.h"
#include "terminal/HexText.h"
#include "terminal/LinkSeries.h"

int TestExchangeOn(const Options& o, RadioLink* link, const BYTE (&stored)[10], int d0, int d1, Bytes* reply,
                   std::string* why, Report& r)
{
    BYTE frame[10];
    PrepareTestFrame(stored, d0, d1, frame);
    // Never shorter than --reply-timeout: a radio may be slower than the
    // window allows for.
    const int waitMs = std::max(o.replyTimeoutMs, TestReplyWaitMs(link->line().waitFactor));
    DWORD queued = 0;
    if (!link->ExchangeAfterWait(frame, frame[2] + 4u, waitMs, TestReplyMax, reply, &queued)) {
        *why = "the port " + link->port() + " is gone (device removed)";
        return ExitPort;
    }
    switch (JudgeTestReply(queued)) {
    case TestReply::Flood:
        r.Add("thrown_away", static_cast<int>(queued));
        *why = "the radio flooded the line: " + std::to_string(queued) + " bytes thrown away (a reply is at most " +
               std::to_string(TestReplyMax) + ")";
        return ExitRadioFailed;
    case TestReply::None: *why = "no respond"; return ExitRadioFailed;
    case TestReply::Reply: break;
    }
    return ExitDone;
}

namespace {

// A byte option given as hex ("1F", "0x1F") or decimal digits read as hex,
// within bounds.
int HexByteOption(const std::string& what, const std::string& v, int hi)
{
    std::string digits = v;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    // Hex digits only: strtol would take " 1F" and "+1F" too.
    const bool hex = !digits.empty() && digits.size() <= 4 &&
                     digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    const long n = hex ? std::strtol(digits.c_str(), nullptr, 16) : -1;
    if (n < 0 || n > hi) {
        char range[32];
        std::snprintf(range, sizeof range, "0x00 to 0x%02X", hi);
        Usage(what + " takes " + range + " in hex, not " + v);
    }
    return static_cast<int>(n);
}


// A CSV field (RFC 4180): quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& v)
{
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string quoted = "\"";
    for (char c : v) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// "0x1F": a register or its value, in hex as they are given.
std::string HexByteText(int b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b & 0xFF);
    return text;
}

// Finds the radio a test or register command talks to; the report names
// the port either way.
int FindServiceRadio(const Options& o, RadioLink* link, Report& r, std::string* why)
{
    Sequencer seq = CommandSequencer(o);
    const int code = FindRadio(o, link, &seq, why);
    r.Add("port", PortOf(o, *link));
    if (code == ExitDone) {
        // The radio tested or written, for the record.
        r.Note("model", seq.params().ModelCode);
        r.Note("version", VersionText(seq.params().Version));
    }
    return code;
}

// test field-strength --repeat: the field strength read again and again, a
// line each reading, flushed, so that an antenna can be turned while it
// runs. A reading that gets no answer is a line of its own; only a port
// that is gone, the time given or a signal end it.
int RepeatFieldStrength(const Options& o, RadioLink* link, Report& r)
{
    const ServiceOptions& s = o.service;
    const long period = s.period ? NumberOption("--period", *s.period, 0, 3600000) : 500;
    const long seconds = s.seconds ? NumberOption("--seconds", *s.seconds, 1, 86400 * 365) : 0;
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto put = [](const std::string& line) {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    };
    if (s.csv) put("time,field_strength,error\r\n");
    long long readings = 0, answered = 0;
    int last = 0;
    std::string why;
    int code = ExitDone;
    while (!g_interrupted && (seconds == 0 || Clock::now() < end)) {
        const auto startedAt = Clock::now();
        const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        Report scratch(o);  // what one exchange tells of a flood is the reading's line
        scratch.Aside();
        Bytes reply;
        std::string failed;
        code = TestExchangeOn(o, link, FieldStrengthFrame, -1, -1, &reply, &failed, scratch);
        if (code == ExitPort) {
            why = failed;
            break;
        }
        if (code == ExitDone && reply.size() <= 4)
            failed = "a reply without a value: " + HexWords(reply.data(), static_cast<int>(reply.size()));
        const bool ok = code == ExitDone && reply.size() > 4;
        ++readings;
        if (ok) {
            ++answered;
            last = -static_cast<int>(reply[4]);  // dBm
        }
        if (o.json) {
            Json line = Json::object();
            line["event"] = "reading";
            line["time"] = UtcStamp();
            if (ok) line["field_strength"] = last;
            line["ok"] = ok;
            if (!ok) line["error"] = failed;
            put(JsonLine(line));
        } else if (s.csv) {
            put(LinkCsvTime(wall) + "," + (ok ? std::to_string(last) : "") + "," + (ok ? "" : CsvField(failed)) +
                "\r\n");
        } else if (ok) {
            // As the window shows it, and a bar to turn the antenna by: a
            // mark for each dB above -120 dBm.
            put(Stamp() + FieldStrengthText(reply[4]) + " dBm " + std::string(static_cast<std::size_t>(std::clamp(120 + last, 0, 60)), '#') +
                "\n");
        } else {
            put(Stamp() + failed + "\n");
        }
        code = ExitDone;
        SleepUnlessInterrupted(startedAt + std::chrono::milliseconds(period));
    }
    r.Add("event", "end");
    r.Add("readings", readings);
    r.Add("answered", answered);
    if (answered > 0) r.Add("field_strength", Json(last), std::to_string(last) + " dBm");
    if (code == ExitDone && g_interrupted) {
        code = InterruptedExit();
        why = InterruptedWord();
    } else if (code == ExitDone && readings > 0 && answered == 0) {
        code = ExitRadioFailed;
        why = "no reading was answered";
    }
    if (!s.csv) return r.Finish(code, why);
    // Standard output is the CSV alone: the outcome goes to the record and,
    // when it is a failure, to stderr.
    r.Record(&code, &why);
    if (code != ExitDone) std::fprintf(stderr, "radioctl: %s\n", why.c_str());
    return code;
}

}  // namespace

int TestCommand(const Options& o)
{
    const std::vector<std::string>& words = o.service.words;
    if (words.empty()) Usage("test takes transmitter, sensitivity, end, field-strength or power");
    const std::string what = words[0];
    if (words.size() > 1) Usage("test " + what + ": unexpected argument " + words[1]);
    int set = -1;
    if (!o.service.set.empty()) {
        if (what != "power") Usage("test " + what + ": --set is for test power");
        set = static_cast<int>(NumberOption("--set", o.service.set, 1, 8));
    }
    const BYTE(*frame)[10] = nullptr;
    if (what == "transmitter" || what == "carrier") frame = &TransmitterTestFrame;
    else if (what == "sensitivity") frame = &SensitivityFrame;
    else if (what == "end") frame = &EndTestFrame;
    else if (what == "field-strength") frame = &FieldStrengthFrame;
    else if (what == "power") frame = set >= 0 ? &SetPowerFrame : &ReadPowerFrame;
    else Usage("test takes transmitter (or carrier), sensitivity, end, field-strength or power, not " + what);
    if (set > MaxPowerLevel) Usage("power may not exceed 10 mW");
    const ServiceOptions& s = o.service;
    if ((s.repeat || s.period || s.seconds || s.csv) && what != "field-strength")
        Usage("test " + what + ": --repeat, --period, --seconds and --csv are for test field-strength");
    if ((s.period || s.seconds || s.csv) && !s.repeat)
        Usage("test field-strength: --period, --seconds and --csv go with --repeat");
    if (s.csv && o.json) Usage("test field-strength: --csv or --json, not both");

    Report r(o);
    RadioLink link;
    std::string why;
    int code = FindServiceRadio(o, &link, r, &why);
    if (code == ExitDone && s.repeat) return RepeatFieldStrength(o, &link, r);
    Bytes reply;
    if (code == ExitDone) code = TestExchangeOn(o, &link, *frame, set, -1, &reply, &why, r);
    if (code != ExitDone) return r.Finish(code, why);
    r.Add("reply", HexWords(reply.data(), static_cast<int>(reply.size())));
    if (reply.size() > 4) {
        if (what == "field-strength") {
            r.Add("field_strength", Json(-static_cast<int>(reply[4])), FieldStrengthText(reply[4]));  // dBm; shown as the window shows it
        } else if (what == "power") {
            r.Add("power", reply[4]);
        }
    }
    return r.Finish(ExitDone);
}

int RegsCommand(const Options& o)
{
    const std::vector<std::string>& args = o.service.words;
    if (args.empty()) Usage("regs takes dump, read R or write R V");
    const std::string what = args[0];
    int reg = -1, value = -1;
    if (what == "dump" && args.size() == 1) {
    } else if (what == "read" && args.size() == 2) {
        reg = HexByteOption("the register", args[1], 0xFF);
    } else if (what == "write" && args.size() == 3) {
        reg = HexByteOption("the register", args[1], 0xFF);
        value = HexByteOption("the value", args[2], 0xFF);
    } else {
        Usage("regs takes dump, read R or write R V");
    }
    Report r(o);
    RadioLink link;
    std::string why;
    int code = FindServiceRadio(o, &link, r, &why);
    if (code != ExitDone) return r.Finish(code, why);
    auto readRegister = [&](int i, BYTE* v) {
        Bytes reply;
        code = TestExchangeOn(o, &link, ReadRegisterFrame, i, -1, &reply, &why, r);
        if (code != ExitDone) return false;
        if (!FrameIsValid(reply.data(), static_cast<DWORD>(reply.size()), FrameSync1, FrameSync2)) {
            code = ExitRadioFailed;
            why = "bad reply for register " + std::to_string(i);
            return false;
        }
        *v = reply[4];
        return true;
    };
    if (what == "dump") {
        BYTE image[RegisterCount] = {};
        for (int i = 0; i < RegisterCount; ++i) {
            if (g_interrupted)
                return r.Finish(InterruptedExit(), InterruptedWord() + " after " + std::to_string(i) + " registers");
            if (!readRegister(i, &image[i])) return r.Finish(code, why);
        }
        r.Add("registers", HexWords(image, RegisterCount));
    } else if (what == "read") {
        BYTE v = 0;
        if (!readRegister(reg, &v)) return r.Finish(code, why);
        r.Add("register", HexByteText(reg));
        r.Add("value", HexByteText(v));
    } else {
        Bytes reply;
        r.Note("written", true);
        code = TestExchangeOn(o, &link, WriteRegisterFrame, reg, value, &reply, &why, r);
        if (code != ExitDone) return r.Finish(code, why);
        r.Add("reply", HexWords(reply.data(), static_cast<int>(reply.size())));
    }
    return r.Finish(ExitDone);
}
