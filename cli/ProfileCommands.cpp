// save and apply: a radio's values as a profile, and a profile applied to
// the radios of many ports side by side.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "Commands.h"
#include "Files.h"
#include "Interrupts.h"
#include "Profile.h"
#include "Radio.h"
#include "protocol/RadioTables.h"
#include "protocol/WriteCheck.h"

namespace {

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

// An ID of a batch as the window shows it: "0109".
std::string IdDigitsOf(int n)
{
    BYTE id[2];
    IdBytesOfNumber(n, id);
    return IdHexText(id);  // BCD bytes read as their digits
}

std::string JoinedIds(const std::vector<std::string>& ids)
{
    std::string text;
    for (const std::string& id : ids) text += (text.empty() ? "" : ", ") + id;
    return text;
}

}  // namespace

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
    // Only what apply takes back goes in: a value outside its table (a
    // channel 13, an air-rate code 0) is left out and said, and apply then
    // leaves the radio's own value as it is. A profile saved from a radio
    // thus applies to it again, and to no other radio does it carry a value
    // the window could not show.
    Profile profile;
    std::vector<std::string> leftOut, leftOutText;
    if (p.Channel >= 1 && p.Channel <= ChannelCount) {
        profile.channel = static_cast<int>(p.Channel);
    } else {
        leftOut.push_back("channel");
        leftOutText.push_back("channel " + std::to_string(p.Channel) + " (apply takes 1 to " +
                              std::to_string(ChannelCount) + ")");
    }
    if (p.AirRate < AirRateCount) {
        profile.airRate = std::string(AirRateNames[p.AirRate]);
    } else {
        leftOut.push_back("air_rate");
        leftOutText.push_back("air rate " + AirRateText(p.AirRate) + " (apply takes " +
                              ListOf(AirRateNames, AirRateNameCount) + ")");
    }
    profile.baud = static_cast<int>(BaudRateForIdx(link.baudIdx()));
    profile.parity = ParityName(link.parityIdx());
    profile.id = IdHexText(p.IdAsRead);
    AddLine(r, link);
    if (!file.Commit(ProfileJson(profile), &why)) return r.Finish(ExitRadioFailed, why);
    r.Add("saved", o.args[0]);
    if (leftOut.empty()) return r.Finish(ExitDone);
    r.Add("left_out", leftOut);
    std::string what;
    for (const std::string& t : leftOutText) what += (what.empty() ? "" : "; ") + t;
    return r.Finish(ExitRadioFailed, "the radio holds values outside the tables, left out of the profile: " + what);
}

int ApplyCommand(const Options& o)
{
    std::string file, portList;
    bool portListGiven = false;
    long jobs = 0;
    bool dry = false, yes = false;
    int idFrom = -1;  // --id-from: each port in order its own ID from this one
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
            // The IDs count as the window shows and takes them: decimal digits.
            const std::string v = value();
            idFrom = IdNumber(v);
            if (idFrom < 0) Usage("--id-from takes four decimal digits, the ID as the window shows it (0108), not " + v);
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
    if (idFrom >= 0 && idFrom + static_cast<long>(ports.size()) > IdNumberCount)
        Usage("--id-from: " + std::to_string(ports.size()) + " ports from " + IdDigitsOf(idFrom) + " go past 9999");
    if (ports.size() > 1 && changes.ChangesLineOrId() && !dry && !yes)
        Usage("the profile changes the serial settings or the ID of " + std::to_string(ports.size()) +
              " radios: give --yes to do so");

    // Each port on its own thread, as many at a time as --jobs says.
    struct Result {
        int code = ExitDone;
        bool idUsed = false;  // with --id-from: the ID counted out to it may be on the radio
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
            const int id = idFrom + static_cast<int>(i);
            if (idFrom >= 0) {
                own.id = true;
                IdBytesOfNumber(id, own.idBytes);
            }
            results[i].code = Program(one, own, dry, r, &results[i].idUsed);
            if (idFrom >= 0 && !dry && !results[i].idUsed) r.Add("skipped_id", IdDigitsOf(id));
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
    if (idFrom >= 0 && !dry) {
        // The IDs surely on no radio, for the next run to give out: those of
        // the radios that failed before their ID was sent, and of those an
        // interrupt left untouched.
        std::vector<std::string> skipped;
        for (std::size_t i = 0; i < results.size(); ++i)
            if (!results[i].idUsed) skipped.push_back(IdDigitsOf(idFrom + static_cast<int>(i)));
        Report summary(o);
        summary.Add("ids", IdDigitsOf(idFrom) + " to " + IdDigitsOf(idFrom + static_cast<int>(ports.size()) - 1));
        summary.Add("given", static_cast<int>(ports.size() - skipped.size()));
        summary.Add("skipped_ids", skipped);
        if (skipped.empty()) summary.Finish(ExitDone);
        else summary.Finish(worst == ExitDone ? ExitRadioFailed : worst,
                            "IDs left unused: " + JoinedIds(skipped));
    }
    if (g_interrupted) return InterruptedExit();
    return worst;
}
