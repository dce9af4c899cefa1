// The bash completion script, written from the table radioctl reads its
// command line with.
#include "Completion.h"

#include <algorithm>
#include <map>
#include <vector>

#include "Options.h"
#include "protocol/RadioTables.h"

namespace {

// The values an option takes, for the completion; empty: anything.
std::vector<std::string> CompletionValues(const std::string& option)
{
    // The match is on the long name with its dashes, so a caller holding a short name must pass
    // the option's long one.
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
    else if (option == "--interval")
        values = {"10s", "60s", "300s", "10", "100"};  // seconds, or sends
    return values;
}

}  // namespace

// Works in passes whose order matters: the program's options are gathered first, because each
// command's list is filled up from them, and the script's text is put together last, when both
// passes have noted their value-taking options.
std::string BashCompletion(const CLI::App& app)
{
    // CLI11 keeps names without their dashes; they are put back here, long names first.
    auto names = [](const CLI::Option* opt) {
        std::vector<std::string> all;
        for (const std::string& l : opt->get_lnames()) all.push_back("--" + l);
        for (const std::string& s : opt->get_snames()) all.push_back("-" + s);
        return all;
    };
    // The result lands between double quotes in the script, where compgen -W splits it at blanks,
    // so a word must hold none.
    auto join = [](const std::vector<std::string>& words) {
        std::string s;
        for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
        return s;
    };
    std::vector<std::string> globalOptions, valueOptions, commands;
    std::string valueCases, commandCases;  // commandCases: each command's options
    // Keyed by spelling, so an option's long and short names each get an entry; the map's sorted
    // order keeps the generated lines in a stable order.
    std::map<std::string, std::vector<std::string>> valuesOf;
    auto noteValues = [&](const CLI::Option* opt) {
        // A flag has no value word after it. Listed here, it would make the script step over the
        // next word, which may be the command.
        if (opt->get_expected_min() == 0) return;
        for (const std::string& n : names(opt)) {
            // Several commands can have an option of the same name; it enters the script's pattern
            // once.
            if (std::find(valueOptions.begin(), valueOptions.end(), n) == valueOptions.end()) valueOptions.push_back(n);
            // front() needs a long name to exist; both loops below skip options without one before
            // they call this.
            const std::vector<std::string> v = CompletionValues("--" + opt->get_lnames().front());
            if (!v.empty()) valuesOf[n] = v;
        }
    };
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->get_lnames().empty()) continue;  // a positional
        for (const std::string& n : names(opt)) globalOptions.push_back(n);
        noteValues(opt);
    }
    // The empty filter makes CLI11 return the subcommands it was set up with; without an argument
    // it would return only those parsed from a command line.
    for (const CLI::App* sub : app.get_subcommands({})) {
        commands.push_back(sub->get_name());
        std::vector<std::string> own;
        for (const CLI::Option* opt : sub->get_options()) {
            if (opt->get_lnames().empty()) continue;
            for (const std::string& n : names(opt)) own.push_back(n);
            noteValues(opt);
        }
        // The program's options are taken after the command too.
        for (const std::string& g : globalOptions)
            if (std::find(own.begin(), own.end(), g) == own.end()) own.push_back(g);
        // A command x with its own --a, in a program with --b, gives: x) options="--a --b" ;;
        commandCases += "        " + sub->get_name() + ") options=\"" + join(own) + "\" ;;\n";
    }
    // For --role this writes a case that offers "record echo" and returns, so the general option
    // list at the script's end is not reached.
    for (const auto& [option, values] : valuesOf)
        valueCases += "    " + option + ") COMPREPLY=($(compgen -W \"" + join(values) + "\" -- \"$cur\")); return ;;\n";
    // The script first walks the words before the cursor to find the command, then completes by
    // the previous word, and only then by the command. Bash takes the first matching case, so the
    // handwritten --port, --ports, --log and --file cases go before the generated ones.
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
               // Joins the names as --a|-a|--b. This pattern must stand before "-*", which would
               // otherwise catch these options and let their values pass for the command. It also
               // needs at least one name, since a case line starting with ")" is a syntax error in
               // bash.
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
           "    --log|--file) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
           // link-test's --csv names a file; test's is a flag.
           "    --csv) if [ \"$command\" = link-test ]; then COMPREPLY=($(compgen -f -- \"$cur\")); return; fi ;;\n" +
           valueCases +
           "    esac\n"
           "    local options=\"\"\n"
           "    if [[ $cur == -* ]]; then\n"
           "        case $command in\n"
           "        \"\") options=\"" + join(globalOptions) + "\" ;;\n" +
           commandCases +
           "        esac\n"
           "    else\n"
           "        case $command in\n"
           "        \"\"|help) options=\"" + join(commands) + "\" ;;\n"
           "        save|apply|verify) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
           "        test) options=\"transmitter carrier sensitivity end field-strength power\" ;;\n"
           "        regs) options=\"dump read write\" ;;\n"
           "        completion) options=\"bash\" ;;\n"
           "        esac\n"
           "    fi\n"
           "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "}\n"
           "complete -F _radioctl radioctl\n";
}

