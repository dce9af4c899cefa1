// radioctl's options: those before the command, read into Options, and the
// helpers with which each command reads its own; a refusal ends the program
// with exit 2 and says why.
#pragma once

#include <string>
#include <vector>

#include "protocol/WriteCheck.h"
#include "serial/PortTables.h"

// radioctl's exit codes.
enum Exit { ExitDone = 0, ExitRadioFailed = 1, ExitUsage = 2, ExitNoRadio = 3, ExitPort = 4 };

// "none", "odd", "even": the parities as options and reports name them.
extern const char* const kParityNames[ParityCount];
// A parity index's name; "?" beyond the table.
std::string ParityName(int parityIdx);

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
