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
#include "Report.h"
#include "protocol/RadioTables.h"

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

}  // namespace

Profile RadioProfile(const TRadioParams& p, const RadioLink& link)
{
    Profile profile;
    profile.channel = static_cast<int>(p.Channel);
    if (p.AirRate < AirRateNameCount) profile.airRate = std::string(AirRateNames[p.AirRate]);
    profile.baud = static_cast<int>(BaudRateForIdx(link.baudIdx()));
    profile.parity = ParityName(link.parityIdx());
    profile.id = IdHexText(p.IdAsRead);
    return profile;
}

Json Differences(const Profile& have, const Profile& want)
{
    Json d = Json::object();
    auto compare = [&d](const char* key, const auto& h, const auto& w) {
        if (!w || (h && *h == *w)) return;
        d[key] = Json{{"have", h ? Json(*h) : Json()}, {"want", *w}};
    };
    compare("channel", have.channel, want.channel);
    compare("air_rate", have.airRate, want.airRate);
    compare("baud", have.baud, want.baud);
    compare("parity", have.parity, want.parity);
    compare("id", have.id, want.id);
    return d;
}

std::string DifferencesText(const Json& d)
{
    std::string text;
    auto shown = [](const Json& v) { return v.is_string() ? v.get<std::string>() : v.is_null() ? "?" : v.dump(); };
    for (const auto& [key, change] : d.items())
        text += (text.empty() ? "" : ", ") + key + " " + shown(change["have"]) + " -> " + shown(change["want"]);
    return text;
}

int SaveCommand(const Options& o)
{
    if (o.file.file.empty()) Usage("save takes one FILE");
    Report r(o);
    std::string why;
    // The file can be written before the radio is asked.
    WholeFile file;
    if (!file.Open(o.file.file, &why)) return r.Finish(ExitUsage, why);
    RadioLink link;
    Sequencer seq = CommandSequencer(o);
    if (const int code = FindRadio(o, &link, &seq, &why, true); code != ExitDone) return r.Finish(code, why);
    const Profile profile = RadioProfile(seq.params(), link);
    AddLine(r, link);
    if (!file.Commit(ProfileJson(profile), &why)) return r.Finish(ExitRadioFailed, why);
    r.Add("saved", o.file.file);
    return r.Finish(ExitDone);
}

namespace {

// The profile FILE names, read and checked; a refusal is a usage error.
Profile ProfileOf(const Options& o, const char* command)
{
    if (o.file.file.empty()) Usage(std::string(command) + " takes a profile FILE");
    Profile profile;
    std::string why;
    if (!ParseProfile(ReadProfileText(o.file.file), &profile, &why)) Usage(o.file.file + ": " + why);
    return profile;
}

// The ports' codes as one: a failure outweighs a dry run's changes, which
// outweigh done.
int Combined(int worst, int code)
{
    if (worst == ExitChanges || worst == ExitDone) return code == ExitDone ? worst : code;
    return code == ExitChanges ? worst : std::max(worst, code);
}

}  // namespace

int ApplyCommand(const Options& o)
{
    const Profile profile = ProfileOf(o, "apply");
    // The profile's values, checked as the write's options are.
    WriteOptions given;
    if (profile.channel) given.channel = std::to_string(*profile.channel);
    given.airRate = profile.airRate;
    if (profile.baud) given.baud = std::to_string(*profile.baud);
    given.parity = profile.parity;
    given.id = profile.id;
    WriteChanges changes = ParseWrite(given);
    changes.fromProfile = true;

    long idFrom = -1;  // --id-from: each port in order its own ID from this one
    if (!o.file.idFrom.empty()) {
        BYTE id[2];
        if (!IdFromHexText(o.file.idFrom, id))
            Usage("--id-from takes four hex digits, the ID's two bytes (0042, 1A34), not " + o.file.idFrom);
        idFrom = id[0] * 256L + id[1];
    }
    const std::vector<std::string> ports = PortsToRun(o);
    if (idFrom >= 0 && profile.id) Usage("the profile gives an ID and --id-from gives each port one: one or the other");
    if (idFrom + static_cast<long>(ports.size()) - 1 > 0xFFFF) {
        BYTE last[2] = {0xFF, 0xFF};
        Usage("--id-from: " + std::to_string(ports.size()) + " ports from that ID go past " + IdHexText(last));
    }
    if (ports.size() > 1 && changes.ChangesLineOrId() && !o.file.dry && !o.file.yes)
        Usage("the profile changes the serial settings or the ID of " + std::to_string(ports.size()) +
              " radios: give --yes to do so");

    int worst = ExitDone;
    std::mutex combining;
    const int code = ForEachPort(o, ports, [&](const Options& one, std::size_t i, Report& r) {
        // Each port its own ID, by its place in the list (not by when
        // its radio is done): a radio that fails leaves its ID unused.
        WriteChanges own = changes;
        if (idFrom >= 0) {
            const long id = idFrom + static_cast<long>(i);
            own.id = true;
            own.idBytes[0] = static_cast<BYTE>(id >> 8);
            own.idBytes[1] = static_cast<BYTE>(id & 0xFF);
        }
        const int c = Program(one, own, o.file.dry, r);
        const std::lock_guard<std::mutex> lock(combining);
        worst = Combined(worst, c);
        return c;
    });
    return g_interrupted ? code : worst;
}

int VerifyCommand(const Options& o)
{
    const Profile want = ProfileOf(o, "verify");
    int worst = ExitDone;
    std::mutex combining;
    const int code = ForEachPort(o, PortsToRun(o), [&](const Options& one, std::size_t, Report& r) {
        RadioLink link;
        std::string why;
        Sequencer seq = CommandSequencer(one);
        int c = FindRadio(one, &link, &seq, &why, true);
        if (c != ExitDone) {
            r.Add("port", !link.port().empty() ? link.port() : one.port);
            r.Stop(c, why);
        } else {
            AddLine(r, link);
            const Json d = Differences(RadioProfile(seq.params(), link), want);
            r.Add("differences", d, d.empty() ? "none" : DifferencesText(d));
            c = d.empty() ? ExitDone : ExitRadioFailed;
            if (c != ExitDone) r.Stop(c, "the radio does not hold the profile: " + DifferencesText(d));
        }
        const std::lock_guard<std::mutex> lock(combining);
        worst = std::max(worst, c);
        return c;
    });
    return g_interrupted ? code : worst;
}
