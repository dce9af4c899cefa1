// radioctl: the radio tool for scripts and production lines.
//
//   radioctl [--port COMn|DEVICE] [--baud B --parity none|odd|even] [--json] [--quiet]
//            [--reply-timeout MS] [--trace] [--no-cache] COMMAND ...
//
// Commands: ports, detect, read, write, save, apply, monitor, send,
// link-test, test, regs, history, station (Commands.h says where each is). Exit codes: 0 done;
// 1 the radio failed (no reply, a bad reply, a read-back that differs); 2
// usage or a value refused; 3 no radio found; 4 port error; 128 + the signal
// after Ctrl-C or SIGTERM.
#include <functional>
#include <map>
#include <string>

#include "Commands.h"
#include "Interrupts.h"
#include "Options.h"
#include "Record.h"
#include "Report.h"

int main(int argc, char** argv)
{
    g_json = JsonAsked(argc, argv);
    const Options o = Parse(argc, argv);
    const std::map<std::string, std::function<int(const Options&)>> commands = {
        {"ports", Ports},           {"detect", DetectCommand},   {"read", ReadCommand},
        {"write", WriteCommand},    {"verify", VerifyCommand},   {"monitor", MonitorCommand},
        {"send", SendDataCommand},  {"save", SaveCommand},       {"apply", ApplyCommand},
        {"test", TestCommand},      {"regs", RegsCommand},       {"link-test", LinkTestCommand},
        {"history", HistoryCommand},  {"station", StationCommand}};
    const auto c = commands.find(o.command);
    if (c == commands.end()) Usage("unknown command " + o.command);
    // The record opens before any port does: a record that cannot be kept
    // is said while no radio has been touched.
    if (RecordsCommand(o) || o.command == "history") {
        std::string why;
        if (const int code = OpenRecord(o, argc, argv, &why); code != ExitDone) {
            Report r(o);
            r.Aside();
            return r.Finish(code, why);
        }
    }
    HoldInterrupts();
    InterruptAfter(o.timeoutSeconds);
    return c->second(o);
}
