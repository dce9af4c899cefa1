// radioctl's record: one entry for every command that talked to a radio,
// kept in a SQLite file on the station or in a PostgreSQL database shared by
// a line, and told again by `radioctl history`.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Options.h"
#include "Report.h"

// One entry: what was done to which radio, where, by whom, and how it ended.
// The JSON fields are JSON text, as the stores keep them and CSV gives them.
struct RecordEntry {
    std::string uuid;
    std::string time;       // UTC, "2024-05-01T10:00:00.123Z": sorts as it reads
    std::string utcOffset;  // the station's offset then, "+02:00"
    std::string station, operatorName, command;
    std::string port, device, stableName, adapterSerial;
    int model = -1;  // -1: not known (the radio did not answer, or was not asked)
    std::string firmware, radioId, radioIdBefore;
    std::string before, after;  // settings {channel, air_rate, baud, parity, id}
    std::string asked;          // {"args": [the command line], "want": {a write's settings}}
    std::string outcome;        // "ok", "failed", "changes" (a dry run)
    std::string error;
    int exitCode = 0;
    std::string writeFields;  // each field a write was to set and what became of it
    std::string figures;      // what the tests measured, and whatever else the report told
    std::string skippedId, version;
};

// The columns in the order history's CSV and the stores give them.
extern const char* const kRecordColumns[];
extern const int kRecordColumnCount;
// An entry's column as text (JSON text for the JSON fields).
std::string RecordColumn(const RecordEntry& e, int column);
// Whether the column holds JSON text.
bool RecordColumnIsJson(int column);
// Sets a column from its text.
void SetRecordColumn(RecordEntry* e, int column, const std::string& text);

struct HistoryFilter {
    std::string id;     // the radio's ID after the command
    std::string radio;  // the radio's ID before or after: its story
    std::string since, until;  // UTC, as RecordEntry::time
    std::string station, port;
    bool failed = false;
};

class RecordStore {
public:
    virtual ~RecordStore() = default;
    // False with the reason when the entry is not kept (a spooling store
    // keeps it when its server is away: that is no failure).
    virtual bool Add(const RecordEntry& e, std::string* why) = 0;
    // Every entry the filter lets through, oldest first.
    virtual bool Query(const HistoryFilter& f, const std::function<void(const RecordEntry&)>& each,
                       std::string* why) = 0;
    // Takes count IDs from the line's sequence, at from or after the last
    // taken, so that no ID is given twice; *first is the first of them.
    // With peek, only says where they would start. False with the reason
    // when the sequence cannot be had, or would go past last.
    // Takes the entry out (a spool's, once its server has it).
    virtual bool Remove(const std::string& uuid, std::string* why)
    {
        *why = "entries stay in the record " + uuid;
        return false;
    }
    virtual bool TakeIds(const std::string& line, int from, int count, int last, bool peek, int* first,
                         std::string* why) = 0;
    // Sends on what waits for a server that was away (a spooling store's
    // entries wait for the next Add otherwise): false with the reason while
    // it is still away. A store that keeps every entry at once has nothing
    // waiting.
    virtual bool SendOn(std::string* why)
    {
        (void)why;
        return true;
    }
};

// The stores (RecordSqlite.cpp, RecordPostgres.cpp): null with the reason
// when they do not open. A damaged file is said and left as it is.
std::unique_ptr<RecordStore> OpenSqliteRecord(const std::string& path, std::string* why);
// conninfo: "postgresql://user@host/db"; what cannot reach the server goes
// to the SQLite spool and is sent on once it can.
std::unique_ptr<RecordStore> OpenPostgresRecord(const std::string& conninfo, const std::string& spoolPath,
                                                std::string* why);
// Whether this radioctl was built with the store: "sqlite", "postgresql".
bool RecordBuiltWith(const std::string& store);

// The record this run of radioctl keeps, as the options and RADIODEMO_RECORD
// say. Opened before any port is touched: a store that does not open is
// said (exit 1; exit 2 where this radioctl was built without the record).
// No store (--record off) is no error.
int OpenRecord(const Options& o, int argc, char** argv, std::string* why);
RecordStore* Record();  // null: none kept
// Where the record goes when nothing says: $XDG_DATA_HOME/radiodemo/record.sqlite
// (%LOCALAPPDATA%\radiodemo\record.sqlite on Windows), in UTF-8.
std::string DefaultRecordPath();

// The entry of a report (RecordReport's, bench's): UUID, time, station, and
// what the report says.
RecordEntry EntryOf(const Report& r, int code, const std::string& error);
// A fresh version 4 UUID.
std::string NewUuid();
