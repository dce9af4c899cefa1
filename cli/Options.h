// radioctl's command line, read with CLI11: the options of the whole program
// and of each command, given before or after the command, as --opt value,
// --opt=value or a short option; a refusal ends the program with exit 2 and
// says why. The same table gives the help and the bash completion.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/WriteCheck.h"
#include "serial/PortTables.h"

// radioctl's exit codes.
// ExitChanges: a dry run found changes to make (nothing was written).
enum Exit { ExitDone = 0, ExitRadioFailed = 1, ExitUsage = 2, ExitNoRadio = 3, ExitPort = 4, ExitChanges = 5 };

// "none", "odd", "even": the parities as options and reports name them.
extern const char* const kParityNames[ParityCount];
// A parity index's name; "?" beyond the table.
std::string ParityName(int parityIdx);

// What each command takes besides the options before it; strings as given,
// checked by the command (so that a refusal names the value), an option not
// given left empty (std::nullopt where an empty value is a value to refuse).
struct WriteOptions {
    std::optional<std::string> channel, airRate, baud, parity, id;
};
struct FileOptions {  // save, apply and verify
    std::string file;
    std::optional<std::string> ports;  // --ports LIST|all
    std::string jobs;
    bool dry = false, yes = false;
    std::string idFrom;
};
struct MonitorOptions {
    bool hex = false, hexdump = false, stamps = false;
    std::string log, seconds;
};
struct SendOptions {
    bool hex = false;
    std::optional<std::string> text, file;
    std::string repeat = "1", period = "1000";
};
struct LinkTestOptions {
    std::string role, text = "radiodemo link test 0123456789", seconds = "60", every, period = "2000",
                      minSuccess = "100";
    std::string csv;              // the series as it runs, to this file
    std::string interval = "10s";  // its intervals: N sends, or Ts seconds
    bool intervalGiven = false;
};
struct ServiceOptions {  // test WHAT [--set N], regs dump|read R|write R V
    std::vector<std::string> words;
    std::string set;
    // test field-strength --repeat [--period MS] [--seconds S] [--csv]
    bool repeat = false, csv = false;
    std::optional<std::string> period, seconds;
};

struct RecordOptions {  // the record every command that talks to a radio adds to
    std::string store;     // --record PATH|postgresql://...|off; empty: RADIODEMO_RECORD, else the default file
    std::string station;   // empty: the host name
    std::string operatorName;  // empty: the user
};
struct HistoryOptions {
    std::string id, radio, since, until, station, port;
    bool failed = false, csv = false;
};

struct Options {
    std::string port;  // empty: the scan of COM1 to COM8
    int baudIdx = -1;  // the settings tried first; -1: 9600 without parity
    int parityIdx = -1;
    bool json = false;
    bool quiet = false;
    bool trace = false;    // every frame out and in on stderr
    bool useCache = true;  // detect first at the settings last found on the port
    int replyTimeoutMs = 0;  // no reply window shorter than this; 0: the radio's own
    double timeoutSeconds = 0;  // the whole command's; 0: none
    std::string command;
    WriteOptions write;
    FileOptions file;
    MonitorOptions monitor;
    SendOptions send;
    LinkTestOptions linkTest;
    ServiceOptions service;
    RecordOptions record;
    HistoryOptions history;
};

Options Parse(int argc, char** argv);
// Whether --json is among the options before the command, looked for before
// the options are read: a usage error among them is then JSON too.
bool JsonAsked(int argc, char** argv);

// Ends the program: with a problem, as a usage error (exit 2); without, with
// the program's help.
[[noreturn]] void Usage(const std::string& problem);
// The help of one command, then exit 0.
[[noreturn]] void CommandHelp(const std::string& command);

// "a, b, c": the names, for a message.
std::string ListOf(const char* const* names, int count);
// The position of text in the names (letter case aside); -1 when it is none.
int IndexIn(const std::string& text, const char* const* names, int count);
// A number option of a command: whole, within bounds.
long NumberOption(const std::string& option, const std::string& v, long lo, long hi);
// A baud rate or parity option's table index.
int BaudIndex(const std::string& option, const std::string& text);
int ParityIndex(const std::string& option, const std::string& text);
