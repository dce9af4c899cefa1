#include "Options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <CLI/CLI.hpp>

#ifndef _WIN32
#include <strings.h>
#endif

#include "Report.h"
#include "protocol/RadioTables.h"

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
        if (text.size() == std::strlen(names[i]) && strcasecmp(text.c_str(), names[i]) == 0) return i;
    return -1;
}

// A number option of a command: whole, within bounds.
long NumberOption(const std::string& option, const std::string& v, long lo, long hi)
{
    // Digits only: strtol would take " 7" and "+7" as 7.
    const bool digits = !v.empty() && v.size() <= 18 &&
                        v.find_first_not_of("0123456789", v[0] == '-' ? 1 : 0) == std::string::npos && v != "-";
    const long n = digits ? std::strtol(v.c_str(), nullptr, 10) : 0;
    if (!digits || n < lo || n > hi)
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

namespace {

// The values an option takes, for the completion; empty: anything.
std::vector<std::string> CompletionValues(const std::string& option)
{
    std::vector<std::string> values;
    if (option == "--channel")
        for (int c = 1; c <= ChannelCount; ++c) values.push_back(std::to_string(c));
    else if (option == "--baud")
        for (int i = 0; i < SerialBaudCount; ++i) values.push_back(BaudTextForIdx(static_cast<BYTE>(i)));
    else if (option == "--parity")
        values.assign(kParityNames, kParityNames + ParityCount);
    else if (option == "--air-rate")
        values.assign(AirRateNames, AirRateNames + AirRateNameCount);
    else if (option == "--role")
        values = {"record", "echo"};
    return values;
}

// The bash completion script, from the same table the command line is read
// with: the commands, each one's options and the program's, and the values
// of the options that take one of a list; ports for --port and --ports.
std::string BashCompletion(const CLI::App& app)
{
    auto names = [](const CLI::Option* opt) {
        std::vector<std::string> all;
        for (const std::string& l : opt->get_lnames()) all.push_back("--" + l);
        for (const std::string& s : opt->get_snames()) all.push_back("-" + s);
        return all;
    };
    auto join = [](const std::vector<std::string>& words) {
        std::string s;
        for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
        return s;
    };
    std::vector<std::string> globalOptions, valueOptions, commands;
    std::string valueCases, commandCases;
    std::map<std::string, std::vector<std::string>> valuesOf;
    auto noteValues = [&](const CLI::Option* opt) {
        if (opt->get_expected_min() == 0) return;
        for (const std::string& n : names(opt)) {
            if (std::find(valueOptions.begin(), valueOptions.end(), n) == valueOptions.end()) valueOptions.push_back(n);
            const std::vector<std::string> v = CompletionValues("--" + opt->get_lnames().front());
            if (!v.empty()) valuesOf[n] = v;
        }
    };
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->get_lnames().empty()) continue;  // a positional
        for (const std::string& n : names(opt)) globalOptions.push_back(n);
        noteValues(opt);
    }
    for (const CLI::App* sub : app.get_subcommands({})) {
        commands.push_back(sub->get_name());
        std::vector<std::string> own;
        for (const CLI::Option* opt : sub->get_options()) {
            if (opt->get_lnames().empty()) continue;
            for (const std::string& n : names(opt)) own.push_back(n);
            noteValues(opt);
        }
        commandCases += "    " + sub->get_name() + ") options=\"" + join(own) + "\" ;;\n";
    }
    for (const auto& [option, values] : valuesOf)
        valueCases += "    " + option + ") COMPREPLY=($(compgen -W \"" + join(values) + "\" -- \"$cur\")); return ;;\n";
    return "# bash completion for radioctl: its commands, their options, the values\n"
           "# of those that take one of a list, and the ports. Made by `radioctl\n"
           "# completion bash` from the table radioctl reads its command line with.\n"
           "_radioctl_ports()\n{\n"
           "    local ports=\"COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9\" dev\n"
           "    for dev in /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/* /dev/serial/by-path/*; do\n"
           "        [ -e \"$dev\" ] && ports=\"$ports $dev\"\n"
           "    done\n"
           "    printf '%s\\n' $ports\n}\n\n"
           "_radioctl()\n{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local command=\"\" i word\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        word=${COMP_WORDS[i]}\n"
           "        case $word in\n"
           "        " + [&] {
               std::string alternatives;
               for (const std::string& v : valueOptions) alternatives += (alternatives.empty() ? "" : "|") + v;
               return alternatives;
           }() + ") ((i++)) ;;\n"
           "        -*) ;;\n"
           "        *) [ -z \"$command\" ] && command=$word ;;\n"
           "        esac\n"
           "    done\n"
           "    case $prev in\n"
           "    --port|-p) COMPREPLY=($(compgen -W \"$(_radioctl_ports)\" -- \"$cur\") $(compgen -f -- \"$cur\")); return ;;\n"
           "    --ports) COMPREPLY=($(compgen -W \"all $(_radioctl_ports)\" -- \"$cur\")); return ;;\n"
           "    --log|--file) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n" +
           valueCases +
           "    esac\n"
           "    local options=\"\"\n"
           "    case $command in\n"
           "    \"\") options=\"" + join(commands) + "\" ;;\n" +
           commandCases +
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        options=\"$options " + join(globalOptions) + "\"\n"
           "    else\n"
           "        case $command in\n"
           "        save|apply|verify) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
           "        test) options=\"transmitter carrier sensitivity end field-strength power\" ;;\n"
           "        regs) options=\"dump read write\" ;;\n"
           "        help) options=\"" + join(commands) + "\" ;;\n"
           "        \"\") ;;\n"
           "        *) options=\"\" ;;\n"
           "        esac\n"
           "    fi\n"
           "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "}\n"
           "complete -F _radioctl radioctl\n";
}

// A parse error in the program's words: the option or argument it is about.
std::string ParseProblem(const CLI::ParseError& e, const CLI::App& app)
{
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // "The following argument was not expected: X" (or "arguments ... Z Y
        // X", the first one last).
        const std::size_t colon = what.find(": ");
        std::string extra = colon == std::string::npos ? what : what.substr(colon + 2);
        extra = extra.substr(extra.rfind(' ') == std::string::npos ? 0 : extra.rfind(' ') + 1);
        if (app.get_subcommands().empty() && extra.rfind("-", 0) != 0) return "unknown command " + extra;
        const std::string command = app.get_subcommands().empty() ? "" : app.get_subcommands().front()->get_name() + ": ";
        if (extra.rfind("-", 0) == 0) return command + "unknown option " + extra;
        return command + "unexpected argument " + extra;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // "--port: 1 required TEXT missing"
        const std::size_t colon = what.find(':');
        if (colon != std::string::npos && what.find("missing") != std::string::npos)
            return what.substr(0, colon) + " needs a value";
    }
    return what;
}

}  // namespace

Options Parse(int argc, char** argv)
{
    Options o;
    CLI::App app("radioctl: the radio data modem from scripts and production lines", "radioctl");
    app.set_help_flag();  // the help texts are radioctl's own (Usage, CommandHelp)
    app.allow_windows_style_options(false);
    bool help = false, version = false, noCache = false;
    std::optional<std::string> port, baud, parity, replyTimeout, timeout;
    auto text = [](CLI::App* a, const std::string& names, std::optional<std::string>* into) {
        return a->add_option_function<std::string>(names, [into](const std::string& v) { *into = v; });
    };
    app.add_flag("-h,--help", help);
    app.add_flag("-V,--version", version);
    text(&app, "-p,--port", &port);
    text(&app, "-b,--baud", &baud);
    text(&app, "--parity", &parity);
    app.add_flag("--json", o.json);
    app.add_flag("-q,--quiet", o.quiet);
    app.add_flag("-v,--trace", o.trace);
    app.add_flag("--no-cache", noCache);
    text(&app, "--reply-timeout", &replyTimeout);
    text(&app, "--timeout", &timeout);

    std::map<std::string, bool> commandHelp;
    auto command = [&](const char* name) {
        CLI::App* sub = app.add_subcommand(name);
        sub->set_help_flag();
        sub->fallthrough();  // the program's options after the command too
        sub->add_flag("-h,--help", commandHelp[name]);
        return sub;
    };
    command("ports");
    for (const char* name : {"detect", "read"}) {
        CLI::App* sub = command(name);
        text(sub, "--ports", &o.file.ports);
        sub->add_option("--jobs", o.file.jobs);
    }
    CLI::App* write = command("write");
    text(write, "--channel", &o.write.channel);
    text(write, "--air-rate", &o.write.airRate);
    text(write, "--baud", &o.write.baud);  // the radio's new serial settings, not the ones tried first
    text(write, "--parity", &o.write.parity);
    text(write, "--id", &o.write.id);
    for (const char* name : {"save", "apply", "verify"}) {
        CLI::App* sub = command(name);
        sub->add_option("FILE", o.file.file);
        if (std::string(name) == "save") continue;
        text(sub, "--ports", &o.file.ports);
        sub->add_option("--jobs", o.file.jobs);
        if (std::string(name) == "verify") continue;
        sub->add_flag("--dry-run", o.file.dry);
        sub->add_flag("-y,--yes", o.file.yes);
        sub->add_option("--id-from", o.file.idFrom);
    }
    CLI::App* monitor = command("monitor");
    monitor->add_flag("--hex", o.monitor.hex);
    monitor->add_flag("--hexdump", o.monitor.hexdump);
    monitor->add_flag("--timestamps", o.monitor.stamps);
    monitor->add_option("--log", o.monitor.log);
    monitor->add_option("--seconds", o.monitor.seconds);
    CLI::App* send = command("send");
    send->add_flag("--hex", o.send.hex);
    text(send, "--file", &o.send.file);
    send->add_option("--repeat", o.send.repeat);
    send->add_option("--period", o.send.period);
    text(send, "TEXT", &o.send.text);
    CLI::App* link = command("link-test");
    link->add_option("--role", o.linkTest.role);
    link->add_option("--seconds", o.linkTest.seconds);
    link->add_option("--text", o.linkTest.text);
    link->add_option("--period", o.linkTest.period);
    link->add_option("--every", o.linkTest.every);
    link->add_option("--min-success", o.linkTest.minSuccess);
    CLI::App* test = command("test");
    test->add_option("--set", o.service.set);
    test->add_option("WHAT", o.service.words);
    command("regs")->add_option("WORDS", o.service.words);
    std::optional<std::string> helpOf;
    text(command("help"), "COMMAND", &helpOf);
    std::optional<std::string> shell;
    text(command("completion"), "SHELL", &shell);
    app.require_subcommand(0, 1);

    // "radioctl --port P -- read": a "--" where the command belongs ends the
    // program's options; it is put behind the command, where it ends the
    // command's.
    std::vector<std::string> words(argv + 1, argv + argc);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-p" || w == "--port" || w == "-b" || w == "--baud" || w == "--parity" || w == "--reply-timeout" ||
            w == "--timeout") {
            ++i;
        } else if (w == "--") {
            if (i + 1 < words.size()) std::swap(words[i], words[i + 1]);
            break;
        } else if (w.empty() || w[0] != '-') {
            break;  // the command
        }
    }
    std::reverse(words.begin(), words.end());  // CLI11 takes them last first
    try {
        app.parse(words);
    } catch (const CLI::ParseError& e) {
        if (help) Usage({});
        for (const auto& [name, asked] : commandHelp)
            if (asked) CommandHelp(name);
        Usage(ParseProblem(e, app));
    }
    if (help) Usage({});
    if (version) {
        if (g_json)
            std::fputs(JsonLine(Json{{"version", RADIODEMO_VERSION}, {"ok", true}}).c_str(), stdout);
        else
            std::printf("radioctl %s\n", RADIODEMO_VERSION);
        std::exit(ExitDone);
    }
    if (app.get_subcommands().empty()) Usage("no command given");
    o.command = app.get_subcommands().front()->get_name();
    if (commandHelp[o.command]) CommandHelp(o.command);
    if (o.command == "help") {
        if (!helpOf) Usage({});
        if (!commandHelp.count(*helpOf) || *helpOf == "help" || *helpOf == "completion")
            Usage("help: no command " + *helpOf);
        CommandHelp(*helpOf);
    }
    if (o.command == "completion") {
        if (shell.value_or("bash") != "bash") Usage("completion: only bash, not " + *shell);
        std::fputs(BashCompletion(app).c_str(), stdout);
        std::exit(ExitDone);
    }
    if (port) {
        if (port->empty()) Usage("--port names no port");
        o.port = *port;
    }
    if (baud) o.baudIdx = BaudIndex("--baud", *baud);
    if (parity) o.parityIdx = ParityIndex("--parity", *parity);
    o.useCache = !noCache;
    if (replyTimeout) o.replyTimeoutMs = static_cast<int>(NumberOption("--reply-timeout", *replyTimeout, 1, 60000));
    if (timeout) o.timeoutSeconds = static_cast<double>(NumberOption("--timeout", *timeout, 1, 86400 * 365));
    return o;
}

// Whether --json is among the options, looked for before the
// options are read: a usage error among them is then JSON too.
bool JsonAsked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") return false;  // operands from here on
        if (a == "--json") return true;
    }
    return false;
}
