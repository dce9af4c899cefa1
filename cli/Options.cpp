#include "Options.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#ifndef _WIN32
#include <strings.h>
#endif

#include "Report.h"

const char* const kParityNames[ParityCount] = {"none", "odd", "even"};

std::string ParityName(int parityIdx)
{
    return parityIdx >= 0 && parityIdx < ParityCount ? kParityNames[parityIdx] : "?";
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

namespace {

std::vector<const char*> BaudNames()
{
    std::vector<const char*> names;
    for (int i = 0; i < SerialBaudCount; ++i) names.push_back(BaudTextForIdx(static_cast<BYTE>(i)));
    return names;
}

}  // namespace

// The position of text in the names (letter case aside); -1 when it is none.
int IndexIn(const std::string& text, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i)
        if (strcasecmp(text.c_str(), names[i]) == 0) return i;
    return -1;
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
