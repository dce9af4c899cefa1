// The record in one SQLite file: WAL, so that the radios of an apply and
// other radioctl processes add entries side by side, each waiting its turn
// (the busy timeout) instead of failing.
#ifdef RADIODEMO_HAVE_SQLITE
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sqlite3.h>

#include "Record.h"
#include "RecordSql.h"

namespace {

// The schema's version in PRAGMA user_version; each step takes a file one
// version on, so a file of any older radioctl is brought forward.
constexpr int kSchemaVersion = 1;
const char* const kMigrations[kSchemaVersion] = {
    // 0 -> 1: the entries and the lines' ID sequences.
    "CREATE TABLE record (" RECORD_SQL_COLUMNS ");"
    "CREATE INDEX record_time ON record(time);"
    "CREATE INDEX record_radio ON record(radio_id);"
    "CREATE TABLE id_sequence (line TEXT PRIMARY KEY, next INTEGER NOT NULL);",
};

class SqliteRecord : public RecordStore {
public:
    ~SqliteRecord() override
    {
        for (sqlite3_stmt* s : {insert_, peek_, upsert_}) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    bool Open(const std::string& path, std::string* why)
    {
        std::error_code ec;
        // The name is UTF-8, as SQLite takes it (on Windows as well).
        const std::filesystem::path parent = std::filesystem::u8path(path).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        // FULLMUTEX: the radios of one apply share the connection.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            *why = "the record " + path + " does not open: " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
            return false;
        }
        sqlite3_busy_timeout(db_, 30000);
        path_ = path;
        int version = 0;
        // The first read of a file that is no database says so; nothing is
        // written to it then.
        // A fresh file is switched to WAL by whichever process comes first;
        // the switch takes the file alone, and SQLite does not wait for
        // that with the busy timeout (it would deadlock), so it is tried
        // again here while others hold the file.
        for (int tries = 0;; ++tries) {
            if (Exec("PRAGMA journal_mode=WAL", why)) break;
            const int code = sqlite3_errcode(db_);
            if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || tries == 3000) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!Version(&version, why)) return false;
        if (version > kSchemaVersion) {
            *why = "the record " + path + " is of a newer radioctl (schema " + std::to_string(version) +
                   ", this one knows " + std::to_string(kSchemaVersion) + "): left as it is";
            return false;
        }
        if (version < kSchemaVersion) {
            // Another process may migrate at the same time: the version is
            // read again inside the write lock.
            if (!Exec("BEGIN IMMEDIATE", why)) return false;
            if (!Version(&version, why)) return Exec("ROLLBACK", why), false;
            for (int v = version; v < kSchemaVersion; ++v)
                if (!Exec(kMigrations[v], why)) return Exec("ROLLBACK", why), false;
            if (!Exec("PRAGMA user_version=" + std::to_string(kSchemaVersion), why) || !Exec("COMMIT", why))
                return false;
        }
        Exec("PRAGMA synchronous=NORMAL", why);  // WAL keeps every commit whole; a power cut may lose the last ones
        return Prepare(&insert_, "INSERT INTO record(" RECORD_SQL_NAMES ") VALUES(" RECORD_SQL_PLACES ")", why) &&
               Prepare(&peek_, "SELECT next FROM id_sequence WHERE line = ?1", why) &&
               Prepare(&upsert_,
                       "INSERT INTO id_sequence(line, next) VALUES(?1, ?2) "
                       "ON CONFLICT(line) DO UPDATE SET next = excluded.next",
                       why);
    }

    bool Add(const RecordEntry& e, std::string* why) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        sqlite3_reset(insert_);
        for (int c = 0; c < kRecordColumnCount; ++c) {
            const std::string v = RecordColumn(e, c);
            if (v.empty() && c != 0)
                sqlite3_bind_null(insert_, c + 1);
            else
                sqlite3_bind_text(insert_, c + 1, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
        if (sqlite3_step(insert_) != SQLITE_DONE) return Fail("adding to", why);
        return true;
    }

    bool Query(const HistoryFilter& f, const std::function<void(const RecordEntry&)>& each,
               std::string* why) override
    {
        std::vector<std::string> values;
        const std::string sql = "SELECT " RECORD_SQL_NAMES " FROM record" + HistoryWhere(f, &values, "?") +
                                " ORDER BY time, rowid";
        sqlite3_stmt* s = nullptr;
        if (!Prepare(&s, sql, why)) return false;
        for (std::size_t i = 0; i < values.size(); ++i)
            sqlite3_bind_text(s, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            RecordEntry e;
            for (int c = 0; c < kRecordColumnCount; ++c) {
                const unsigned char* t = sqlite3_column_text(s, c);
                if (t) SetRecordColumn(&e, c, reinterpret_cast<const char*>(t));
            }
            each(e);
        }
        sqlite3_finalize(s);
        return rc == SQLITE_DONE || Fail("reading", why);
    }

    bool Remove(const std::string& uuid, std::string* why) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        sqlite3_stmt* s = nullptr;
        if (!Prepare(&s, "DELETE FROM record WHERE uuid = ?1", why)) return false;
        sqlite3_bind_text(s, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        return ok || Fail("taking an entry out of", why);
    }

    bool TakeIds(const std::string& line, int from, int count, int last, bool peek, int* first,
                 std::string* why) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // IMMEDIATE: the write lock first, so that no other station reads
        // the same next between this read and its write.
        if (!Exec("BEGIN IMMEDIATE", why)) return false;
        sqlite3_reset(peek_);
        sqlite3_bind_text(peek_, 1, line.c_str(), -1, SQLITE_TRANSIENT);
        int rc = sqlite3_step(peek_);
        int next = from;
        if (rc == SQLITE_ROW) next = std::max(from, sqlite3_column_int(peek_, 0));
        else if (rc != SQLITE_DONE) return Fail("reading the ID sequence of", why), Exec("ROLLBACK", why), false;
        sqlite3_reset(peek_);
        *first = next;
        if (next + count - 1 > last) {
            *why = SequencePast(line, next, count, last);
            Exec("ROLLBACK", why);
            return false;
        }
        if (peek) return Exec("ROLLBACK", why);
        sqlite3_reset(upsert_);
        sqlite3_bind_text(upsert_, 1, line.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(upsert_, 2, next + count);
        if (sqlite3_step(upsert_) != SQLITE_DONE) {
            Fail("taking IDs from", why);
            Exec("ROLLBACK", why);
            return false;
        }
        return Exec("COMMIT", why);
    }

private:
    bool Exec(const std::string& sql, std::string* why)
    {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
        *why = Damage(message ? message : sqlite3_errmsg(db_));
        sqlite3_free(message);
        return false;
    }
    bool Version(int* version, std::string* why)
    {
        sqlite3_stmt* s = nullptr;
        if (!Prepare(&s, "PRAGMA user_version", why)) return false;
        const bool ok = sqlite3_step(s) == SQLITE_ROW;
        if (ok) *version = sqlite3_column_int(s, 0);
        else *why = Damage(sqlite3_errmsg(db_));
        sqlite3_finalize(s);
        return ok;
    }
    bool Prepare(sqlite3_stmt** s, const std::string& sql, std::string* why)
    {
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, s, nullptr) == SQLITE_OK) return true;
        *why = Damage(sqlite3_errmsg(db_));
        return false;
    }
    bool Fail(const char* doing, std::string* why)
    {
        *why = doing + std::string(" the record ") + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    // A file that is not a database, or a damaged one, is named as such: it
    // is the user's to look at, and is never written over.
    std::string Damage(const std::string& message) const
    {
        const int code = sqlite3_errcode(db_);
        if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT)
            return "the record " + path_ + " is damaged or no record (" + message + "): left as it is";
        return "the record " + path_ + ": " + message;
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr, *peek_ = nullptr, *upsert_ = nullptr;
    std::string path_;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<RecordStore> OpenSqliteRecord(const std::string& path, std::string* why)
{
    auto store = std::make_unique<SqliteRecord>();
    if (!store->Open(path, why)) return nullptr;
    return store;
}
#endif
