/*
 * Turns a finished command's report into one row of the record and adds it to a store, an SQLite
 * file or a PostgreSQL server. OpenRecord has to run first: it settles the station, the operator
 * and the arguments in g_session and opens the store there. RecordReport then has EntryOf build
 * the row from that session and the report, and hands it to the store; with no store open it does
 * nothing. A row that cannot be added makes the command itself fail. The column functions turn a
 * row into numbered texts and back.
 */
#include "Record.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include "serial/PortTables.h"

// A name's place in this list is the column number that RecordColumnIsJson, RecordColumn and
// SetRecordColumn switch on: "before" is 14 in all of them. A name put in the middle shifts the
// later ones, so those three must be renumbered with it.
const char* const kRecordColumns[] = {
    "uuid",      "time",       "utc_offset", "station",   "operator",     "command", "port",
    "device",    "stable_name", "adapter_serial", "model", "firmware",    "radio_id", "radio_id_before",
    "before",    "after",      "asked",      "outcome",   "error",        "exit",    "write_fields",
    "figures",   "skipped_id", "version",
};
const int kRecordColumnCount = static_cast<int>(sizeof kRecordColumns / sizeof kRecordColumns[0]);

namespace {

// A null value gives empty text, not the word null, so a column with nothing to tell stays empty.
// Bytes that are not UTF-8, as an argument may hold, are replaced; by default dump would throw on
// them.
std::string JsonText(const Json& j)
{
    return j.is_null() ? std::string() : j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// The columns EntryOf fills through JsonText: before, after, asked, write_fields and figures.
// Their text may also be empty, which is not valid JSON.
bool RecordColumnIsJson(int c)
{
    return c == 14 || c == 15 || c == 16 || c == 20 || c == 21;
}

// An unknown model (below 0) becomes empty text, which SetRecordColumn reads back as -1. A number
// outside the list gives empty text too.
std::string RecordColumn(const RecordEntry& e, int c)
{
    switch (c) {
    case 0: return e.uuid;
    case 1: return e.time;
    case 2: return e.utcOffset;
    case 3: return e.station;
    case 4: return e.operatorName;
    case 5: return e.command;
    case 6: return e.port;
    case 7: return e.device;
    case 8: return e.stableName;
    case 9: return e.adapterSerial;
    case 10: return e.model < 0 ? std::string() : std::to_string(e.model);
    case 11: return e.firmware;
    case 12: return e.radioId;
    case 13: return e.radioIdBefore;
    case 14: return e.before;
    case 15: return e.after;
    case 16: return e.asked;
    case 17: return e.outcome;
    case 18: return e.error;
    case 19: return std::to_string(e.exitCode);
    case 20: return e.writeFields;
    case 21: return e.figures;
    case 22: return e.skippedId;
    case 23: return e.version;
    default: return {};
    }
}

// The inverse of RecordColumn, for a row read back as texts. The numbers go through atoi, so an
// exit column that holds no number becomes 0; a column number outside the list changes nothing.
void SetRecordColumn(RecordEntry* e, int c, const std::string& t)
{
    switch (c) {
    case 0: e->uuid = t; break;
    case 1: e->time = t; break;
    case 2: e->utcOffset = t; break;
    case 3: e->station = t; break;
    case 4: e->operatorName = t; break;
    case 5: e->command = t; break;
    case 6: e->port = t; break;
    case 7: e->device = t; break;
    case 8: e->stableName = t; break;
    case 9: e->adapterSerial = t; break;
    case 10: e->model = t.empty() ? -1 : std::atoi(t.c_str()); break;
    case 11: e->firmware = t; break;
    case 12: e->radioId = t; break;
    case 13: e->radioIdBefore = t; break;
    case 14: e->before = t; break;
    case 15: e->after = t; break;
    case 16: e->asked = t; break;
    case 17: e->outcome = t; break;
    case 18: e->error = t; break;
    case 19: e->exitCode = std::atoi(t.c_str()); break;
    case 20: e->writeFields = t; break;
    case 21: e->figures = t; break;
    case 22: e->skippedId = t; break;
    case 23: e->version = t; break;
    default: break;
    }
}

std::string NewUuid()
{
    // random_device reads the system's source: two processes started in
    // the same microsecond draw apart.
    static std::mutex drawing;
    static std::random_device source;
    unsigned char b[16];
    {
        // Ports are worked side by side, and one random_device may not be drawn from by two
        // threads at once.
        const std::lock_guard<std::mutex> lock(drawing);
        for (int i = 0; i < 16; i += 4) {
            const unsigned v = source();
            // Each draw fills four bytes, the lowest first: 0x11223344 gives 44 33 22 11. Four
            // draws make the 16 bytes.
            for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
        }
    }
    // Only the upper four bits are fixed here, and the upper two of byte 8: 0xAB becomes 0x4B, and
    // there 0xFF becomes 0xBF. The other 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the closing zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

namespace {

// The time now in UTC to the millisecond, and the station's offset then.
void Now(std::string* utc, std::string* offset)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm u{}, l{};
#ifdef _WIN32
    // These forms fill the caller's own struct, where plain gmtime and localtime share one buffer
    // among threads. Windows takes the result first, POSIX the time first.
    gmtime_s(&u, &t);
    localtime_s(&l, &t);
#else
    gmtime_r(&t, &u);
    localtime_r(&t, &l);
#endif
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &u);
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, ms);
    *utc = full;
    // The offset is local less UTC, as broken-down times of the same instant.
    long minutes = (l.tm_hour - u.tm_hour) * 60L + (l.tm_min - u.tm_min);
    // The two dates may differ by a day. At 23:30 UTC and 01:30 local the hours alone give -1320
    // minutes; a day more makes 120, +02:00. Over New Year the day of the year jumps back (0 less
    // 364), so a difference below -1 also means that local time is a day ahead.
    const int dayDiff = l.tm_yday - u.tm_yday;
    if (dayDiff == 1 || dayDiff < -1) minutes += 24 * 60;
    // The other way round: 02:00 UTC and 21:00 local the day before give 1140, less a day -300,
    // which is -05:00.
    if (dayDiff == -1 || dayDiff > 1) minutes -= 24 * 60;
    // The sign is written apart from the digits: at -30 minutes the hours are 0 and could not
    // carry it.
    char off[32];
    std::snprintf(off, sizeof off, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', std::labs(minutes) / 60,
                  std::labs(minutes) % 60);
    *offset = off;
}

std::string HostName()
{
#ifdef _WIN32
    const char* n = std::getenv("COMPUTERNAME");
    return n ? n : "";
#else
    // Zeroed, and offered one byte short, so that a name cut to fit still ends in a zero.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
#endif
}

std::string UserName()
{
#ifdef _WIN32
    const char* n = std::getenv("USERNAME");
    return n ? n : "";
#else
    // The effective user's entry in the password database comes first; USER, which anyone can set,
    // is asked only when there is none.
    if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
    const char* n = std::getenv("USER");
    return n ? n : "";
#endif
}

#ifdef _WIN32
// SQLite takes its file names in UTF-8 on Windows too, where argv and the
// narrow environment come in the code page, and the wide one in UTF-16.
std::string Utf8(const std::wstring& w)
{
    // The first call only measures. The length is passed explicitly, so no closing zero is
    // counted, and an empty or failed conversion gives empty text.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), text.data(), n, nullptr, nullptr);
    return text;
}
std::string Utf8FromCodePage(const std::string& a)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, a.data(), static_cast<int>(a.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, a.data(), static_cast<int>(a.size()), w.data(), n);
    return Utf8(w);
}
#endif

// What every row of this run shares. Nothing locks it, so OpenRecord must be done with it before
// ports are worked side by side.
struct Session {
    std::unique_ptr<RecordStore> store;
    std::string station, operatorName;
    Json args = Json::array();
    Options options;
};
Session g_session;

}  // namespace

// Null as long as no record is kept: before OpenRecord, with "off", or when the store did not
// open.
RecordStore* Record()
{
    return g_session.store.get();
}

std::string DefaultRecordPath()
{
#ifdef _WIN32
    // The user's own data of this machine, as Windows names it. A Unix
    // XDG_DATA_HOME that Wine hands on is no Windows path, so it is not
    // looked at. The wide environment has the user's name whole, where the
    // narrow one may not (a name outside the code page).
    const wchar_t* app = _wgetenv(L"LOCALAPPDATA");
    return Utf8(std::wstring(app && *app ? app : L".") + L"\\radiodemo\\record.sqlite");
#else
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    // A variable set but empty counts as not set. With HOME=/home/u the path is then
    // /home/u/.local/share/radiodemo/record.sqlite.
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : ".") / ".local" / "share";
    }
    return (base / "radiodemo" / "record.sqlite").string();
#endif
}

bool RecordsCommand(const Options& o)
{
    const std::string& c = o.command;
    // Of the regs commands only a write is recorded; one without words is not.
    if (c == "regs") return !o.service.words.empty() && o.service.words[0] == "write";
    return c == "read" || c == "detect" || c == "write" || c == "apply" || c == "verify" || c == "test" ||
           c == "link-test" || c == "station";
}

// The place comes from the options, else from RADIODEMO_RECORD, else it is the default path.
// ExitDone does not mean that a store is open: "off", or a build that has no SQLite when nothing
// was asked, ends so too, with Record() null.
int OpenRecord(const Options& o, int argc, char** argv, std::string* why)
{
    g_session.options = o;
    g_session.station = o.record.station.empty() ? HostName() : o.record.station;
    g_session.operatorName = o.record.operatorName.empty() ? UserName() : o.record.operatorName;
    // Appended, not replaced: a second call would list the arguments twice.
    for (int i = 1; i < argc; ++i) g_session.args.push_back(argv[i]);
    std::string where = o.record.store;
    bool given = !where.empty();
    if (!given) {
        const char* env = std::getenv("RADIODEMO_RECORD");
        where = env ? env : "";
        given = !where.empty();
    }
    // Looked at before the build is checked, so that "off" works with any build.
    if (where == "off") return ExitDone;
    const bool postgres = where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
    if (!RecordBuiltWith(postgres ? "postgresql" : "sqlite")) {
        if (!given) return ExitDone;  // nothing asked of a record this radioctl cannot keep
#ifdef _WIN32
        if (postgres && RecordBuiltWith("sqlite")) {
            *why = "radioctl.exe keeps its record in a SQLite file only, not in PostgreSQL: give --record PATH or off";
            return ExitUsage;
        }
#endif
        *why = std::string("this radioctl was built without the ") + (postgres ? "PostgreSQL" : "SQLite") +
               " record: give --record off";
        return ExitUsage;
    }
#ifdef _WIN32
    // Must come before the default is filled in: DefaultRecordPath answers in UTF-8 already, and
    // converting that again would garble it.
    if (!where.empty()) where = Utf8FromCodePage(where);
#endif
    if (where.empty()) where = DefaultRecordPath();
    if (postgres) {
        // The spool of that server: its records wait beside the station's own.
        unsigned long long h = 14695981039346656037ull;  // FNV-1a: the same name every run
        // The cast keeps a byte above 127 from being sign-extended over the upper bits; the
        // product wraps at 64 bits, as the hash wants.
        for (const char c : where) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        char name[40];
        std::snprintf(name, sizeof name, "spool-%016llx.sqlite", h);
        const std::string spool = (std::filesystem::path(DefaultRecordPath()).parent_path() / name).string();
        g_session.store = OpenPostgresRecord(where, spool, why);
    } else {
        g_session.store = OpenSqliteRecord(where, why);
    }
    return g_session.store ? ExitDone : ExitRadioFailed;
}

namespace {

// The settings a report tells: {channel, air_rate, baud, parity, id}.
Json SettingsOf(const Json& fields)
{
    // Null instead of an empty object when the report tells none of them, so that JsonText leaves
    // the column empty.
    Json s = Json::object();
    for (const char* key : {"channel", "air_rate", "baud", "parity", "id"})
        if (fields.contains(key)) s[key] = fields[key];
    return s.empty() ? Json() : s;
}

}  // namespace

RecordEntry EntryOf(const Report& r, int code, const std::string& error)
{
    RecordEntry e;
    e.uuid = NewUuid();
    Now(&e.time, &e.utcOffset);
    e.station = g_session.station;
    e.operatorName = g_session.operatorName;
    e.command = g_session.options.command;
    // For these two the words tell what was done, so they join the name: "regs write" and what
    // follows it.
    if (e.command == "regs" || e.command == "test") {
        for (const std::string& w : g_session.options.service.words) e.command += " " + w;
    }
    const Json fields = r.Fields();
    const Json& notes = r.notes();
    // A field that is absent or not a string reads as empty text, so a failed command's short
    // report needs no special case.
    auto text = [&fields](const char* key) {
        return fields.contains(key) && fields[key].is_string() ? fields[key].get<std::string>() : std::string();
    };
    e.port = text("port");
    if (e.port.empty()) e.port = r.optionPort();
    e.device = text("device");
    if (!e.device.empty()) {
        const PortDetails d = DescribePort(e.device);
        e.stableName = d.byId;
        e.adapterSerial = d.serial;
    }
    // What the report shows goes first; the note serves a write that stopped, since Program notes
    // the model before it sends anything.
    if (fields.contains("model") && fields["model"].is_number()) e.model = fields["model"].get<int>();
    else if (notes.contains("model")) e.model = notes["model"].get<int>();
    e.firmware = text("version");
    if (e.firmware.empty() && notes.contains("version")) e.firmware = notes["version"].get<std::string>();
    const Json after = SettingsOf(fields);
    // A command that noted no earlier state, as a read, changed nothing: both columns then hold
    // the same. A write that stopped and reports only its port and fields has its "before" from
    // the note and an empty "after".
    const Json before = notes.contains("before") ? notes["before"] : after;
    e.after = JsonText(after);
    e.before = JsonText(before);
    e.radioId = text("id");
    if (before.is_object() && before.contains("id")) e.radioIdBefore = before["id"].get<std::string>();
    Json asked{{"args", g_session.args}};
    // Program notes this just before it sends, so a dry run's row has the arguments alone.
    if (notes.contains("want")) asked["want"] = notes["want"];
    e.asked = JsonText(asked);
    // ExitChanges is what a dry run that found differences ends with: an outcome of its own, not a
    // failure, and so without an error text.
    e.outcome = code == ExitDone ? "ok" : code == ExitChanges ? "changes" : "failed";
    e.error = code == ExitDone || code == ExitChanges ? std::string() : error;
    e.exitCode = code;
    if (fields.contains("fields")) e.writeFields = JsonText(fields["fields"]);
    e.skippedId = text("skipped_id");
    // The rest the report told is the command's figures: a test's reply and
    // level, a link test's counts, a dry run's changes.
    Json figures = Json::object();
    // A field with no column of its own lands here by itself; one that gets its own column must be
    // added to this list, or it is stored twice.
    for (const auto& [key, value] : fields.items())
        if (key != "port" && key != "device" && key != "model" && key != "version" && key != "fields" &&
            key != "skipped_id" && !(after.is_object() && after.contains(key)))
            figures[key] = value;
    if (!figures.empty()) e.figures = JsonText(figures);
    e.version = RADIODEMO_VERSION;
    return e;
}

// Changes *code and *error in place, so the caller must take its exit code from them afterwards.
void RecordReport(const Report& r, int* code, std::string* error)
{
    RecordStore* store = Record();
    if (!store) return;
    std::string why;
    if (store->Add(EntryOf(r, *code, *error), &why)) return;
    // Nothing unsaid: the command fails, and says what the radio went through.
    const bool written = r.notes().value("written", false);
    const std::string lost = written ? "the radio was written but not recorded: " : "not recorded: ";
    // A command that went well now fails for the lost row. One that had failed keeps its own code
    // and gets the loss added: "no reply" becomes "no reply; not recorded: ..." and the reason.
    if (*code == ExitDone || *code == ExitChanges) {
        *code = ExitRadioFailed;
        *error = lost + why;
    } else {
        *error += "; " + lost + why;
    }
}

#ifndef RADIODEMO_HAVE_SQLITE
// Lets OpenRecord call both openers in any build; its RecordBuiltWith check turns back before this
// one is reached.
std::unique_ptr<RecordStore> OpenSqliteRecord(const std::string&, std::string* why)
{
    *why = "this radioctl was built without the SQLite record";
    return nullptr;
}
#endif
#ifndef RADIODEMO_HAVE_LIBPQ
std::unique_ptr<RecordStore> OpenPostgresRecord(const std::string&, const std::string&, std::string* why)
{
    *why = "this radioctl was built without the PostgreSQL record";
    return nullptr;
}
#endif

// Answers for "sqlite" and "postgresql"; any other name is false. In a build with neither, the
// parameter would go unused, hence the cast to void.
bool RecordBuiltWith(const std::string& store)
{
#ifdef RADIODEMO_HAVE_SQLITE
    if (store == "sqlite") return true;
#endif
#ifdef RADIODEMO_HAVE_LIBPQ
    // The PostgreSQL record spools into SQLite: it needs both.
    if (store == "postgresql") return RecordBuiltWith("sqlite");
#endif
    (void)store;
    return false;
}
