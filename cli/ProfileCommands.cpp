// save and apply: a radio's values as a profile, and a profile applied to
// the radios of many ports side by side.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Commands.h"
#include "Files.h"
#include "Interrupts.h"
#include "Profile.h"
#include "Radio.h"
#include "Record.h"
#include "Report.h"
#include "protocol/RadioTexts.h"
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

std::string JoinedIds(const std::vector<std::string>& ids)
{
    std::string text;
    for (const std::string& id : ids) text += (text.empty() ? "" : ", ") + id;
    return text;
}

}  // namespace

std::string IdDigitsOf(int n)
{
    BYTE id[2];
    IdBytesOfNumber(n, id);
    return IdText(id, IdForm::Hex);  // BCD bytes read as their digits
}

Profile RadioProfile(const TRadioParams& p, const RadioLink& link, std::vector<std::string>* leftOutKeys,
                     std::vector<std::string>* leftOutWhy)
{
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
    profile.id = IdText(p.IdAsRead, IdForm::Hex);
    if (leftOutKeys) *leftOutKeys = leftOut;
    if (leftOutWhy) *leftOutWhy = leftOutText;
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
    std::vector<std::string> leftOut, leftOutText;
    const Profile profile = RadioProfile(seq.params(), link, &leftOut, &leftOutText);
    AddLine(r, link);
    if (!file.Commit(ProfileJson(profile), &why)) return r.Finish(ExitRadioFailed, why);
    r.Add("saved", o.file.file);
    if (leftOut.empty()) return r.Finish(ExitDone);
    r.Add("left_out", leftOut);
    std::string what;
    for (const std::string& t : leftOutText) what += (what.empty() ? "" : "; ") + t;
    return r.Finish(ExitRadioFailed, "the radio holds values outside the tables, left out of the profile: " + what);
}

Profile ProfileOf(const Options& o, const char* command)
{
    if (o.file.file.empty()) Usage(std::string(command) + " takes a profile FILE");
    Profile profile;
    std::string why;
    if (!ParseProfile(ReadProfileText(o.file.file), &profile, &why)) Usage(o.file.file + ": " + why);
    return profile;
}

WriteChanges ProfileChanges(const Profile& profile)
{
    // The profile's values, checked as the write's options are.
    WriteOptions given;
    if (profile.channel) given.channel = std::to_string(*profile.channel);
    given.airRate = profile.airRate;
    if (profile.baud) given.baud = std::to_string(*profile.baud);
    given.parity = profile.parity;
    given.id = profile.id;
    WriteChanges changes = ParseWrite(given);
    changes.fromProfile = true;
    return changes;
}

int IdFromOption(const Options& o, const Profile& profile)
{
    if (o.file.idFrom.empty()) return -1;
    // The IDs count as the window shows and takes them: decimal digits.
    const int idFrom = IdNumber(o.file.idFrom);
    if (idFrom < 0)
        Usage("--id-from takes four decimal digits, the ID as the window shows it (0108), not " + o.file.idFrom);
    if (profile.id) Usage("the profile gives an ID and --id-from gives each radio one: one or the other");
    return idFrom;
}

std::string IdLineOf(const Options& o)
{
    return std::filesystem::path(o.file.file).stem().string();
}

int ApplyToRadio(const Options& one, WriteChanges changes, int id, bool dry, Report& r, bool* idUsed)
{
    if (id >= 0) {
        changes.id = true;
        IdBytesOfNumber(id, changes.idBytes);
    }
    const int code = Program(one, changes, dry, r, idUsed);
    // An ID surely on no radio is told, for the record to give out again.
    if (id >= 0 && !dry && !*idUsed) r.Add("skipped_id", IdDigitsOf(id));
    return code;
}

namespace {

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
    const WriteChanges changes = ProfileChanges(profile);
    int idFrom = IdFromOption(o, profile);  // each port in order its own ID from this one
    const std::vector<std::string> ports = PortsToRun(o);
    if (idFrom >= 0 && idFrom + static_cast<long>(ports.size()) > IdNumberCount)
        Usage("--id-from: " + std::to_string(ports.size()) + " ports from " + IdDigitsOf(idFrom) + " go past 9999");
    if (ports.size() > 1 && changes.ChangesLineOrId() && !o.file.dry && !o.file.yes)
        Usage("the profile changes the serial settings or the ID of " + std::to_string(ports.size()) +
              " radios: give --yes to do so");
    if (idFrom >= 0) {
        if (RecordStore* record = Record()) {
            // The line's sequence: the IDs start at --id-from or after the
            // last its stations gave, whichever is later, so that no ID is
            // given twice. A dry run only looks.
            const std::string line = IdLineOf(o);
            std::string why;
            int first = idFrom;
            if (!record->TakeIds(line, idFrom, static_cast<int>(ports.size()), IdNumberCount - 1, o.file.dry, &first,
                                 &why)) {
                Report r(o);
                r.Aside();
                return r.Finish(why.rfind("--id-from", 0) == 0 ? ExitUsage : ExitRadioFailed, why);
            }
            idFrom = first;
        }
    }

    int worst = ExitDone;
    std::vector<char> idUsed(ports.size(), 0);  // with --id-from: the ID counted out to it may be on the radio
    std::mutex combining;
    const int code = ForEachPort(o, ports, [&](const Options& one, std::size_t i, Report& r) {
        // Each port its own ID, by its place in the list (not by when
        // its radio is done): a radio that fails leaves its ID unused.
        bool used = false;
        const int c = ApplyToRadio(one, changes, idFrom >= 0 ? idFrom + static_cast<int>(i) : -1, o.file.dry, r, &used);
        const std::lock_guard<std::mutex> lock(combining);
        idUsed[i] = used;
        worst = Combined(worst, c);
        return c;
    });
    worst = Combined(worst, code);  // an entry not recorded fails the command too
    if (idFrom >= 0 && !o.file.dry) {
        // The IDs surely on no radio, for the next run to give out: those of
        // the radios that failed before their ID was sent, and of those an
        // interrupt left untouched.
        std::vector<std::string> skipped;
        for (std::size_t i = 0; i < ports.size(); ++i)
            if (!idUsed[i]) skipped.push_back(IdDigitsOf(idFrom + static_cast<int>(i)));
        Report summary(o);
        summary.Aside();  // each radio has its entry
        summary.Add("ids", IdDigitsOf(idFrom) + " to " + IdDigitsOf(idFrom + static_cast<int>(ports.size()) - 1));
        summary.Add("given", static_cast<int>(ports.size() - skipped.size()));
        summary.Add("skipped_ids", skipped);
        if (skipped.empty())
            summary.Finish(ExitDone);
        else
            summary.Finish(worst == ExitDone ? ExitRadioFailed : worst, "IDs left unused: " + JoinedIds(skipped));
    }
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
            r.Add("port", PortOf(one, link));
            r.Stop(c, why);
        } else {
            AddLine(r, link);
            r.Note("model", seq.params().ModelCode);  // for the record
            r.Note("version", VersionText(seq.params().Version));
            const Json d = Differences(RadioProfile(seq.params(), link), want);
            r.Add("differences", d, d.empty() ? "none" : DifferencesText(d));
            c = d.empty() ? ExitDone : ExitRadioFailed;
            if (c != ExitDone) r.Stop(c, "the radio does not hold the profile: " + DifferencesText(d));
        }
        const std::lock_guard<std::mutex> lock(combining);
        worst = std::max(worst, c);
        return c;
    });
    return g_interrupted ? code : std::max(worst, code);
}
