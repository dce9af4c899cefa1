// history: the record told again, as a table, JSON lines or CSV, from
// whichever store the record is kept in.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "Commands.h"
#include "Record.h"

namespace {

// std::tm counts years from 1900 and months from 0, so 2024-05-01 becomes tm_year 124 and tm_mon
// 4. Zero initialisation leaves tm_isdst at 0, so a caller that means local time has to set it to
// -1 itself, as UtcOf does.
std::tm CalendarTime(int y, int mo, int d, int h, int mi, int s)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return tm;
}

// A calendar time read as UTC, and the other way; Windows names them apart.
std::time_t SecondsOfUtc(int y, int mo, int d, int h, int mi, int s)
{
    std::tm tm = CalendarTime(y, mo, d, h, mi, s);
#ifdef _WIN32
    return _mkgmtime(&tm);
#else
    return timegm(&tm);
#endif
}

std::string UtcText(std::time_t when, const char* format)
{
    std::tm u{};
#ifdef _WIN32
    gmtime_s(&u, &when);
#else
    gmtime_r(&when, &u);
#endif
    // Room for 39 characters and the terminator; the formats used here give 19, as in
    // "2024-05-01T12:30:00". strftime leaves the buffer's contents unspecified when the result
    // does not fit, so a longer format needs a larger buffer.
    char text[40];
    std::strftime(text, sizeof text, format, &u);
    return text;
}

// A time the user gives, as the record's UTC text. "2024-05-01",
// "2024-05-01T12:30", "2024-05-01 12:30:15" are the station's local time;
// with "Z" or "+02:00" after them, that offset's. A date alone is the start
// of its day for --since and its end for --until.
std::string UtcOf(const std::string& option, const std::string& given, bool end)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    const char* t = given.c_str();
    if (std::sscanf(t, "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || mo < 1 || mo > 12 || d < 1 || d > 31)
        Usage(option + " takes a date and time, 2024-05-01 or 2024-05-01T12:30[:15][Z|+02:00], not " + given);
    // %n stored how many characters the date took, 10 for "2024-05-01", so rest starts at whatever
    // follows it.
    const char* rest = t + used;
    bool dateOnly = *rest == '\0';
    if (!dateOnly) {
        int n = 0;
        if ((*rest != 'T' && *rest != ' ') || std::sscanf(rest + 1, "%2d:%2d%n", &h, &mi, &n) != 2)
            Usage(option + " takes a date and time, 2024-05-01 or 2024-05-01T12:30[:15][Z|+02:00], not " + given);
        // The 1 is the "T" or the space, and n counts from the character after it. In "T12:30:15Z"
        // this moves 1 + 5 to ":15Z", and the seconds then move 1 + 2 to "Z".
        rest += 1 + n;
        if (*rest == ':') {
            if (std::sscanf(rest + 1, "%2d%n", &s, &n) != 1) Usage(option + ": no seconds in " + given);
            rest += 1 + n;
        }
    }
    std::time_t when;
    if (*rest == '\0') {
        std::tm tm = CalendarTime(y, mo, d, h, mi, s);
        // -1 makes mktime find out whether summer time applies on that date; 0 would claim
        // standard time and shift summer entries by an hour.
        tm.tm_isdst = -1;
        when = std::mktime(&tm);  // the station's local time
    } else {
        int oh = 0, om = 0;
        char sign = '+';
        if (std::strcmp(rest, "Z") != 0 && (std::sscanf(rest, "%c%2d:%2d", &sign, &oh, &om) != 3 ||
                                            (sign != '+' && sign != '-')))
            Usage(option + ": the offset in " + given + " is none of Z, +HH:MM, -HH:MM");
        // An offset says how far local time is ahead of UTC, so it is subtracted: 12:30+02:00 is
        // 12:30 less 7200 s, 10:30 UTC. For "Z" the sscanf above is not reached and the offset
        // stays 0.
        when = SecondsOfUtc(y, mo, d, h, mi, s) - (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    }
    if (dateOnly && end) when += 24 * 3600 - 1;
    // The end bound takes in the whole of its second: --until 2024-05-01T12:30Z gives
    // 2024-05-01T12:30:00.999Z, where --since gives .000Z.
    return UtcText(when, "%Y-%m-%dT%H:%M:%S") + (end ? ".999Z" : ".000Z");
}

// An RFC 4180 field: quoted when it holds a comma, a quote or a line break.
void CsvField(const std::string& v, std::string* out)
{
    if (v.find_first_of(",\"\r\n") == std::string::npos) {
        *out += v;
        return;
    }
    *out += '"';
    for (const char c : v) {
        // A quote inside a quoted field is written twice: say "hi" becomes "say ""hi""".
        if (c == '"') *out += '"';
        *out += c;
    }
    *out += '"';
}

// The station's time of an entry: "2024-05-01 12:00:00 +02:00".
std::string LocalTime(const RecordEntry& e)
{
    int y, mo, d, h, mi, s, oh = 0, om = 0;
    char sign = '+';
    // The seconds' %d stops at the decimal point, so a fraction is dropped. A time that does not
    // give all six numbers is shown as it is stored, and the unset variables are not read.
    if (std::sscanf(e.time.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return e.time;
    std::sscanf(e.utcOffset.c_str(), "%c%d:%d", &sign, &oh, &om);
    // The reverse of UtcOf, so the offset is added: 10:00:00 UTC at +02:00 is shown as 12:00:00.
    // An empty utcOffset leaves sign and numbers at their defaults, which shows UTC.
    const std::time_t when = SecondsOfUtc(y, mo, d, h, mi, s) + (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    return UtcText(when, "%Y-%m-%d %H:%M:%S") + " " + e.utcOffset;
}

}  // namespace

int HistoryCommand(const Options& o)
{
    RecordStore* store = Record();
    Report r(o);
    r.Aside();
    if (!store) return r.Finish(ExitUsage, "history: no record is kept (--record off)");
    const HistoryOptions& h = o.history;
    if (h.csv && o.json) Usage("history: --csv or --json, not both");
    HistoryFilter f;
    f.id = h.id;
    f.radio = h.radio;
    // UtcOf refuses an empty text, so a bound is converted only when it was given; otherwise the
    // filter keeps its default.
    if (!h.since.empty()) f.since = UtcOf("--since", h.since, false);
    if (!h.until.empty()) f.until = UtcOf("--until", h.until, true);
    f.station = h.station;
    f.port = h.port;
    f.failed = h.failed;

    // Written in large pieces: a long history is told at the disk's pace.
    std::string out;
    // Called with false after each entry, this writes only once 65536 bytes have gathered; with
    // true it writes whatever is left, and nothing when out is empty.
    auto spill = [&out](bool all) {
        if (out.size() >= (all ? 1u : 1u << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    };
    if (h.csv) {
        for (int c = 0; c < kRecordColumnCount; ++c) out += (c ? "," : "") + std::string(kRecordColumns[c]);
        out += "\r\n";
    } else if (!o.json) {
        // The widths must match those of the line format in the query below, or the headings no
        // longer stand over their columns.
        char head[200];
        std::snprintf(head, sizeof head, "%-26s %-12s %-12s %-14s %-5s %-8s %-4s %s\n", "time", "station", "command",
                      "port", "model", "firmware", "id", "outcome");
        out += head;
    }
    long count = 0;
    std::string why;
    const bool ok = store->Query(
        f,
        [&](const RecordEntry& e) {
            ++count;
            if (h.csv) {
                for (int c = 0; c < kRecordColumnCount; ++c) {
                    if (c) out += ',';
                    CsvField(RecordColumn(e, c), &out);
                }
                out += "\r\n";
            } else if (o.json) {
                Json line = Json::object();
                for (int c = 0; c < kRecordColumnCount; ++c) {
                    // Each column comes as text and gets its JSON type here: JSON columns are
                    // parsed so that they nest, model and exit become numbers, and an empty one of
                    // these becomes null. The others stay strings, empty ones too. The numbers 10
                    // and 19 are positions in kRecordColumns and must follow any change of its
                    // order.
                    const std::string v = RecordColumn(e, c);
                    if (RecordColumnIsJson(c))
                        line[kRecordColumns[c]] = v.empty() ? Json() : Json::parse(v, nullptr, false);
                    else if (c == 10 || c == 19)  // model, exit
                        line[kRecordColumns[c]] = v.empty() ? Json() : Json(std::atoi(v.c_str()));
                    else
                        line[kRecordColumns[c]] = v;
                }
                out += JsonLine(line);
            } else {
                // A port's device path may be long: the end of it tells it apart.
                std::string port = e.port.size() > 14 ? "..." + e.port.substr(e.port.size() - 11) : e.port;
                std::string outcome = e.outcome == "failed" ? "FAIL " + e.error : e.outcome;
                if (!e.skippedId.empty()) outcome += " (ID " + e.skippedId + " skipped)";
                std::string id = e.radioId;
                // An ID that changed shows both values, 5 then 7 as "5->7"; with no later ID only
                // the earlier one is shown, and an unchanged ID appears once.
                if (!e.radioIdBefore.empty() && e.radioIdBefore != e.radioId)
                    id = e.radioIdBefore + (id.empty() ? "" : "->" + id);
                char line[1024];
                // The strings made by LocalTime and std::to_string live until this whole call
                // ends, so their c_str() pointers stay valid for it.
                std::snprintf(line, sizeof line, "%-26s %-12s %-12s %-14s %-5s %-8s %-4s %s\n",
                              LocalTime(e).c_str(), e.station.c_str(), e.command.c_str(), port.c_str(),
                              e.model < 0 ? "-" : std::to_string(e.model).c_str(),
                              e.firmware.empty() ? "-" : e.firmware.c_str(), id.empty() ? "-" : id.c_str(),
                              outcome.c_str());
                out += line;
            }
            spill(false);
        },
        &why);
    spill(true);
    std::fflush(stdout);
    // Entries told before the query failed are already written and flushed, so the output may be
    // partial and the reason comes after it.
    if (!ok) return r.Finish(ExitRadioFailed, why);
    return ExitDone;
}
