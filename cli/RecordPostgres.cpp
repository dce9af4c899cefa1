// The record of a line: one PostgreSQL database the stations share. An
// entry that cannot reach the server waits in the station's SQLite spool
// and is sent on once the server answers again; the UUID is the key, so an
// entry sent twice (by two processes emptying one spool, or by one that
// stopped between the send and the spool's delete) is kept once.
#ifdef RADIODEMO_HAVE_LIBPQ
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <libpq-fe.h>

#include "Record.h"
#include "RecordSql.h"

namespace {

// Whether a failed connection is a server away (the spool takes the
// entries) rather than a server that refuses (a user, a password or a
// database that is wrong: said before any radio is touched).
bool ServerAway(const std::string& message)
{
    for (const char* away : {"Connection refused", "No such file or directory", "timeout expired",
                             "Network is unreachable", "No route to host", "server closed the connection",
                             "the database system is starting up", "the database system is shutting down",
                             "could not receive data", "could not send data", "no connection to the server"})
        if (message.find(away) != std::string::npos) return true;
    return false;
}

std::string OneLine(std::string message)
{
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    for (char& c : message)
        if (c == '\n' || c == '\t') c = ' ';
    return message;
}

// The schema's version, in the one row of radioctl_schema; each step takes
// a database one version on, so that a line's server set up by an older
// radioctl is brought forward by the first station of a newer one. A
// database made before the version was kept has the tables of version 1
// already: the first step creates only what is not there.
constexpr int kSchemaVersion = 1;
const char* const kMigrations[kSchemaVersion] = {
    // 0 -> 1: the entries and the lines' ID sequences.
    "CREATE TABLE IF NOT EXISTS record (" RECORD_SQL_COLUMNS ", added BIGSERIAL);"
    "CREATE INDEX IF NOT EXISTS record_time ON record(\"time\");"
    "CREATE INDEX IF NOT EXISTS record_radio ON record(radio_id);"
    "CREATE TABLE IF NOT EXISTS id_sequence (line TEXT PRIMARY KEY, next INTEGER NOT NULL)",
};

class PostgresRecord : public RecordStore {
public:
    ~PostgresRecord() override
    {
        if (conn_) PQfinish(conn_);
    }

    bool Open(const std::string& conninfo, const std::string& spoolPath, std::string* why)
    {
        conninfo_ = conninfo;
        spoolPath_ = spoolPath;
        const bool connected = Connect(why);
        if (!connected && !away_) return false;  // refused: no spool for a server that is not to be had
        std::string spoolWhy;
        spool_ = OpenSqliteRecord(spoolPath, &spoolWhy);
        if (!spool_) {
            *why = "the spool of " + conninfo + ": " + spoolWhy;
            return false;
        }
        return !connected || Flush(why);  // away: the spool keeps the entries meanwhile
    }

    bool Add(const RecordEntry& e, std::string* why) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!conn_ && !Reconnect()) return Spool(e, why);
        if (!Flush(why) && !conn_) return Spool(e, why);
        if (Insert(e, why)) return true;
        return !conn_ && Spool(e, why);  // the server went mid-send
    }

    bool Query(const HistoryFilter& f, const std::function<void(const RecordEntry&)>& each,
               std::string* why) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!Ready(why)) return false;
        std::vector<std::string> values;
        const std::string sql = "SELECT " RECORD_SQL_NAMES " FROM record" + HistoryWhere(f, &values, "$") +
                                " ORDER BY \"time\", added";
        std::vector<const char*> params;
        for (const std::string& v : values) params.push_back(v.c_str());
        // Row by row: a long history is not held whole.
        if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(), nullptr,
                               nullptr, 0) ||
            !PQsetSingleRowMode(conn_))
            return Failed("reading", why);
        bool ok = true;
        while (PGresult* res = PQgetResult(conn_)) {
            const ExecStatusType st = PQresultStatus(res);
            if (st == PGRES_SINGLE_TUPLE) {
                RecordEntry e;
                for (int c = 0; c < kRecordColumnCount; ++c)
                    if (!PQgetisnull(res, 0, c)) SetRecordColumn(&e, c, PQgetvalue(res, 0, c));
                each(e);
            } else if (st != PGRES_TUPLES_OK) {
                *why = "reading the record " + conninfo_ + ": " + OneLine(PQresultErrorMessage(res));
                ok = false;
            }
            PQclear(res);
        }
        return ok;
    }

    bool TakeIds(const std::string& line, int from, int count, int last, bool peek, int* first,
                 std::string* why) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Only the server knows which IDs the line's stations took.
        if (!Ready(why)) return false;
        const std::string fromText = std::to_string(from), countText = std::to_string(count);
        const char* params[] = {line.c_str(), fromText.c_str(), countText.c_str()};
        if (!Command("BEGIN", why)) return false;
        // One statement takes the row's lock, reads and moves it on: two
        // stations asking at once get one run each.
        PGresult* res =
            peek ? PQexecParams(conn_,
                                "SELECT GREATEST(COALESCE((SELECT next FROM id_sequence WHERE line = $1), $2::int), "
                                "$2::int) + 0 * $3::int",
                                3, nullptr, params, nullptr, nullptr, 0)
                 : PQexecParams(conn_,
                                "INSERT INTO id_sequence(line, next) VALUES($1, $2::int + $3::int) "
                                "ON CONFLICT (line) DO UPDATE SET next = GREATEST(id_sequence.next, $2::int) + $3::int "
                                "RETURNING next - $3::int",
                                3, nullptr, params, nullptr, nullptr, 0);
        const bool got = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1;
        if (got) *first = std::atoi(PQgetvalue(res, 0, 0));
        else *why = "taking IDs from the record " + conninfo_ + ": " + OneLine(PQresultErrorMessage(res));
        PQclear(res);
        std::string ignored;
        if (!got) return Command("ROLLBACK", &ignored), false;
        if (*first + count - 1 > last) {
            *why = SequencePast(line, *first, count, last);
            Command("ROLLBACK", &ignored);
            return false;
        }
        return Command(peek ? "ROLLBACK" : "COMMIT", why);
    }

    bool SendOn(std::string* why) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!conn_ && !Reconnect()) {
            *why = "the record's server " + conninfo_ + " cannot be reached yet";
            return false;
        }
        return Flush(why);
    }

private:
    bool Connect(std::string* why)
    {
        if (conn_) PQfinish(conn_);
        lastTry_ = std::chrono::steady_clock::now();
        // A server that does not answer at all is given a few seconds.
        const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
        const char* values[] = {conninfo_.c_str(), "5", "radioctl", nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (PQstatus(conn_) == CONNECTION_OK) {
            away_ = false;
            PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);  // "already exists, skipping"
            // Stations that start together create or migrate the tables
            // once: the lock keeps the second's from racing the first's.
            if (!Command("BEGIN", why) || !Command("SELECT pg_advisory_xact_lock(7205417)", why) ||
                !Command("CREATE TABLE IF NOT EXISTS radioctl_schema (version INTEGER NOT NULL)", why))
                return false;
            int version = 0;
            if (!SchemaVersion(&version, why)) return false;
            if (version > kSchemaVersion) {
                *why = "the record " + conninfo_ + " is of a newer radioctl (schema " + std::to_string(version) +
                       ", this one knows " + std::to_string(kSchemaVersion) + "): left as it is";
                std::string ignored;
                Command("ROLLBACK", &ignored);
                PQfinish(conn_);
                conn_ = nullptr;
                return false;
            }
            for (int v = version; v < kSchemaVersion; ++v)
                if (!Command(kMigrations[v], why)) return false;
            const std::string setVersion = "DELETE FROM radioctl_schema; INSERT INTO radioctl_schema VALUES (" +
                                           std::to_string(kSchemaVersion) + ")";
            return (version == kSchemaVersion || Command(setVersion.c_str(), why)) && Command("COMMIT", why);
        }
        const std::string message = OneLine(PQerrorMessage(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
        away_ = ServerAway(message);
        *why = (away_ ? "the record's server " : "the record ") + conninfo_ + (away_ ? " cannot be reached: " : " refuses: ") +
               message;
        return false;
    }
    // Once the server went away, it is tried again at most every few
    // seconds, so that a station without its server is not slowed down.
    bool Reconnect()
    {
        if (std::chrono::steady_clock::now() - lastTry_ < std::chrono::seconds(2)) return false;
        std::string why;
        return Connect(&why);
    }
    bool Ready(std::string* why)
    {
        if (conn_ && PQstatus(conn_) == CONNECTION_OK) return true;
        lastTry_ = {};
        if (Connect(why)) return true;
        return false;
    }
    // The version of the tables, 0 for a database that has none yet.
    bool SchemaVersion(int* version, std::string* why)
    {
        PGresult* res = PQexec(conn_, "SELECT max(version) FROM radioctl_schema");
        const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1;
        if (ok)
            *version = PQgetisnull(res, 0, 0) ? 0 : std::atoi(PQgetvalue(res, 0, 0));
        else
            *why = "the record " + conninfo_ + ": " + OneLine(PQresultErrorMessage(res));
        PQclear(res);
        if (!ok) Lost();
        return ok;
    }
    bool Command(const char* sql, std::string* why)
    {
        PGresult* res = PQexec(conn_, sql);
        const ExecStatusType st = PQresultStatus(res);
        const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
        if (!ok) *why = "the record " + conninfo_ + ": " + OneLine(PQresultErrorMessage(res));
        PQclear(res);
        if (!ok) Lost();
        return ok;
    }
    bool Failed(const char* doing, std::string* why)
    {
        *why = doing + std::string(" the record ") + conninfo_ + ": " + OneLine(PQerrorMessage(conn_));
        Lost();
        return false;
    }
    // A connection that broke is let go: the next entry tries afresh.
    void Lost()
    {
        if (conn_ && PQstatus(conn_) == CONNECTION_BAD) {
            PQfinish(conn_);
            conn_ = nullptr;
            away_ = true;
            lastTry_ = {};  // the next entry tries again at once: the server may be back
        }
    }
    bool Insert(const RecordEntry& e, std::string* why)
    {
        std::string places;
        for (int c = 1; c <= kRecordColumnCount; ++c) places += (c > 1 ? ", $" : "$") + std::to_string(c);
        std::vector<std::string> texts(kRecordColumnCount);
        std::vector<const char*> params(kRecordColumnCount);
        for (int c = 0; c < kRecordColumnCount; ++c) {
            texts[c] = RecordColumn(e, c);
            params[c] = texts[c].empty() && c != 0 ? nullptr : texts[c].c_str();
        }
        const std::string sql =
            "INSERT INTO record(" RECORD_SQL_NAMES ") VALUES(" + places + ") ON CONFLICT (uuid) DO NOTHING";
        PGresult* res = PQexecParams(conn_, sql.c_str(), kRecordColumnCount, nullptr, params.data(), nullptr, nullptr, 0);
        const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        if (!ok) *why = "adding to the record " + conninfo_ + ": " + OneLine(PQresultErrorMessage(res));
        PQclear(res);
        if (!ok) Lost();
        return ok;
    }
    // Keeps the entry until the server is back, and says so once.
    bool Spool(const RecordEntry& e, std::string* why)
    {
        if (!spool_->Add(e, why)) return false;
        if (!toldSpool_)
            std::fprintf(stderr, "radioctl: the record's server cannot be reached: entries wait in %s\n",
                         spoolPath_.c_str());
        toldSpool_ = true;
        return true;
    }
    // Sends what waits in the spool, oldest first; each entry leaves the
    // spool once the server has it.
    bool Flush(std::string* why)
    {
        std::vector<RecordEntry> waiting;
        if (!spool_->Query({}, [&](const RecordEntry& e) { waiting.push_back(e); }, why)) return false;
        for (const RecordEntry& e : waiting)
            if (!Insert(e, why) || !spool_->Remove(e.uuid, why)) return false;
        return true;
    }

    std::string conninfo_, spoolPath_;
    bool toldSpool_ = false;
    PGconn* conn_ = nullptr;
    bool away_ = false;
    std::chrono::steady_clock::time_point lastTry_{};
    std::unique_ptr<RecordStore> spool_;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<RecordStore> OpenPostgresRecord(const std::string& conninfo, const std::string& spoolPath,
                                                std::string* why)
{
    auto store = std::make_unique<PostgresRecord>();
    if (!store->Open(conninfo, spoolPath, why)) return nullptr;
    return store;
}
#endif
