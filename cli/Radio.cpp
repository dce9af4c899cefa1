#include "Radio.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <memory>

#include "DetectCache.h"
#include "Interrupts.h"
#include "Stamps.h"
#include "protocol/RadioTexts.h"
#include "terminal/HexText.h"

namespace {

// --trace: every frame out and every byte in, on stderr as they pass, with
// the time, the port and the settings the line runs at; bytes that came but
// count for no reply (an echo, what trails a reply, a reply too early to be
// the frame's) are marked:
//   13:25:44.123456 COM1 9600-N-1 > 55 AA 02 01 00 03
//   13:25:44.131002 COM1 9600-N-1 < 0D 0A (dropped)
class Trace : public FrameListener {
public:
    explicit Trace(std::string port) : port_(std::move(port)) {}
    void FrameSent(const BYTE* frame, DWORD n, const LineSettings& line) override { Print('>', frame, n, line); }
    void ReplyTaken(const BYTE* reply, DWORD n, const LineSettings& line) override { Print('<', reply, n, line); }
    void BytesDropped(const BYTE* bytes, DWORD n, const LineSettings& line) override
    {
        Print('<', bytes, n, line, " (dropped)");
    }

private:
    void Print(char direction, const BYTE* bytes, DWORD n, const LineSettings& line, const char* mark = "") const
    {
        // One write a line: the lines of ports programmed side by side do not mix.
        const std::string text = Stamp(true) + port_ + " " + PortSettingsText(line.baudIdx, line.parityIdx) + " " +
                                 direction + " " + HexWords(bytes, static_cast<int>(n)) + mark + "\n";
        std::fputs(text.c_str(), stderr);
    }
    std::string port_;
};

}  // namespace

int OpenPort(const Options& o, RadioLink* link, std::string* why)
{
    const bool ok = o.port.empty() ? link->OpenFirstFree(why) : link->Open(o.port, why);
    if (ok && o.trace) link->SetFrameListener(std::make_unique<Trace>(link->port()));
    link->SetStop(&g_interrupted);
    return ok ? ExitDone : ExitPort;
}

Sequencer CommandSequencer(const Options& o, BYTE probes)
{
    SequencerPolicy policy = SequencerPolicy::Command();
    policy.minReplyWait = std::chrono::milliseconds(o.replyTimeoutMs);
    policy.probes = probes;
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
    if (link.Stopped()) {
        *why = InterruptedWord() + " before the radio had answered";
        return InterruptedExit();
    }
    switch (e) {
    case Sequencer::Event::NoRadio: *why = "no radio found on " + link.port(); return ExitNoRadio;
    case Sequencer::Event::Failed: {
        const std::string step = std::to_string(seq.failedStep());
        if (!seq.writing()) {
            *why = (seq.failure() == Sequencer::Failure::Timeout ? "no reply to read step " : "bad reply to read step ") +
                   step;
        } else {
            *why = "write step " + step + " was not acknowledged";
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

bool OpenDataLine(const Options& o, RadioLink* link, std::string* why)
{
    if (OpenPort(o, link, why) != ExitDone) return false;
    link->SetLine(static_cast<BYTE>(o.baudIdx >= 0 ? o.baudIdx : 3),
                  static_cast<BYTE>(o.parityIdx >= 0 ? o.parityIdx : 0));
    return true;
}

const std::string& PortOf(const Options& o, const RadioLink& link)
{
    return !link.port().empty() ? link.port() : o.port;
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
    r.Add("id", IdText(p.IdAsRead, IdForm::Hex));
}

std::vector<std::string> ComNames(const std::vector<std::string>& present)
{
    std::vector<std::string> names;
    for (int n = 1; n <= 9; ++n) names.push_back("COM" + std::to_string(n));
    for (const std::string& high : HighComNames(present)) names.push_back(high);
    return names;
}

std::vector<std::string> PortsToRun(const Options& o)
{
    if (!o.file.ports) return {o.port};  // the one --port names, or the scan's
    const std::string& list = *o.file.ports;
    std::vector<std::string> ports;
    if (list == "all") {
        const std::vector<std::string> present = SerialDevices();
        for (const std::string& name : ComNames(present))
            if (!ResolveComName(name, present).empty()) ports.push_back(name);
        if (ports.empty()) Usage("--ports all: no serial port is present");
        return ports;
    }
    // Every entry names a port: an empty one is a slip, never the scan.
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        const std::string p = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (p.empty()) Usage("--ports has an empty entry: " + JsonQuote(list));
        ports.push_back(p);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return ports;
}

int ForEachPort(const Options& o, const std::vector<std::string>& ports,
                const std::function<int(const Options& one, std::size_t i, Report& r)>& one)
{
    const long jobs = o.file.jobs.empty() ? 0 : NumberOption("--jobs", o.file.jobs, 1, 64);
    std::vector<int> codes(ports.size(), ExitDone);
    std::atomic<std::size_t> next{0};
    std::mutex printing;
    auto worker = [&] {
        for (std::size_t i = next++; i < ports.size() && !g_interrupted; i = next++) {
            Options own = o;
            own.port = ports[i];
            Report r(own);
            codes[i] = one(own, i, r);
            std::string out, err, why = r.error();
            r.Record(&codes[i], &why);
            r.Render(codes[i], why, &out, &err);
            const std::lock_guard<std::mutex> lock(printing);
            std::fputs(out.c_str(), stdout);
            if (!o.json && !o.quiet && ports.size() > 1) std::fputs("\n", stdout);
            std::fputs(err.c_str(), stderr);
            std::fflush(stdout);
        }
    };
    const std::size_t threads =
        std::min<std::size_t>(jobs > 0 ? static_cast<std::size_t>(jobs) : ports.size(), ports.size());
    if (threads == 1) {
        worker();  // one port, or one at a time: no thread to start
    } else {
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
        for (std::thread& t : pool) t.join();
    }
    if (g_interrupted) return InterruptedExit();
    return *std::max_element(codes.begin(), codes.end());
}
