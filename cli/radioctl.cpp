// radioctl: the radio tool for scripts and production lines.
//
//   radioctl [--port COMn|DEVICE] [--baud B --parity none|odd|even] [--json] [--quiet]
//            [--reply-timeout MS] [--trace] [--no-cache] COMMAND ...
//
// Commands: ports, detect, read, write. Exit codes: 0 done; 1 the radio
// failed (no reply, a bad reply, a read-back that differs); 2 usage or a
// value refused; 3 no radio found; 4 port error.
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <nlohmann/json.hpp>

#include "Profile.h"
#include "RadioLink.h"
#include "protocol/CmdFrame.h"
#include "protocol/RadioTables.h"
#include "protocol/Sequencer.h"
#include "protocol/TestCommands.h"
#include "protocol/WriteCheck.h"
#include "serial/PortTables.h"
#include "terminal/HexText.h"
#include "terminal/Terminal.h"

namespace {

enum Exit { ExitDone = 0, ExitRadioFailed = 1, ExitUsage = 2, ExitNoRadio = 3, ExitPort = 4 };

const char* const kParityNames[ParityCount] = {"none", "odd", "even"};

// Ctrl-C and SIGTERM: a command that runs until then is told through
// g_interrupted; a write holds them until the radio's write steps end, and
// then ends with the shell's status for the signal.
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signal{0};

void OnInterrupt(int sig)
{
    g_signal = sig;
    g_interrupted = true;
}

void HoldInterrupts()
{
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

// 130 after SIGINT, 143 after SIGTERM.
int InterruptedExit()
{
    return 128 + g_signal.load();
}

// What ended the command, for its message.
std::string InterruptedWord()
{
    return g_signal == SIGINT ? "interrupted" : "terminated";
}

struct Options {
    std::string port;  // empty: the scan of COM1 to COM8
    int baudIdx = -1;  // the settings tried first; -1: 9600 without parity
    int parityIdx = -1;
    bool json = false;
    bool quiet = false;
    bool trace = false;    // every frame out and in on stderr
    bool useCache = true;  // detect first at the settings last found on the port
    int replyTimeoutMs = 0;  // no reply window shorter than this; 0: the radio's own
    std::string command;
    std::vector<std::string> args;
};

// --json: every line on stdout is one JSON object, usage errors included.
// Set before the options are read, so that a refusal among them is JSON too.
bool g_json = false;

using Json = nlohmann::ordered_json;  // keys in the order they are added

// The one JSON writer: an object as one line, every string escaped, bytes
// that are no UTF-8 (a device path may hold any) shown as U+FFFD.
std::string JsonLine(const Json& object)
{
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A JSON string of the text, for a message that quotes what it refuses.
std::string JsonQuote(const std::string& s)
{
    return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// What a command found out, printed as lines or as one JSON object.
class Report {
public:
    explicit Report(const Options& o) : json_(o.json), quiet_(o.quiet) {}
    void Add(const std::string& key, const std::string& value) { fields_.push_back({key, value}); }
    void Add(const std::string& key, const char* value) { fields_.push_back({key, value}); }
    void Add(const std::string& key, int value) { fields_.push_back({key, value}); }
    void Add(const std::string& key, long long value) { fields_.push_back({key, value}); }
    // The report as stdout and stderr text.
    void Render(int code, const std::string& error, std::string* out, std::string* err) const
    {
        if (json_) {
            Json object = Json::object();
            for (const Field& f : fields_) object[f.key] = f.value;
            object["ok"] = code == 0;
            if (code != 0) {
                object["error"] = error;
                object["exit"] = code;
            }
            *out = JsonLine(object);
        } else {
            char line[512];
            if (!quiet_) {
                for (const Field& f : fields_) {
                    const std::string value = f.value.is_string() ? f.value.get<std::string>() : f.value.dump();
                    std::snprintf(line, sizeof line, "%-15s %s\n", (f.key + ":").c_str(), value.c_str());
                    *out += line;
                }
            }
            if (code != 0) *err += "radioctl: " + error + "\n";
        }
    }
    int Finish(int code, const std::string& error = {})
    {
        std::string out, err;
        Render(code, error, &out, &err);
        std::fputs(out.c_str(), stdout);
        std::fputs(err.c_str(), stderr);
        return code;
    }
    // Stops the report here: Finish or Render tell it.
    int Stop(int code, const std::string& error = {})
    {
        code_ = code;
        error_ = error;
        return code;
    }
    int code() const { return code_; }
    const std::string& error() const { return error_; }

private:
    struct Field {
        std::string key;
        Json value;
    };
    bool json_, quiet_;
    std::vector<Field> fields_;
    int code_ = 0;
    std::string error_;
};

// Text for stdout: as it is, or with --json as the value of key in an object
// that says ok.
void PrintText(const char* key, const std::string& text)
{
    if (g_json)
        std::fputs(JsonLine(Json{{key, text}, {"ok", true}}).c_str(), stdout);
    else
        std::fputs(text.c_str(), stdout);
}

[[noreturn]] void Usage(const std::string& problem)
{
    if (!problem.empty()) {
        // As every report: with --json on stdout alone.
        if (g_json)
            std::fputs(JsonLine(Json{{"ok", false}, {"error", problem}, {"exit", ExitUsage}}).c_str(), stdout);
        else
            std::fprintf(stderr, "radioctl: %s (radioctl --help tells more)\n", problem.c_str());
        std::exit(ExitUsage);
    }
    PrintText("help",
                 "usage: radioctl [--port COMn|DEVICE] [--baud B --parity none|odd|even] [--json] [--quiet]\n"
                 "                [--reply-timeout MS] [--trace] [--no-cache] COMMAND ...\n"
                 "  --trace     every frame out and in, with the time, on stderr\n"
                 "  --no-cache  detect without first trying the settings last found on the port\n"
                 "commands:\n"
                 "  ports    COM1 to COM9 (and above, where present), the device each reaches, free or\n"
                 "           held, and the adapter: its stable names, vendor, product, serial number\n"
                 "  detect   finds the radio: port, serial settings, model and version\n"
                 "  read     model and version, channel, air rate, serial settings, ID\n"
                 "  write [--channel 1..12] [--air-rate R] [--baud B] [--parity P] [--id HHHH]\n"
                 "           changes what is given, follows new serial settings, reads back\n"
                 "  monitor [--baud B --parity P] [--hex | --hexdump] [--timestamps] [--log FILE]\n"
                 "          [--seconds S]   what arrives, until S seconds have passed or Ctrl-C\n"
                 "  send [--hex] TEXT | --file FILE [--repeat N --period MS]\n"
                 "  save FILE   the radio's values as a profile (JSON: channel, air_rate, baud,\n"
                 "              parity, id)\n"
                 "  apply FILE [--ports LIST|all] [--jobs N] [--dry-run] [--yes] [--id-from HHHH]\n"
                 "              programs every port's radio with the profile, side by side;\n"
                 "              --id-from gives the ports in order the IDs HHHH, HHHH+1, ...\n"
                 "  link-test --role record|echo [--seconds S] [--text T] [--period MS] [--every S]\n"
                 "            [--min-success PERCENT]\n"
                 "              the window's link error test; the recording station counts, and\n"
                 "              fails below PERCENT of sends matched (100: every send)\n"
                 "  test transmitter|carrier|sensitivity|end|field-strength|power [--set 1..8]\n"
                 "  regs dump | read R | write R V   (R 0x00..0xFF, V 0x00..0xFF, in hex;\n"
                 "              dump reads 0x00..0x20)\n"
                 "exit codes: 0 done, 1 the radio failed, 2 usage or a value refused,\n"
                 "            3 no radio found, 4 port error\n");
    std::exit(ExitDone);
}

// The usage line of one command, from the program's.
[[noreturn]] void CommandHelp(const std::string& command)
{
    static const std::map<std::string, const char*> help = {
        {"ports", "radioctl ports\n  COM1 to COM9 (and above, where present), the device each reaches, and\n"
                  "  whether it is free, held, not permitted or absent, found without changing\n"
                  "  the port; then the adapter's vendor:product IDs, maker, product, serial\n"
                  "  number and its stable names (/dev/serial/by-id/..., by-path).\n"},
        {"detect", "radioctl [--port P] [--baud B --parity P] [--no-cache] detect\n  Probes from the settings given "
                   "(9600 none by default) as the window does;\n  without --baud and --parity, the settings "
                   "last found on the port first.\n"},
        {"read", "radioctl [--port P] [--baud B --parity P] read\n  Model, version, channel, air rate, "
                 "serial settings and ID.\n"},
        {"write", "radioctl write [--channel 1..12] [--air-rate R] [--baud B] [--parity none|odd|even]\n"
                  "               [--id HHHH]\n  Reads first, changes only what is given, follows new serial "
                  "settings,\n  reads back. Air rates: 1200 2400 4800 9600 19200 38400 76800 100KBPS 120KBPS.\n"},
        {"save", "radioctl save FILE\n  The radio's values as a profile: {\"channel\": 5, \"air_rate\": \"9600\", "
                 "\"baud\": 19200,\n  \"parity\": \"even\", \"id\": \"1234\"}\n"},
        {"apply", "radioctl apply FILE [--ports LIST|all] [--jobs N] [--dry-run] [--yes] [--id-from HHHH]\n"
                  "  Programs every listed port's radio with the profile (any subset of its keys),\n"
                  "  side by side. --yes is needed to change the serial settings or ID of several.\n"
                  "  --id-from gives each port in the list's order its own ID: HHHH, HHHH+1, ...\n"
                  "  (four hex digits, counted in hex).\n"},
        {"monitor", "radioctl monitor [--baud B --parity P] [--hex | --hexdump] [--timestamps] [--log FILE]\n"
                    "                 [--seconds S]\n  What arrives, until S seconds have passed or Ctrl-C.\n"},
        {"send", "radioctl send [--hex] TEXT | --file FILE [--repeat N --period MS]\n"},
        {"link-test", "radioctl link-test --role record|echo [--seconds S] [--text T] [--period MS] [--every S]\n"
                      "                  [--min-success PERCENT]\n"
                      "  The link error test: the recording station sends the text every period and\n"
                      "  counts the echoes; the echo station sends back what it gets. The recording\n"
                      "  station ends 1 when fewer than PERCENT of its sends matched (100 by default).\n"},
        {"test", "radioctl test transmitter|carrier|sensitivity|end|field-strength|power [--set 1..8]\n"},
        {"regs", "radioctl regs dump | read R | write R V\n  R 0x00..0xFF and V 0x00..0xFF in hex (1F, 0x1F); dump reads 0x00..0x20.\n"},
    };
    const auto h = help.find(command);
    PrintText("help", h != help.end() ? h->second : "");
    std::exit(ExitDone);
}

std::string ListOf(const char* const* names, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i) s += (i ? ", " : "") + std::string(names[i]);
    return s;
}

std::vector<const char*> BaudNames()
{
    std::vector<const char*> names;
    for (int i = 0; i < SerialBaudCount; ++i) names.push_back(BaudTextForIdx(static_cast<BYTE>(i)));
    return names;
}

// The position of text in the names (letter case aside); -1 when it is none.
int IndexIn(const std::string& text, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i)
        if (strcasecmp(text.c_str(), names[i]) == 0) return i;
    return -1;
}

// A command's own options, one by one: for (CommandArgs args(o.args); args.Next();)
// then args.Is("--x"), args.Value() for the value that follows.
// After "--" every argument is an operand, however it begins:
// Operand() says so.
class CommandArgs {
public:
    explicit CommandArgs(const std::vector<std::string>& args) : args_(args) {}
    bool Next()
    {
        if (++i_ < args_.size() && !ended_ && args_[i_] == "--") {
            ended_ = true;
            ++i_;
        }
        return i_ < args_.size();
    }
    bool Operand() const { return ended_; }
    const std::string& Current() const { return args_[i_]; }
    bool Is(const char* option) const { return args_[i_] == option; }
    std::string Value()
    {
        if (i_ + 1 >= args_.size()) Usage(args_[i_] + " needs a value");
        return args_[++i_];
    }

private:
    const std::vector<std::string>& args_;
    std::size_t i_ = static_cast<std::size_t>(-1);
    bool ended_ = false;
};

// A file's text, "-" standard input; at most limit bytes (one more read
// tells a text that is longer: *whole is then false). False when it
// cannot be read.
bool ReadInput(const std::string& path, std::size_t limit, std::string* text, bool* whole)
{
    std::ifstream file;
    std::istream* in = &std::cin;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) return false;
        in = &file;
    } else {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);  // the bytes as they are, no CR LF turned into LF
#endif
    }
    text->clear();
    char chunk[64 * 1024];
    while (text->size() <= limit && in->read(chunk, sizeof chunk).gcount() > 0)
        text->append(chunk, static_cast<std::size_t>(in->gcount()));
    if (in->bad()) return false;
    *whole = text->size() <= limit;
    return true;
}

// A number option of a command: whole, within bounds.
long NumberOption(const std::string& option, const std::string& v, long lo, long hi)
{
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < lo || n > hi)
        Usage(option + " takes " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + v);
    return n;
}

int BaudIndex(const std::string& option, const std::string& text)
{
    const std::vector<const char*> names = BaudNames();
    const int i = IndexIn(text, names.data(), SerialBaudCount);
    if (i < 0) Usage(option + " takes one of " + ListOf(names.data(), SerialBaudCount) + ", not " + text);
    return i;
}

int ParityIndex(const std::string& option, const std::string& text)
{
    const int i = IndexIn(text, kParityNames, ParityCount);
    if (i < 0) Usage(option + " takes none, odd or even, not " + text);
    return i;
}

Options Parse(int argc, char** argv)
{
    Options o;
    int i = 1;
    auto value = [&](const std::string& option) -> std::string {
        if (i + 1 >= argc) Usage(option + " needs a value");
        return argv[++i];
    };
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") Usage({});
        if (a == "--version") {
            if (g_json)
                std::fputs(JsonLine(Json{{"version", RADIODEMO_VERSION}, {"ok", true}}).c_str(), stdout);
            else
                std::printf("radioctl %s\n", RADIODEMO_VERSION);
            std::exit(ExitDone);
        }
        if (a == "--port") {
            o.port = value(a);
            if (o.port.empty()) Usage("--port names no port");
        }
        else if (a == "--baud") o.baudIdx = BaudIndex(a, value(a));
        else if (a == "--parity") o.parityIdx = ParityIndex(a, value(a));
        else if (a == "--json") o.json = true;
        else if (a == "--quiet") o.quiet = true;
        else if (a == "--trace") o.trace = true;
        else if (a == "--no-cache") o.useCache = false;
        else if (a == "--reply-timeout") {
            const std::string v = value(a);
            char* end = nullptr;
            const long ms = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || ms < 1 || ms > 60000) Usage("--reply-timeout takes 1 to 60000 ms");
            o.replyTimeoutMs = static_cast<int>(ms);
        } else if (a == "--" && i + 1 < argc) {
            o.command = argv[i + 1];  // the options end: what follows is the command
            o.args.assign(argv + i + 2, argv + argc);
            break;
        } else if (!a.empty() && a[0] == '-') {
            Usage("unknown option " + a);
        } else {
            o.command = a;
            o.args.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    if (o.command.empty()) Usage("no command given");
    return o;
}

// ---- talking to the radio ---------------------------------------------------

// The time now, broken down in local time or in UTC, with the microseconds
// of its second.
struct WallTime {
    std::tm fields{};
    long long us = 0;
};

WallTime Now(bool utc)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    WallTime w;
#ifdef _WIN32
    utc ? gmtime_s(&w.fields, &t) : localtime_s(&w.fields, &t);
#else
    utc ? gmtime_r(&t, &w.fields) : localtime_r(&t, &w.fields);
#endif
    w.us = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    return w;
}

// "05:10:13.123 ": the local time with milliseconds (with micro, with
// microseconds).
std::string Stamp(bool micro = false)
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

// Opens the port the options name, or the first free one.
int OpenPort(const Options& o, RadioLink* link, std::string* why)
{
    const bool ok = o.port.empty() ? link->OpenFirstFree(why) : link->Open(o.port, why);
    if (ok && o.trace) link->SetFrameListener(std::make_unique<Trace>(link->port()));
    return ok ? ExitDone : ExitPort;
}

// The detect cache (defined below).
bool CachedLine(const RadioLink& link, LineSettings* line);
void RememberLine(const RadioLink& link, const LineSettings& line);

// The sequencer on radioctl's clock: the window's reply windows, each reply
// taken as soon as it is complete, and never a window shorter than
// --reply-timeout.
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

// What a sequence that did not end as hoped says, and its exit code.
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
int FindRadio(const Options& o, RadioLink* link, Sequencer* seq, std::string* why, bool all = false)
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
    const int air = p.AirRate;
    r.Add("air_rate", air < AirRateNameCount ? AirRateNames[air] : "code " + std::to_string(air + 1));
    r.Add("id", IdHexText(p.IdAsRead));
}

// COM1 to COM9, and those above that are present (as Windows numbers new
// adapters).
std::vector<std::string> ComNames(const std::vector<std::string>& present)
{
    std::vector<std::string> names;
    for (int n = 1; n <= 9; ++n) names.push_back("COM" + std::to_string(n));
    for (const std::string& high : HighComNames(present)) names.push_back(high);
    return names;
}

// ---- commands -----------------------------------------------------------------

int Ports(const Options& o)
{
    const std::vector<std::string> present = SerialDevices();
    for (const std::string& name : ComNames(present)) {
        const std::string device = ResolveComName(name, present);
        std::string state = "absent";
        if (!device.empty()) {
            // Told without changing the port: whoever uses it finds it as it was.
            switch (PortAvailability(name).kind) {
            case OpenFailure::None: state = "free"; break;
            case OpenFailure::Held: state = "held"; break;
            case OpenFailure::NoPermission: state = "not permitted"; break;
            case OpenFailure::NotSerial: state = "not a serial device"; break;
            case OpenFailure::Absent: state = "absent"; break;
            default: state = "error"; break;
            }
        }
        // Which adapter it is: the names that find it again, and what it says it is.
        const PortDetails d = device.empty() ? PortDetails{} : DescribePort(device);
        const std::pair<const char*, const std::string*> details[] = {
            {"vendor_id", &d.vendorId}, {"product_id", &d.productId}, {"manufacturer", &d.manufacturer},
            {"product", &d.product},    {"serial", &d.serial},        {"friendly_name", &d.friendlyName},
            {"by_id", &d.byId},         {"by_path", &d.byPath},
        };
        if (o.json) {
            Json line{{"port", name}, {"device", device}, {"state", state}};
            for (const auto& [key, value] : details)
                if (!value->empty()) line[key] = *value;
            std::fputs(JsonLine(line).c_str(), stdout);
        } else if (!o.quiet) {
            char head[128];
            std::snprintf(head, sizeof head, "%-5s %-24s %-13s", name.c_str(), device.empty() ? "-" : device.c_str(),
                          state.c_str());
            std::string text = std::string(head) + " " + AdapterText(d);
            text.erase(text.find_last_not_of(' ') + 1);
            std::puts(text.c_str());
        }
    }
    return ExitDone;
}

// detect, and read with all: what the radio says of itself.
int DescribeRadio(const Options& o, bool all)
{
    Report r(o);
    RadioLink link;
    std::string why;
    Sequencer seq = CommandSequencer(o);
    if (const int code = FindRadio(o, &link, &seq, &why, all); code != ExitDone) {
        if (!link.port().empty()) r.Add("port", link.port());
        return r.Finish(code, why);
    }
    const TRadioParams& p = seq.params();
    AddLine(r, link);
    r.Add("model", p.ModelCode);
    r.Add("version", VersionText(p.Version));
    if (all) AddParams(r, p);
    return r.Finish(ExitDone);
}

int DetectCommand(const Options& o)
{
    return DescribeRadio(o, false);
}

int ReadCommand(const Options& o)
{
    return DescribeRadio(o, true);
}

// The changes a write asks for, checked before the port is touched.
struct WriteChanges {
    int channelIndex = -1, airRateIndex = -1, baudIndex = -1, parityIndex = -1;
    bool id = false;
    BYTE idBytes[2] = {0, 0};
    bool given = false;
    bool fromProfile = false;  // a profile's values: only a change is a change
    bool ChangesLineOrId() const { return baudIndex >= 0 || parityIndex >= 0 || id; }
};

WriteChanges ParseWrite(const std::vector<std::string>& args)
{
    WriteChanges w;
    w.given = !args.empty();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) Usage(a + " needs a value");
        const std::string v = args[++i];
        if (a == "--channel") {
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 1 || n > ChannelCount)
                Usage("--channel takes 1 to " + std::to_string(ChannelCount) + ", not " + v);
            w.channelIndex = static_cast<int>(n - 1);
        } else if (a == "--air-rate") {
            w.airRateIndex = IndexIn(v, AirRateNames, AirRateNameCount);
            if (w.airRateIndex < 0)
                Usage("--air-rate takes one of " + ListOf(AirRateNames, AirRateNameCount) + ", not " + v);
        } else if (a == "--baud") {
            w.baudIndex = BaudIndex(a, v);
        } else if (a == "--parity") {
            w.parityIndex = ParityIndex(a, v);
        } else if (a == "--id") {
            if (!IdFromHexText(v, w.idBytes))
                Usage("--id takes four hex digits, the ID's two bytes (0042, 1A34), not " + v);
            w.id = true;
        } else {
            Usage("write: unknown option " + a);
        }
    }
    return w;
}

std::string ParityName(int parityIdx)
{
    return parityIdx >= 0 && parityIdx < ParityCount ? kParityNames[parityIdx] : "?";
}

// What a write would change, "channel 5 -> 9, baud 19200 -> 115200", or "nothing".
std::string ChangesText(const TRadioParams& before, const RadioLink& link, const WriteRequest& w)
{
    std::string text;
    auto change = [&](const std::string& what, const std::string& from, const std::string& to) {
        if (from != to) text += (text.empty() ? "" : ", ") + what + " " + from + " -> " + to;
    };
    auto air = [](int i) { return i >= 0 && i < AirRateNameCount ? std::string(AirRateNames[i]) : "?"; };
    change("channel", std::to_string(before.Channel), std::to_string(w.channelIndex + 1));
    change("air_rate", air(before.AirRate), air(w.airRateIndex));
    change("baud", std::to_string(BaudRateForIdx(link.baudIdx())), std::to_string(BaudRateForIdx(static_cast<BYTE>(w.baudIndex))));
    change("parity", ParityName(link.parityIdx()), ParityName(w.parityIndex));
    change("id", IdHexText(before.IdAsRead), IdHexText(w.id));
    return text.empty() ? "nothing to change" : text;
}

// Finds the radio on the port the options name, reads it, and writes the
// changes (or, dry, only says what they would be); the report tells the rest.
int Program(const Options& o, const WriteChanges& changes, bool dry, Report& r)
{
    RadioLink link;
    std::string why;
    Sequencer seq = CommandSequencer(o);
    if (const int code = FindRadio(o, &link, &seq, &why, true); code != ExitDone) {
        r.Add("port", !link.port().empty() ? link.port() : o.port);
        return r.Stop(code, why);
    }
    const TRadioParams before = seq.params();

    // What the radio holds, changed where the options say.
    WriteRequest w;
    w.channelIndex = changes.channelIndex >= 0 ? changes.channelIndex : before.Channel - 1;
    w.airRateIndex = changes.airRateIndex >= 0 ? changes.airRateIndex : before.AirRate;
    w.baudIndex = changes.baudIndex >= 0 ? changes.baudIndex : link.baudIdx();
    w.parityIndex = changes.parityIndex >= 0 ? changes.parityIndex : link.parityIdx();
    KeepIdAsRead(before, &w);
    if (changes.id) {
        w.id[0] = changes.idBytes[0];
        w.id[1] = changes.idBytes[1];
    }
    // A model-10 radio keeps its air rate: the window locks its box.
    if (before.ModelCode == AirRateFixedModel && changes.airRateIndex >= 0 &&
        (!changes.fromProfile || changes.airRateIndex != before.AirRate)) {
        r.Add("port", link.port());
        return r.Stop(ExitUsage, "the radio (model " + std::to_string(AirRateFixedModel) +
                                     ") keeps its air rate fixed: no air rate may be written to it");
    }
    const bool same = w.channelIndex == before.Channel - 1 && w.airRateIndex == before.AirRate &&
                      w.baudIndex == link.baudIdx() && w.parityIndex == link.parityIdx() &&
                      w.id[0] == before.IdAsRead[0] && w.id[1] == before.IdAsRead[1];
    if (same) {
        // Nothing to change: no write frame goes out.
        AddLine(r, link);
        AddParams(r, before);
        r.Add("changes", ChangesText(before, link, w));
        return r.Stop(ExitDone);
    }
    if (const unsigned faults = CheckWriteRequest(w)) {
        std::string what;
        for (const WriteFaultText& t : WriteFaultTexts)
            if (faults & t.fault) what += " " + std::string(t.name);
        r.Add("port", link.port());
        return r.Stop(ExitUsage, "the radio holds values it cannot be written back with:" + what +
                                     "; give them with the write's options");
    }
    if (dry) {
        AddLine(r, link);
        r.Add("changes", ChangesText(before, link, w));
        return r.Stop(ExitDone);
    }
    if (g_interrupted) {
        r.Add("port", link.port());
        return r.Stop(InterruptedExit(), InterruptedWord() +
                                             " before the write: nothing was written");
    }
    // The write probes once more, at the settings the read found.
    Sequencer::Event e = link.RunDetection(seq, link.line(), true, w);
    if (e != Sequencer::Event::WriteDone) {
        r.Add("port", link.port());
        return r.Stop(SequenceError(link, seq, e, &why), why);
    }
    if (g_interrupted) {
        // The write steps are done; the rest (following, the read-back) is not.
        AddLine(r, link);
        return r.Stop(InterruptedExit(), InterruptedWord() +
                                             " after the write: " + WriteLeftText(w, seq.acked()) +
                                             "; not read back");
    }
    // The radio runs at its new serial settings now: follow it and read back.
    if (seq.followLine() && !link.SetLine(seq.line().baudIdx, seq.line().parityIdx)) {
        r.Add("port", link.port());
        return r.Stop(ExitPort, "the port " + link.port() + " refused the radio's new settings " +
                                    PortSettingsText(seq.line().baudIdx, seq.line().parityIdx));
    }
    e = link.RunDetection(seq, link.line(), false);
    AddLine(r, link);
    if (e != Sequencer::Event::ReadDone) {
        const int code = SequenceError(link, seq, e, &why);
        return r.Stop(code, "read-back: " + why);
    }
    const TRadioParams& after = seq.params();
    if (o.useCache) RememberLine(link, link.line());  // the radio's new settings, when the write changed them
    AddParams(r, after);
    if (after.Channel != w.channelIndex + 1 || after.AirRate != w.airRateIndex || after.IdAsRead[0] != w.id[0] ||
        after.IdAsRead[1] != w.id[1] || link.baudIdx() != w.baudIndex || link.parityIdx() != w.parityIndex)
        return r.Stop(ExitRadioFailed, "the radio does not hold what was written");
    return r.Stop(ExitDone);
}

int WriteCommand(const Options& o)
{
    const WriteChanges changes = ParseWrite(o.args);
    HoldInterrupts();
    Report r(o);
    Program(o, changes, false, r);
    return r.Finish(r.code(), r.error());
}

// A profile file's text; one larger than a profile can be is refused as it
// is read, whatever it is (/dev/zero has no end).
std::string ReadProfileText(const std::string& path)
{
    std::string text;
    bool whole = false;
    if (!ReadInput(path, ProfileMaxBytes, &text, &whole)) Usage("cannot read " + path);
    if (!whole) Usage(path + ": a profile holds at most " + std::to_string(ProfileMaxBytes / 1024) + " KiB");
    return text;
}

// A file written whole or not at all: a regular file (or one not there yet)
// through a temporary file beside it, renamed over it once every byte and the
// close went well; anything else (a device, a pipe) in place, checked up to
// its close.
class WholeFile {
public:
    // False, with the reason, when it cannot be opened for writing.
    bool Open(const std::string& target, std::string* why)
    {
        namespace fs = std::filesystem;
        target_ = target;
        std::error_code ec;
        const fs::file_status st = fs::status(target, ec);
        inPlace_ = fs::exists(st) && !fs::is_regular_file(st);
        if (!inPlace_) {
            // Beside the file a link leads to: the link stays a link.
            const fs::path real = fs::exists(st) ? fs::canonical(target, ec) : fs::path(target);
            if (!ec) target_ = real.string();
            const fs::path t(target_);
            temp_ = (t.parent_path() /
                     ("." + t.filename().string() + "." +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".tmp"))
                        .string();
        }
        const std::string& path = inPlace_ ? target_ : temp_;
        f_ = std::fopen(path.c_str(), inPlace_ ? "w" : "wx");
        if (!f_) return *why = "cannot write " + path + ": " + std::strerror(errno), false;
        return true;
    }
    // Writes the text, closes and puts the file in place; false with the
    // reason when any of it failed (the target then is as it was, unless it
    // is written in place).
    bool Commit(const std::string& text, std::string* why)
    {
        bool ok = std::fwrite(text.data(), 1, text.size(), f_) == text.size();
        int error = ok ? 0 : errno;
        if (std::fflush(f_) != 0 && ok) ok = false, error = errno;
        if (std::fclose(f_) != 0 && ok) ok = false, error = errno;
        f_ = nullptr;
        if (!ok) {
            Discard();
            return *why = "cannot write " + target_ + ": " + std::strerror(error), false;
        }
        if (inPlace_) return true;
        std::error_code ec;
        std::filesystem::rename(temp_, target_, ec);
        if (ec) {
            Discard();
            return *why = "cannot put " + target_ + " in place: " + ec.message(), false;
        }
        return true;
    }
    void Discard()
    {
        if (f_) std::fclose(f_);
        f_ = nullptr;
        if (!inPlace_ && !temp_.empty()) std::remove(temp_.c_str());
    }
    ~WholeFile() { Discard(); }

private:
    std::string target_, temp_;
    bool inPlace_ = false;
    FILE* f_ = nullptr;
};

// ---- the detect cache ------------------------------------------------------------

// The settings each port's radio was last found at, so that a radio met
// before is found with one probe: one JSON object in
// $XDG_CACHE_HOME/radiodemo/detect.json (else ~/.cache/radiodemo/; on
// Windows %LOCALAPPDATA%\radiodemo\), keyed by the port's stable name
// (/dev/serial/by-id/..., which stays the adapter's from one plug-in to the
// next). It is a hint and no more: settings the radio has left cost one
// probe, and then the detection goes on as it would have; a cache that
// cannot be read or written is no cache.
std::mutex g_cacheMutex;  // ports programmed side by side share the file
constexpr std::size_t kCacheMaxBytes = 1024 * 1024;

std::string CacheFile()
{
    namespace fs = std::filesystem;
    fs::path dir;
#ifdef _WIN32
    const char* local = std::getenv("LOCALAPPDATA");
    if (local && *local) dir = fs::path(local) / "radiodemo";
#else
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/') dir = fs::path(xdg) / "radiodemo";  // a relative one is to be ignored
    else if (home && *home) dir = fs::path(home) / ".cache" / "radiodemo";
#endif
    return dir.empty() ? std::string() : (dir / "detect.json").string();
}

Json ReadCache(const std::string& file)
{
    std::string text;
    bool whole = false;
    const Json cache = ReadInput(file, kCacheMaxBytes, &text, &whole) && whole ? Json::parse(text, nullptr, false) : Json();
    return cache.is_object() ? cache : Json::object();
}

std::string CacheKey(const RadioLink& link)
{
    return DescribePort(link.device()).stableName;
}

bool CachedLine(const RadioLink& link, LineSettings* line)
{
    const std::string file = CacheFile();
    if (file.empty()) return false;
    const std::lock_guard<std::mutex> lock(g_cacheMutex);
    const Json cache = ReadCache(file);
    const auto entry = cache.find(CacheKey(link));
    if (entry == cache.end() || !entry->is_object()) return false;
    const Json baud = entry->value("baud", Json()), parity = entry->value("parity", Json());
    if (!baud.is_number_unsigned() || !parity.is_string()) return false;
    const int baudIdx = BaudIdxForRate(baud.get<long>());
    const int parityIdx = IndexIn(parity.get<std::string>(), kParityNames, ParityCount);
    if (baudIdx < 0 || parityIdx < 0) return false;
    line->baudIdx = static_cast<BYTE>(baudIdx);
    line->parityIdx = static_cast<BYTE>(parityIdx);
    return true;
}

void RememberLine(const RadioLink& link, const LineSettings& line)
{
    const std::string file = CacheFile();
    if (file.empty()) return;
    const std::lock_guard<std::mutex> lock(g_cacheMutex);
    Json cache = ReadCache(file);
    const Json entry{{"baud", BaudRateForIdx(line.baudIdx)}, {"parity", ParityName(line.parityIdx)}};
    Json& slot = cache[CacheKey(link)];
    if (slot == entry) return;  // as it was: the file stays
    slot = entry;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    WholeFile out;
    std::string why;
    if (out.Open(file, &why)) out.Commit(JsonLine(cache), &why);
}

int SaveCommand(const Options& global)
{
    Options o = global;
    if (!o.args.empty() && o.args[0] == "--") o.args.erase(o.args.begin());  // the FILE may begin with '-'
    if (o.args.size() != 1) Usage("save takes one FILE");
    Report r(o);
    std::string why;
    // The file can be written before the radio is asked.
    WholeFile file;
    if (!file.Open(o.args[0], &why)) return r.Finish(ExitUsage, why);
    RadioLink link;
    Sequencer seq = CommandSequencer(o);
    if (const int code = FindRadio(o, &link, &seq, &why, true); code != ExitDone) return r.Finish(code, why);
    const TRadioParams& p = seq.params();
    Profile profile;
    profile.channel = static_cast<int>(p.Channel);
    if (p.AirRate < AirRateNameCount) profile.airRate = std::string(AirRateNames[p.AirRate]);
    profile.baud = static_cast<int>(BaudRateForIdx(link.baudIdx()));
    profile.parity = ParityName(link.parityIdx());
    profile.id = IdHexText(p.IdAsRead);
    AddLine(r, link);
    if (!file.Commit(ProfileJson(profile), &why)) return r.Finish(ExitRadioFailed, why);
    r.Add("saved", o.args[0]);
    return r.Finish(ExitDone);
}

int ApplyCommand(const Options& o)
{
    std::string file, portList;
    bool portListGiven = false;
    long jobs = 0;
    bool dry = false, yes = false;
    long idFrom = -1;  // --id-from: each port in order its own ID from this one
    for (CommandArgs args(o.args); args.Next();) {
        const std::string& a = args.Current();
        auto value = [&args] { return args.Value(); };
        if (args.Operand()) {
            if (!file.empty()) Usage("apply takes one FILE");
            file = a;
        } else if (a == "--ports") {
            portList = value();
            portListGiven = true;
        } else if (a == "--id-from") {
            const std::string v = value();
            BYTE id[2];
            if (!IdFromHexText(v, id)) Usage("--id-from takes four hex digits, the ID's two bytes (0042, 1A34), not " + v);
            idFrom = id[0] * 256L + id[1];
        }
        else if (a == "--jobs") jobs = NumberOption(a, value(), 1, 64);
        else if (a == "--dry-run") dry = true;
        else if (a == "--yes") yes = true;
        else if (!a.empty() && a[0] == '-' && a != "-") Usage("apply: unknown option " + a);
        else if (!file.empty()) Usage("apply takes one FILE");
        else file = a;
    }
    if (file.empty()) Usage("apply takes a profile FILE");
    Profile profile;
    std::string why;
    if (!ParseProfile(ReadProfileText(file), &profile, &why)) Usage(file + ": " + why);
    // The profile's values, checked as the write's options are.
    std::vector<std::string> args;
    if (profile.channel) args.insert(args.end(), {"--channel", std::to_string(*profile.channel)});
    if (profile.airRate) args.insert(args.end(), {"--air-rate", *profile.airRate});
    if (profile.baud) args.insert(args.end(), {"--baud", std::to_string(*profile.baud)});
    if (profile.parity) args.insert(args.end(), {"--parity", *profile.parity});
    if (profile.id) args.insert(args.end(), {"--id", *profile.id});
    WriteChanges changes = ParseWrite(args);
    changes.fromProfile = true;

    std::vector<std::string> ports;
    if (portList == "all") {
        const std::vector<std::string> present = SerialDevices();
        for (const std::string& name : ComNames(present))
            if (!ResolveComName(name, present).empty()) ports.push_back(name);
    } else if (portListGiven) {
        // Every entry names a port: an empty one is a slip, never the scan.
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = portList.find(',', from);
            const std::string p = portList.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            if (p.empty()) Usage("--ports has an empty entry: " + JsonQuote(portList));
            ports.push_back(p);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    } else {
        ports.push_back(o.port);  // the one --port names, or the scan's
    }
    if (ports.empty()) Usage("--ports names no port");
    if (idFrom >= 0 && profile.id) Usage("the profile gives an ID and --id-from gives each port one: one or the other");
    if (idFrom + static_cast<long>(ports.size()) - 1 > 0xFFFF) {
        BYTE last[2] = {0xFF, 0xFF};
        Usage("--id-from: " + std::to_string(ports.size()) + " ports from that ID go past " + IdHexText(last));
    }
    if (ports.size() > 1 && changes.ChangesLineOrId() && !dry && !yes)
        Usage("the profile changes the serial settings or the ID of " + std::to_string(ports.size()) +
              " radios: give --yes to do so");

    // Each port on its own thread, as many at a time as --jobs says.
    struct Result {
        int code = ExitDone;
        std::string out, err;
    };
    std::vector<Result> results(ports.size());
    std::atomic<std::size_t> next{0};
    // Each radio's result is printed as soon as that radio is done, so that
    // a run that is interrupted still shows what it did; an interrupt lets
    // the radios being written finish and starts no other.
    HoldInterrupts();
    std::mutex printing;
    auto worker = [&] {
        for (std::size_t i = next++; i < ports.size() && !g_interrupted; i = next++) {
            Options one = o;
            one.port = ports[i];
            Report r(one);
            // Each port its own ID, by its place in the list (not by when
            // its radio is done): a radio that fails leaves its ID unused.
            WriteChanges own = changes;
            if (idFrom >= 0) {
                const long id = idFrom + static_cast<long>(i);
                own.id = true;
                own.idBytes[0] = static_cast<BYTE>(id >> 8);
                own.idBytes[1] = static_cast<BYTE>(id & 0xFF);
            }
            results[i].code = Program(one, own, dry, r);
            r.Render(r.code(), r.error(), &results[i].out, &results[i].err);
            const std::lock_guard<std::mutex> lock(printing);
            std::fputs(results[i].out.c_str(), stdout);
            if (!o.json && !o.quiet && ports.size() > 1) std::fputs("\n", stdout);
            std::fputs(results[i].err.c_str(), stderr);
            std::fflush(stdout);
        }
    };
    const std::size_t threads = std::min<std::size_t>(jobs > 0 ? static_cast<std::size_t>(jobs) : ports.size(), ports.size());
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    int worst = ExitDone;
    for (const Result& r : results) worst = std::max(worst, r.code);
    if (g_interrupted) return InterruptedExit();
    return worst;
}

// ---- the data terminal's commands -----------------------------------------------



// The port for user data, at the settings given (9600 without parity). A
// command that runs until Ctrl-C is told of it through g_interrupted.
bool OpenDataLine(const Options& o, RadioLink* link, std::string* why, bool untilInterrupted = false)
{
    if (OpenPort(o, link, why) != ExitDone) return false;
    link->SetLine(static_cast<BYTE>(o.baudIdx >= 0 ? o.baudIdx : 3),
                  static_cast<BYTE>(o.parityIdx >= 0 ? o.parityIdx : 0));
    if (untilInterrupted) {
        HoldInterrupts();
    }
    return true;
}

// "2026-12-22T13:25:44.123Z": the time in UTC with milliseconds, for JSON.
std::string UtcStamp()
{
    const WallTime w = Now(true);
    const std::tm& t = w.fields;
    char text[96];  // room for any int the fields could hold
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, w.us / 1000);
    return text;
}

// What the monitor shows goes to stdout and, when asked, to the log too;
// with --json, stdout gets one object for each chunk that arrives instead,
// and the log keeps what is shown. A log that stops taking lines is told of
// once, in failed().
class MonitorOut {
public:
    MonitorOut(FILE* log, bool json) : log_(log), json_(json) {}
    void Chunk(const BYTE* bytes, DWORD n)
    {
        if (!json_) return;
        const Json chunk{{"time", UtcStamp()}, {"bytes", n}, {"hex", HexWords(bytes, static_cast<int>(n))}};
        std::fputs(JsonLine(chunk).c_str(), stdout);
        std::fflush(stdout);
    }
    void Put(const std::string& s)
    {
        if (!json_) {
            std::fwrite(s.data(), 1, s.size(), stdout);
            std::fflush(stdout);
        }
        if (log_ && error_ == 0 &&
            (std::fwrite(s.data(), 1, s.size(), log_) != s.size() || std::fflush(log_) != 0))
            error_ = errno ? errno : EIO;
    }
    // Closes the log; false when it, or a line before, failed.
    bool Close()
    {
        if (log_ && std::fclose(log_) != 0 && error_ == 0) error_ = errno ? errno : EIO;
        log_ = nullptr;
        return error_ == 0;
    }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

private:
    FILE* log_;
    bool json_;
    int error_ = 0;
};

int MonitorCommand(const Options& global)
{
    Options o = global;
    enum class Show { Text, Hex, HexDump } show = Show::Text;
    bool stamps = false;
    std::string logPath;
    long seconds = 0;
    for (CommandArgs args(o.args); args.Next();) {
        const std::string& a = args.Current();
        auto value = [&args] { return args.Value(); };
        if (a == "--hex") show = Show::Hex;
        else if (a == "--hexdump") show = Show::HexDump;
        else if (a == "--timestamps") stamps = true;
        else if (a == "--log") logPath = value();
        else if (a == "--seconds") seconds = NumberOption(a, value(), 1, 86400 * 365);
        else if (a == "--baud") o.baudIdx = BaudIndex(a, value());
        else if (a == "--parity") o.parityIdx = ParityIndex(a, value());
        else Usage("monitor: unknown option " + a);
    }
    FILE* log = nullptr;
    if (!logPath.empty() && !(log = std::fopen(logPath.c_str(), "a")))
        Usage("--log: cannot write " + logPath + ": " + std::strerror(errno));
    RadioLink link;
    std::string why;
    Report r(o);
    if (!OpenDataLine(o, &link, &why, true)) return r.Finish(ExitPort, why);

    MonitorOut out(log, o.json);
    long long received = 0;
    auto logError = [&] { return "--log: cannot write " + logPath + ": " + std::strerror(out.error()); };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool lineStart = true, crPending = false;
    Bytes pending;  // of a hex dump line
    auto flushDump = [&] {
        if (pending.empty()) return;
        out.Put((stamps ? Stamp() : "") + HexDumpLine(pending.data(), static_cast<int>(pending.size())) + "\n");
        pending.clear();
    };
    while (!g_interrupted && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
        BYTE buf[1024];
        DWORD got = 0;
        if (!link.Receive(buf, sizeof buf, 50, &got)) {
            flushDump();
            out.Close();
            return r.Finish(ExitPort, "the port " + link.port() + " is gone (device removed)");
        }
        if (out.failed()) break;
        if (got == 0) {
            flushDump();  // a pause ends a dump line
            continue;
        }
        received += got;
        out.Chunk(buf, got);
        switch (show) {
        case Show::HexDump:
            for (DWORD i = 0; i < got; ++i) {
                pending.push_back(buf[i]);
                if (pending.size() == 16) flushDump();
            }
            break;
        case Show::Hex: out.Put((stamps ? Stamp() : "") + BytesToHexText(buf, static_cast<int>(got)) + "\n"); break;
        case Show::Text: {
            const std::string text = UnifyLineEnds(std::string(buf, buf + got), &crPending);
            std::string shown;
            for (char c : text) {
                if (lineStart && stamps) shown += Stamp();
                shown += c;
                lineStart = c == '\n';
            }
            out.Put(shown);
            break;
        }
        }
    }
    flushDump();
    r.Add("port", link.port());
    r.Add("received", received);
    if (!out.Close()) return r.Finish(ExitRadioFailed, logError());
    return o.json ? r.Finish(ExitDone) : ExitDone;  // the lines shown are the report
}

// The bytes of hex text: pairs of hex digits, blanks and line breaks
// between pairs and nowhere else. False, with what is wrong, for anything
// else, and for no byte at all.
bool HexPairs(const std::string& text, Bytes* out, std::string* why)
{
    auto digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    out->clear();
    for (std::size_t i = 0; i < text.size();) {
        if (blank(text[i])) {
            ++i;
            continue;
        }
        if (!digit(text[i]) || i + 1 >= text.size() || !digit(text[i + 1])) {
            *why = "pairs of hex digits only, not " + JsonQuote(text.substr(i, 2)) + " at character " +
                   std::to_string(i + 1);
            return false;
        }
        out->push_back(static_cast<BYTE>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    if (out->empty()) return *why = "no byte given", false;
    return true;
}

int SendCommand(const Options& o)
{
    bool hex = false;
    std::string text, file;
    bool haveText = false;
    long repeat = 1, period = 1000;
    for (CommandArgs args(o.args); args.Next();) {
        const std::string& a = args.Current();
        auto value = [&args] { return args.Value(); };
        if (args.Operand()) {
            if (haveText) Usage("send takes one text");
            text = a;
            haveText = true;
        } else if (a == "--hex") hex = true;
        else if (a == "--file") file = value();
        else if (a == "--repeat") repeat = NumberOption(a, value(), 1, 1000000);
        else if (a == "--period") period = NumberOption(a, value(), 0, 86400000);
        else if (!a.empty() && a[0] == '-' && a != "-") Usage("send: unknown option " + a);
        else if (haveText) Usage("send takes one text");
        else {
            text = a;
            haveText = true;
        }
    }
    if (haveText == !file.empty()) Usage("send takes a text or --file FILE");
    if (!file.empty()) {
        // Held whole before anything is sent; no end ("-" on a stream
        // without one, /dev/zero) is refused, not grown into.
        constexpr std::size_t kSendMaxBytes = 64 * 1024 * 1024;
        bool whole = false;
        if (!ReadInput(file, kSendMaxBytes, &text, &whole)) Usage("--file: cannot read " + file);
        if (!whole) Usage("--file: " + file + " holds more than 64 MiB");
    }
    Bytes block(text.begin(), text.end());
    if (hex) {
        std::string why;
        if (!HexPairs(text, &block, &why)) Usage("--hex: " + why);
    }
    RadioLink link;
    std::string why;
    Report r(o);
    if (!OpenDataLine(o, &link, &why)) return r.Finish(ExitPort, why);
    long long total = 0;
    for (long k = 0; k < repeat; ++k) {
        if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(period));
        DWORD written = 0;
        const bool ok = link.Send(block.data(), static_cast<DWORD>(block.size()), &written);
        total += written;
        if (!ok) {
            r.Add("sent", static_cast<int>(total));
            if (link.Gone()) return r.Finish(ExitPort, "the port " + link.port() + " is gone (device removed)");
            if (written == block.size())
                return r.Finish(ExitRadioFailed, "the device took the bytes but has sent nothing for a second");
            return r.Finish(ExitRadioFailed, "only " + std::to_string(written) + " of " +
                                                 std::to_string(block.size()) + " bytes were sent");
        }
    }
    r.Add("port", link.port());
    r.Add("sent", static_cast<int>(total));
    return r.Finish(ExitDone);
}

int LinkTestCommand(const Options& o)
{
    std::string role, text = "radiodemo link test 0123456789";
    long seconds = 60, every = 0, period = 2000, minSuccess = 100;
    for (CommandArgs args(o.args); args.Next();) {
        const std::string& a = args.Current();
        auto value = [&args] { return args.Value(); };
        if (a == "--role") role = value();
        else if (a == "--seconds") seconds = NumberOption(a, value(), 1, 86400 * 365);
        else if (a == "--text") text = value();
        else if (a == "--every") every = NumberOption(a, value(), 1, 86400);
        else if (a == "--period") period = NumberOption(a, value(), 100, 3600000);
        else if (a == "--min-success") minSuccess = NumberOption(a, value(), 0, 100);
        else Usage("link-test: unknown option " + a);
    }
    if (role != "record" && role != "echo") Usage("link-test takes --role record or --role echo");
    if (text.empty()) Usage("--text is empty");
    RadioLink link;
    std::string why;
    Report r(o);
    if (!OpenDataLine(o, &link, &why, true)) return r.Finish(ExitPort, why);

    using Clock = std::chrono::steady_clock;
    constexpr auto kQuiet = std::chrono::milliseconds(350);  // the echo's pause, as the window's
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto nextReport = Clock::now() + std::chrono::seconds(every);
    EchoCounts counts;
    long long echoed = 0;  // bytes the echo station sent back
    // The counts as a line of their own; with code, the command's outcome too.
    auto print = [&](const char* event, int code = ExitDone, const std::string& error = {}) {
        Report line(o);
        line.Add("event", event);
        line.Add("sent", counts.sent);
        line.Add("matched", counts.matched);
        line.Add("rec_err", counts.recErr);
        line.Add("no_reply", counts.noReply);
        line.Add("longer", counts.longer);
        line.Add("shorter", counts.shorter);
        line.Add("success", counts.sent ? SuccessText(counts.matched, counts.sent) : "0.0000");
        return line.Finish(code, error);
    };
    // What comes within the wait, until the line has been quiet for the
    // echo's pause once something came.
    auto gather = [&](Clock::time_point until, std::string* got) {
        auto lastByte = Clock::time_point{};
        while (!g_interrupted && Clock::now() < until && (got->empty() || Clock::now() - lastByte < kQuiet)) {
            BYTE buf[1024];
            DWORD n = 0;
            if (!link.Receive(buf, sizeof buf, 20, &n)) return false;
            if (n > 0) {
                got->append(reinterpret_cast<const char*>(buf), n);
                lastByte = Clock::now();
            }
            if (o.json && every > 0 && Clock::now() >= nextReport) {
                print("progress");
                nextReport += std::chrono::seconds(every);
            }
        }
        return true;
    };
    const std::string gone = "the port " + link.port() + " is gone (device removed)";
    while (!g_interrupted && Clock::now() < end) {
        std::string got;
        if (role == "record") {
            DWORD written = 0;
            const auto sentAt = Clock::now();
            // The counts so far are the test's outcome, whatever ends it.
            if ((!link.Send(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), &written) &&
                 link.Gone()) ||
                !gather(sentAt + std::chrono::milliseconds(period), &got))
                return print("end", ExitPort, gone);
            BookEcho(text, got, &counts);
            std::this_thread::sleep_until(sentAt + std::chrono::milliseconds(period));
        } else {
            if (!gather(end, &got)) return r.Finish(ExitPort, gone);
            DWORD written = 0;
            if (!got.empty()) link.Send(reinterpret_cast<const BYTE*>(got.data()), static_cast<DWORD>(got.size()), &written);
            echoed += written;
        }
    }
    if (role != "record") {
        // The echo station's outcome: what it sent back.
        r.Add("event", "end");
        r.Add("echoed", echoed);
        return r.Finish(ExitDone);
    }
    if (counts.matched * 100LL < minSuccess * static_cast<long long>(counts.sent))
        return print("end", ExitRadioFailed,
                     std::to_string(counts.matched) + " of " + std::to_string(counts.sent) +
                         " sends matched, fewer than --min-success " + std::to_string(minSuccess) + "%");
    return print("end");
}

// ---- the production test ------------------------------------------------------


// A byte option given as hex ("1F", "0x1F") or decimal digits read as hex,
// within bounds.
int HexByteOption(const std::string& what, const std::string& v, int hi)
{
    std::string digits = v;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    char* end = nullptr;
    const long n = digits.empty() ? -1 : std::strtol(digits.c_str(), &end, 16);
    if (digits.empty() || *end != '\0' || n < 0 || n > hi) {
        char range[32];
        std::snprintf(range, sizeof range, "0x00 to 0x%02X", hi);
        Usage(what + " takes " + range + " in hex, not " + v);
    }
    return static_cast<int>(n);
}

// The production test's exchange: the frame, with its data bytes and a
// checksum; any reply of at most 20 bytes that comes back.
int TestExchangeOn(const Options& o, RadioLink* link, const BYTE (&stored)[10], int d0, int d1, Bytes* reply,
                   std::string* why)
{
    BYTE frame[10];
    PrepareTestFrame(stored, d0, d1, frame);
    // The window's wait for a test reply (WaitFactor x 50 ms) at most, the
    // reply taken as soon as it is complete.
    const int waitMs = std::max(o.replyTimeoutMs, link->line().waitFactor * 50);
    if (!link->Exchange(frame, frame[2] + 4u, 0, waitMs, reply)) {
        *why = "the port " + link->port() + " is gone (device removed)";
        return ExitPort;
    }
    if (reply->empty()) return *why = "no respond", ExitRadioFailed;
    if (reply->size() > TestReplyMax) return *why = "a reply of more than 20 bytes", ExitRadioFailed;
    return ExitDone;
}

int TestCommand(const Options& o)
{
    if (o.args.empty()) Usage("test takes transmitter, sensitivity, end, field-strength or power");
    const std::string what = o.args[0];
    int set = -1;
    for (std::size_t i = 1; i < o.args.size(); ++i) {
        if (o.args[i] == "--set" && i + 1 < o.args.size() && what == "power")
            set = static_cast<int>(NumberOption("--set", o.args[++i], 1, 8));
        else
            Usage("test " + what + ": unknown option " + o.args[i]);
    }
    const BYTE(*frame)[10] = nullptr;
    if (what == "transmitter" || what == "carrier") frame = &TransmitterTestFrame;
    else if (what == "sensitivity") frame = &SensitivityFrame;
    else if (what == "end") frame = &EndTestFrame;
    else if (what == "field-strength") frame = &FieldStrengthFrame;
    else if (what == "power") frame = set >= 0 ? &SetPowerFrame : &ReadPowerFrame;
    else Usage("test takes transmitter (or carrier), sensitivity, end, field-strength or power, not " + what);
    if (set > MaxPowerLevel) Usage("power may not exceed 10 mW");

    Report r(o);
    RadioLink link;
    std::string why;
    Sequencer seq = CommandSequencer(o);
    int code = FindRadio(o, &link, &seq, &why);
    Bytes reply;
    if (code == ExitDone) code = TestExchangeOn(o, &link, *frame, set, -1, &reply, &why);
    r.Add("port", link.port());
    if (code != ExitDone) return r.Finish(code, why);
    r.Add("reply", HexWords(reply.data(), static_cast<int>(reply.size())));
    if (reply.size() > 4) {
        if (what == "field-strength") {
            char level[8];
            std::snprintf(level, sizeof level, "-%03d", reply[4]);
            r.Add("field_strength", level);
        } else if (what == "power") {
            r.Add("power", reply[4]);
        }
    }
    return r.Finish(ExitDone);
}

// "0x1F": a register or its value, in hex as they are given.
std::string HexByteText(int b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b & 0xFF);
    return text;
}

int RegsCommand(const Options& o)
{
    if (o.args.empty()) Usage("regs takes dump, read R or write R V");
    const std::string what = o.args[0];
    int reg = -1, value = -1;
    if (what == "dump" && o.args.size() == 1) {
    } else if (what == "read" && o.args.size() == 2) {
        reg = HexByteOption("the register", o.args[1], 0xFF);
    } else if (what == "write" && o.args.size() == 3) {
        reg = HexByteOption("the register", o.args[1], 0xFF);
        value = HexByteOption("the value", o.args[2], 0xFF);
    } else {
        Usage("regs takes dump, read R or write R V");
    }
    Report r(o);
    RadioLink link;
    std::string why;
    Sequencer seq = CommandSequencer(o);
    int code = FindRadio(o, &link, &seq, &why);
    r.Add("port", link.port());
    if (code != ExitDone) return r.Finish(code, why);
    auto readRegister = [&](int i, BYTE* v) {
        Bytes reply;
        code = TestExchangeOn(o, &link, ReadRegisterFrame, i, -1, &reply, &why);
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
        for (int i = 0; i < RegisterCount; ++i)
            if (!readRegister(i, &image[i])) return r.Finish(code, why);
        r.Add("registers", HexWords(image, RegisterCount));
    } else if (what == "read") {
        BYTE v = 0;
        if (!readRegister(reg, &v)) return r.Finish(code, why);
        r.Add("register", HexByteText(reg));
        r.Add("value", HexByteText(v));
    } else {
        Bytes reply;
        code = TestExchangeOn(o, &link, WriteRegisterFrame, reg, value, &reply, &why);
        if (code != ExitDone) return r.Finish(code, why);
        r.Add("reply", HexWords(reply.data(), static_cast<int>(reply.size())));
    }
    return r.Finish(ExitDone);
}

}  // namespace

// Whether --json is among the options before the command, looked for before
// the options are read: a usage error among them is then JSON too.
bool JsonAsked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--json") return true;
        if (a == "--port" || a == "--baud" || a == "--parity" || a == "--reply-timeout") ++i;
        else if (a.empty() || a[0] != '-') return false;  // the command
    }
    return false;
}

int main(int argc, char** argv)
{
    g_json = JsonAsked(argc, argv);
    const Options o = Parse(argc, argv);
    const std::map<std::string, std::function<int(const Options&)>> commands = {
        {"ports", Ports},           {"detect", DetectCommand},   {"read", ReadCommand},
        {"write", WriteCommand},    {"monitor", MonitorCommand}, {"send", SendCommand},
        {"save", SaveCommand},      {"apply", ApplyCommand},     {"test", TestCommand},
        {"regs", RegsCommand},      {"link-test", LinkTestCommand}};
    const auto c = commands.find(o.command);
    if (c == commands.end()) Usage("unknown command " + o.command);
    for (const std::string& a : o.args)
        if (a == "--help" || a == "-h") CommandHelp(o.command);
    const bool takesArguments = o.command != "ports" && o.command != "detect" && o.command != "read";
    if (!takesArguments && !o.args.empty()) Usage(o.command + " takes no arguments");
    return c->second(o);
}
