/*
 * Turns the command line into one Options value, or ends the program with help, the version, a
 * completion script or a usage error. Parse binds each option to a field or a local, lets CLI11
 * fill them, answers the requests that run no command, and only then checks the program-wide
 * values through BaudIndex, ParityIndex and NumberOption. The commands' own values are passed on
 * as given. Usage and CommandHelp do not return, so code after a refusal can rely on the value it
 * tested. JsonAsked stands apart and scans the raw words.
 */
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

#include "Completion.h"
#include "Report.h"
#include "protocol/RadioTables.h"

// The position is the parity index, none 0, odd 1, even 2; ParityName and ParityIndex both rely on
// this order.
const char* const kParityNames[ParityCount] = {"none", "odd", "even"};

// An index of -1, which Options uses for a parity not given, also gives "?".
std::string ParityName(int parityIdx)
{
    return parityIdx >= 0 && parityIdx < ParityCount ? kParityNames[parityIdx] : "?";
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
    // One name for each index in order, so that a position found by IndexIn is the baud table's
    // index, which BaudIndex returns.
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
    // A lone "-" passes the digit search, which starts after the sign, and so has its own test.
    // Malformed text never reaches strtol, and the limit of 18 characters keeps the value within a
    // 64-bit long; where long is narrower, strtol stops at its limit.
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

// A parse error in the program's words: the option or argument it is about.
std::string ParseProblem(const CLI::ParseError& e, const CLI::App& app)
{
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // "The following argument was not expected: X" (or "arguments ... Z Y
        // X", the first one last).
        const std::size_t colon = what.find(": ");
        std::string extra = colon == std::string::npos ? what : what.substr(colon + 2);
        // Keeps the word after the last space, the first one the user typed: "Z Y X" gives "X".
        // Without a space the text stays whole.
        extra = extra.substr(extra.rfind(' ') == std::string::npos ? 0 : extra.rfind(' ') + 1);
        // With no command recognised, a stray word can only stand where the command belongs. rfind
        // with position 0 tests just the start of the word, here for a dash.
        if (app.get_subcommands().empty() && extra.rfind("-", 0) != 0) return "unknown command " + extra;
        const std::string command = app.get_subcommands().empty() ? "" : app.get_subcommands().front()->get_name() + ": ";
        if (extra.rfind("-", 0) == 0) return command + "unknown option " + extra;
        return command + "unexpected argument " + extra;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // "--port: 1 required TEXT missing"
        const std::size_t colon = what.find(':');
        // "--port: 1 required TEXT missing" becomes "--port needs a value"; other mismatches keep
        // CLI11's text.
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
    // Stores the value in an optional, so that an option given as empty can be told from one not
    // given and be refused. The target is kept as a pointer and must outlive the parse.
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
    app.add_option("--record", o.record.store);
    app.add_option("--station", o.record.station);
    app.add_option("--operator", o.record.operatorName);

    // One entry for each command, made as it is registered. CLI11 holds references to these bools,
    // which is sound because std::map does not move its elements when more are added; a vector or
    // an unordered rebuild into another container would not do.
    std::map<std::string, bool> commandHelp;
    auto command = [&](const char* name) {
        CLI::App* sub = app.add_subcommand(name);
        // Without CLI11's own help flag, -h is a plain bool and the parse goes on; the help is
        // given after it.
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
        // save takes only the file, verify adds the ports and jobs, and apply goes on to the
        // options for writing.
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
    link->add_option("--csv", o.linkTest.csv);
    // The default is "10s", so the value alone cannot show whether the user chose it; the callback
    // notes that as well.
    link->add_option_function<std::string>("--interval", [&o](const std::string& v) {
        o.linkTest.interval = v;
        o.linkTest.intervalGiven = true;
    });
    CLI::App* test = command("test");
    test->add_option("--set", o.service.set);
    test->add_flag("--repeat", o.service.repeat);
    text(test, "--period", &o.service.period);
    text(test, "--seconds", &o.service.seconds);
    test->add_flag("--csv", o.service.csv);
    test->add_option("WHAT", o.service.words);
    command("regs")->add_option("WORDS", o.service.words);
    CLI::App* history = command("history");
    history->add_option("--id", o.history.id);
    history->add_option("--radio", o.history.radio);
    history->add_option("--since", o.history.since);
    history->add_option("--until", o.history.until);
    history->add_option("--station", o.history.station);
    history->add_option("--port", o.history.port);
    history->add_flag("--failed", o.history.failed);
    history->add_flag("--csv", o.history.csv);
    std::optional<std::string> helpOf;
    text(command("help"), "COMMAND", &helpOf);
    std::optional<std::string> shell;
    text(command("completion"), "SHELL", &shell);
    // No command is allowed at this point, so that "radioctl --version" parses; a missing command
    // is refused further down.
    app.require_subcommand(0, 1);

    // "radioctl --port P -- read": a "--" where the command belongs ends the
    // program's options; it is put behind the command, where it ends the
    // command's.
    std::vector<std::string> words(argv + 1, argv + argc);
    // Options that take a value are skipped together with it, or the value would pass for the
    // command. In "--port P -- read" the loop steps over P, meets "--" and swaps it with "read",
    // giving "--port P read --". The form --port=P is a single word starting with a dash and needs
    // no skip.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-p" || w == "--port" || w == "-b" || w == "--baud" || w == "--parity" || w == "--reply-timeout" ||
            w == "--timeout" || w == "--record" || w == "--station" || w == "--operator") {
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
        // A help request already read when the parse failed goes before the error, the program's
        // help first and then a command's.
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
        // The keys of commandHelp are the registered commands, so it also serves as the list of
        // valid names; help and completion are left out as topics.
        if (!commandHelp.count(*helpOf) || *helpOf == "help" || *helpOf == "completion")
            Usage("help: no command " + *helpOf);
        CommandHelp(*helpOf);
    }
    if (o.command == "completion") {
        // With no shell given, value_or makes the test false, so *shell is read only when it holds
        // a value.
        if (shell.value_or("bash") != "bash") Usage("completion: only bash, not " + *shell);
        std::fputs(BashCompletion(app).c_str(), stdout);
        std::exit(ExitDone);
    }
    if (port) {
        // An empty o.port means the scan, so an empty name must be refused here and not stored.
        if (port->empty()) Usage("--port names no port");
        o.port = *port;
    }
    // Without the option the index stays -1, which marks the default settings.
    if (baud) o.baudIdx = BaudIndex("--baud", *baud);
    if (parity) o.parityIdx = ParityIndex("--parity", *parity);
    o.useCache = !noCache;
    if (replyTimeout) o.replyTimeoutMs = static_cast<int>(NumberOption("--reply-timeout", *replyTimeout, 1, 60000));
    // Whole seconds, from 1 up to 86400 * 365 = 31536000, a year.
    if (timeout) o.timeoutSeconds = static_cast<double>(NumberOption("--timeout", *timeout, 1, 86400 * 365));
    return o;
}

// Whether --json is among the options, looked for before the
// options are read: a usage error among them is then JSON too.
bool JsonAsked(int argc, char** argv)
{
    // Words after the command count too, since the program's options may stand there: "read
    // --json" gives true.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") return false;  // operands from here on
        if (a == "--json") return true;
    }
    return false;
}
