#include "Radio.h"

#include <cstdio>
#include <memory>

#include "DetectCache.h"
#include "Interrupts.h"
#include "Stamps.h"
#include "protocol/RadioTables.h"
#include "terminal/HexText.h"

namespace {

// --trace: every frame out and every reply in, on stderr as they pass, with
// the time, the port and the settings the line runs at:
//   13:25:44.123456 COM1 9600-N-1 > 55 AA 02 01 00 03
class Trace : public FrameListener {
public:
    explicit Trace(std::string port) : port_(std::move(port)) {}
    void FrameSent(const BYTE* frame, DWORD n, const LineSettings& line) override { Print('>', frame, n, line); }
    void ReplyTaken(const BYTE* reply, DWORD n, const LineSettings& line) override { Print('<', reply, n, line); }

private:
    void Print(char direction, const BYTE* bytes, DWORD n, const LineSettings& line) const
    {
        // One write a line: the lines of ports programmed side by side do not mix.
        const std::string text = Stamp(true) + port_ + " " + PortSettingsText(line.baudIdx, line.parityIdx) + " " +
                                 direction + " " + HexWords(bytes, static_cast<int>(n)) + "\n";
        std::fputs(text.c_str(), stderr);
    }
    std::string port_;
};

}  // namespace

int OpenPort(const Options& o, RadioLink* link, std::string* why)
{
    const bool ok = o.port.empty() ? link->OpenFirstFree(why) : link->Open(o.port, why);
    if (ok && o.trace) link->SetFrameListener(std::make_unique<Trace>(link->port()));
    return ok ? ExitDone : ExitPort;
}

Sequencer CommandSequencer(const Options& o)
{
    SequencerPolicy policy = SequencerPolicy::Command();
    policy.minReplyWait = std::chrono::milliseconds(o.replyTimeoutMs);
    return Sequencer(policy);
}

// The settings the first probe tries: those given, 9600 without parity by default.
LineSettings FirstProbe(const Options& o)
{
    LineSettings s;
    s.baudIdx = static_cast<BYTE>(o.baudIdx >= 0 ? o.baudIdx : 3);
    s.parityIdx = static_cast<BYTE>(o.parityIdx >= 0 ? o.parityIdx : 0);
    return s;
}

int SequenceError(const RadioLink& link, const Sequencer& seq, Sequencer::Event e, std::string* why)
{
    switch (e) {
    case Sequencer::Event::NoRadio: *why = "no radio found on " + link.port(); return ExitNoRadio;
    case Sequencer::Event::Failed: {
        const std::string step = std::to_string(seq.failedStep());
        if (!seq.writing()) {
            *why = (seq.failure() == Sequencer::Failure::Timeout ? "no reply to read step " : "bad reply to read step ") +
                   step;
        } else {
            *why = "write step " + step + " was not acknowledged: " + WriteLeftText(seq.request(), seq.acked());
        }
        return ExitRadioFailed;
    }
    default: *why = "the port " + link.port() + " is gone (device removed)"; return ExitPort;
    }
}

// Opens the port and finds the radio on it, probing as the window does from
// the settings given; with all, reads it too (*seq then holds its values).
int FindRadio(const Options& o, RadioLink* link, Sequencer* seq, std::string* why, bool all)
{
    if (const int code = OpenPort(o, link, why); code != ExitDone) return code;
    // The settings the radio was last found at on this port go first,
    // unless the user names the settings to start from.
    LineSettings cached;
    const bool useCached = o.useCache && o.baudIdx < 0 && o.parityIdx < 0 && CachedLine(*link, &cached);
    const Sequencer::Event e = link->RunDetection(*seq, FirstProbe(o), false, {}, !all, useCached ? &cached : nullptr);
    if (e == (all ? Sequencer::Event::ReadDone : Sequencer::Event::Found)) {
        if (o.useCache) RememberLine(*link, seq->line());
        return ExitDone;
    }
    return SequenceError(*link, *seq, e, why);
}

bool OpenDataLine(const Options& o, RadioLink* link, std::string* why, bool untilInterrupted)
{
    if (OpenPort(o, link, why) != ExitDone) return false;
    link->SetLine(static_cast<BYTE>(o.baudIdx >= 0 ? o.baudIdx : 3),
                  static_cast<BYTE>(o.parityIdx >= 0 ? o.parityIdx : 0));
    if (untilInterrupted) {
        HoldInterrupts();
    }
    return true;
}

void AddLine(Report& r, const RadioLink& link)
{
    r.Add("port", link.port());
    r.Add("device", link.device());
    r.Add("baud", static_cast<int>(BaudRateForIdx(link.baudIdx())));
    r.Add("parity", kParityNames[link.parityIdx() < ParityCount ? link.parityIdx() : 0]);
}

void AddParams(Report& r, const TRadioParams& p)
{
    r.Add("channel", p.Channel);
    r.Add("air_rate", AirRateText(p.AirRate));
    r.Add("id", IdHexText(p.IdAsRead));
}

std::vector<std::string> ComNames(const std::vector<std::string>& present)
{
    std::vector<std::string> names;
    for (int n = 1; n <= 9; ++n) names.push_back("COM" + std::to_string(n));
    for (const std::string& high : HighComNames(present)) names.push_back(high);
    return names;
}
