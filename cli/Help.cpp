// radioctl's help: the program's, and each command's.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "Options.h"
#include "Report.h"

// Prints usage text and ends the process with an exit code, so control never comes back to the
// caller. One function serves two ends: given a problem, it reports that and exits as a usage
// error; given an empty string, it prints the program's help and exits as done. The other looks a
// command up in a table of texts built on its first use, prints what it finds and exits as done.
// The two keep separate texts and share no strings, so a changed option has to be edited in both
// places. Both rely on the exit codes and on the shared printing routine for their output.
[[noreturn]] void Usage(const std::string& problem)
{
    // An empty problem is the sign that help was asked for: Usage("") skips this block and prints
    // the long text below, while Usage("no such option") prints one report and leaves with
    // ExitUsage, without the long text. g_json is read at this moment, so a problem found before
    // that flag is set comes out as plain text on stderr. In the plain form the problem is an
    // argument to %s and not part of the format, so a percent sign in what the user typed is
    // printed as it stands.
    if (!problem.empty()) {
        // As every report: with --json on stdout alone.
        if (g_json)
            std::fputs(JsonLine(Json{{"ok", false}, {"error", problem}, {"exit", ExitUsage}}).c_str(), stdout);
        else
            std::fprintf(stderr, "radioctl: %s (radioctl --help tells more)\n", problem.c_str());
        // std::exit flushes stdout, so the JSON line put there with fputs is not lost when stdout
        // is a pipe. It does not unwind the stack, though: destructors of the callers' local
        // objects do not run. A WholeFile open in a caller, for example, would leave its temporary
        // file behind, so problems with the arguments are best raised before such objects are
        // opened.
        std::exit(ExitUsage);
    }
    // The pieces are adjacent literals that the compiler joins into one argument, so each line of
    // help needs its own \n; one left out runs two lines together on the screen. The exit codes at
    // the end are written by hand and not taken from the Exit constants, so a change to those has
    // to be made here as well. A new command belongs in this list and in the table in CommandHelp.
    PrintText("help",
                 "usage: radioctl [OPTIONS] COMMAND [ARGUMENTS] [OPTIONS]\n"
                 "  -p, --port COMn|DEVICE  the port (default: the first free of COM1 to COM8)\n"
                 "  -b, --baud B, --parity none|odd|even   the settings tried first\n"
                 "  --json        one JSON object a line on stdout\n"
                 "  -q, --quiet   nothing on stdout but failures\n"
                 "  -v, --trace   every frame out and every byte in (dropped ones marked), on stderr\n"
                 "  --no-cache    detect without first trying the settings last found on the port\n"
                 "  --reply-timeout MS   no reply window shorter than MS\n"
                 "  --timeout S   end the command after S seconds, as Ctrl-C would (exit 124)\n"
                 "  --record PATH|postgresql://USER@HOST/DB|off   where the record goes\n"
                 "  --station NAME, --operator NAME   who the record names\n"
                 "  -V, --version, -h, --help\n"
                 "The options may stand before or after the command, as --opt value or --opt=value.\n"
                 "commands:\n"
                 "  ports    COM1 to COM9 (and above, where present), the device each reaches, free or\n"
                 "           held, and the adapter: its stable names, vendor, product, serial number\n"
                 "  detect [--ports LIST|all]   finds the radio: port, serial settings, model, version\n"
                 "  read [--ports LIST|all]     model and version, channel, air rate, serial settings, ID\n"
                 "  write [--channel 1..12] [--air-rate R] [--baud B] [--parity P] [--id HHHH]\n"
                 "           changes what is given, follows new serial settings, reads back\n"
                 "  verify FILE [--ports LIST|all]   whether the radio holds the profile (exit 1 if not)\n"
                 "  save FILE   the radio's values as a profile (JSON: channel, air_rate, baud,\n"
                 "              parity, id)\n"
                 "  apply FILE [--ports LIST|all] [--jobs N] [--dry-run] [--yes] [--id-from DDDD]\n"
                 "              programs every port's radio with the profile, side by side;\n"
                 "              --id-from gives the ports in order the IDs DDDD, DDDD+1, ...\n"
                 "  monitor [--hex | --hexdump] [--timestamps] [--log FILE] [--seconds S]\n"
                 "              what arrives, until S seconds have passed or Ctrl-C\n"
                 "  send [--hex] TEXT | --file FILE [--repeat N --period MS]\n"
                 "  link-test --role record|echo [--seconds S] [--text T] [--period MS] [--every S]\n"
                 "            [--min-success PERCENT] [--csv FILE [--interval N|Ts]]\n"
                 "              the window's link error test; the recording station counts, and\n"
                 "              fails below PERCENT of sends matched (100: every send); --csv\n"
                 "              writes its series as it runs, an interval a line\n"
                 "  test transmitter|carrier|sensitivity|end|field-strength|power [--set 1..8]\n"
                 "  test field-strength --repeat [--period MS] [--seconds S] [--csv]\n"
                 "              the field strength again and again, a line each reading\n"
                 "  regs dump | read R | write R V   (R 0x00..0xFF, V 0x00..0xFF, in hex;\n"
                 "              dump reads 0x00..0x20)\n"
                 "  history [--json|--csv] [--id ID] [--radio ID] [--since T] [--until T]\n"
                 "          [--station S] [--port P] [--failed]   the record's entries\n"
                 "  help COMMAND   that command's help\n"
                 "  completion bash   the bash completion script\n"
                 "exit codes: 0 done, 1 the radio failed (or does not hold the profile), 2 usage or\n"
                 "            a value refused, 3 no radio found, 4 port error, 5 a dry run found\n"
                 "            changes, 124 --timeout, 129/130/143 SIGHUP/Ctrl-C/SIGTERM\n");
    // Help that was asked for counts as success, unlike the problem above. The function is
    // declared [[noreturn]], so this path too must end in a call that does not return; running off
    // the end would be undefined behaviour.
    std::exit(ExitDone);
}

// The usage line of one command, from the program's.
[[noreturn]] void CommandHelp(const std::string& command)
{
    // Built once, at the first call, and not changed afterwards. The keys are std::string, so the
    // lookup compares the characters and not pointers. The values are bare pointers to string
    // literals, which live as long as the program; a pointer into a temporary string would dangle
    // here. The order of the entries does not matter, as the map sorts by key, but of two entries
    // with the same key the map keeps the first and drops the second without a word.
    static const std::map<std::string, const char*> help = {
        {"ports", "radioctl ports\n  COM1 to COM9 (and above, where present), the device each reaches, and\n"
                  "  whether it is free, held, not permitted or absent, found without changing\n"
                  "  the port; then the adapter's vendor:product IDs, maker, product, serial\n"
                  "  number and its stable names (/dev/serial/by-id/..., by-path).\n"},
        {"detect", "radioctl [--port P] [--baud B --parity P] [--no-cache] detect [--ports LIST|all] [--jobs N]\n"
                   "  Probes from the settings given (9600 none by default) as the window does;\n"
                   "  without --baud and --parity, the settings last found on the port first.\n"
                   "  With --ports, on every port of the list side by side.\n"},
        {"read", "radioctl [--port P] [--baud B --parity P] read [--ports LIST|all] [--jobs N]\n"
                 "  Model, version, channel, air rate, serial settings and ID.\n"},
        {"verify", "radioctl verify FILE [--ports LIST|all] [--jobs N]\n"
                   "  Reads the radio and compares it with the profile: exit 0 when it holds every\n"
                   "  value the profile gives, 1 with each difference (have, want) otherwise.\n"},
        {"help", "radioctl help COMMAND\n"},
        {"history", "radioctl history [--json|--csv] [--id ID] [--radio ID] [--since T] [--until T]\n"
                    "                 [--station S] [--port P] [--failed]\n"
                    "  The record's entries, oldest first: a table, JSON lines or CSV. --radio ID\n"
                    "  tells one radio's story. T: 2024-05-01 or 2024-05-01T12:30[:15][Z|+02:00].\n"},
        {"completion", "radioctl completion bash\n  The bash completion script, for\n"
                       "  /usr/share/bash-completion/completions/radioctl.\n"},
        {"write", "radioctl write [--channel 1..12] [--air-rate R] [--baud B] [--parity none|odd|even]\n"
                  "               [--id HHHH]\n  Reads first, changes only what is given, follows new serial "
                  "settings,\n  reads back. Air rates: 1200 2400 4800 9600 19200 38400 76800 100KBPS 120KBPS.\n"},
        {"save", "radioctl save FILE\n  The radio's values as a profile: {\"channel\": 5, \"air_rate\": \"9600\", "
                 "\"baud\": 19200,\n  \"parity\": \"even\", \"id\": \"1234\"}\n"},
        {"apply", "radioctl apply FILE [--ports LIST|all] [--jobs N] [--dry-run] [--yes] [--id-from DDDD]\n"
                  "  Programs every listed port's radio with the profile (any subset of its keys),\n"
                  "  side by side. --yes is needed to change the serial settings or ID of several.\n"
                  "  --dry-run says what would change ({\"channel\": {\"have\": 5, \"want\": 9}}) and\n"
                  "  exits 5 when anything would.\n"
                  "  --id-from gives each port in the list's order its own ID: DDDD, DDDD+1, ...\n"
                  "  (four decimal digits, as the window shows IDs: 0108, 0109, 0110); with a\n"
                  "  record, from the line's sequence there, after the last ID its stations gave.\n"},
        {"monitor", "radioctl monitor [--baud B --parity P] [--hex | --hexdump] [--timestamps] [--log FILE]\n"
                    "                 [--seconds S]\n  What arrives, until S seconds have passed or Ctrl-C\n"
                    "  (then exit 130).\n"},
        {"send", "radioctl send [--hex] TEXT | --file FILE [--repeat N --period MS]\n"},
        {"link-test", "radioctl link-test --role record|echo [--seconds S] [--text T] [--period MS] [--every S]\n"
                      "                  [--min-success PERCENT] [--csv FILE [--interval N|Ts]]\n"
                      "  The link error test: the recording station sends the text every period and\n"
                      "  counts the echoes; the echo station sends back what it gets. The recording\n"
                      "  station ends 1 when fewer than PERCENT of its sends matched (100 by default).\n"
                      "  --csv FILE: the series as it runs, a line each interval as it closes (N sends,\n"
                      "  or T seconds as 10s, the default), the last, partial one at the end:\n"
                      "  start,end,sent,matched,rec_err,no_reply,longer,shorter,success_percent\n"
                      "  in local time with the UTC offset.\n"},
        {"test", "radioctl test transmitter|carrier|sensitivity|end|field-strength|power [--set 1..8]\n"
                 "radioctl test field-strength --repeat [--period MS] [--seconds S] [--csv]\n"
                 "  --repeat reads the field strength every MS (500 by default) until S seconds\n"
                 "  have passed or Ctrl-C: a line each reading, with a bar of one # per dB above\n"
                 "  -120 dBm; with --json an object each, with --csv time,field_strength,error.\n"
                 "  A reading without an answer is a line that says so; the end comes only with\n"
                 "  the time, a signal or the port gone (exit 1 when no reading was answered).\n"},
        {"regs", "radioctl regs dump | read R | write R V\n  R 0x00..0xFF and V 0x00..0xFF in hex (1F, 0x1F); dump reads 0x00..0x20.\n"},
    };
    // The match is exact and minds case: "link-test" is found, while "link" or "Link-Test" gives
    // end(). The map is const, so operator[], which would add a missing key, cannot be used on it.
    const auto h = help.find(command);
    // end() must not be dereferenced, so it is tested before h->second is read. A name without an
    // entry gives an empty text and, on the next line, still ExitDone; a caller that wants an
    // unknown command reported has to check the name first, and can pass the problem to Usage.
    PrintText("help", h != help.end() ? h->second : "");
    std::exit(ExitDone);
}

