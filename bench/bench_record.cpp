// The cost of radioctl's record: one entry added (SQLite, and a local
// PostgreSQL server the bench starts itself where one is installed), and
// `radioctl history --csv` over 100,000 entries, each beside its aim.
//   build/bench/bench_record [ENTRIES]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Record.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An entry as a write's report gives it: settings before and after, the fields.
RecordEntry SampleEntry()
{
    Options o;
    o.command = "apply";
    Report r(o);
    r.Add("port", "COM3");
    r.Add("device", "/dev/ttyUSB2");
    r.Add("baud", 19200);
    r.Add("parity", "even");
    r.Add("model", 1);
    r.Add("version", "2.3");
    r.Add("channel", 9);
    r.Add("air_rate", "9600");
    r.Add("id", "0108");
    r.Note("before", Json{{"channel", 5}, {"air_rate", "9600"}, {"baud", 9600}, {"parity", "none"}, {"id", "1234"}});
    r.Note("want", Json{{"channel", 9}, {"air_rate", "9600"}, {"baud", 19200}, {"parity", "even"}, {"id", "0108"}});
    return EntryOf(r, 0, "");
}

// Milliseconds per entry over n entries added one by one, as radioctl adds
// them (each its own commit); the median of five rounds.
double MsPerEntry(RecordStore& store, int n)
{
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < n; ++i) {
            RecordEntry e = SampleEntry();
            std::string why;
            if (!store.Add(e, &why)) {
                std::fprintf(stderr, "bench_record: %s\n", why.c_str());
                std::exit(1);
            }
        }
        rounds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / n);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[2];
}

void Line(const char* what, double value, const char* unit, const char* aim, bool met)
{
    std::printf("%-44s %9.3f %-3s  aim %-8s %s\n", what, value, unit, aim, met ? "met" : "MISSED");
}

bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    const fs::path dir = fs::temp_directory_path() / ("bench-record-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string why;

    {
        auto store = OpenSqliteRecord((dir / "cost.sqlite").string(), &why);
        if (!store) return std::fprintf(stderr, "bench_record: %s\n", why.c_str()), 1;
        const double ms = MsPerEntry(*store, 200);
        Line("one entry, SQLite (WAL, its own commit)", ms, "ms", "<= 2 ms", ms <= 2.0);
    }

    // A local server of the bench's own, on a socket in the folder.
    const std::string bin = "/usr/lib/postgresql/15/bin";
    if (fs::exists(bin + "/initdb")) {
        const fs::path pg = dir / "pg";
        fs::create_directories(pg);
        std::string as;
        if (geteuid() == 0) {
            as = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
            Run("chown nobody " + pg.string());
        }
        const std::string quiet = " >>" + (pg / "out").string() + " 2>&1";
        if (Run(as + bin + "/initdb -D " + (pg / "data").string() + " -A trust -U radio" + quiet) &&
            Run(as + bin + "/pg_ctl -D " + (pg / "data").string() + " -l " + (pg / "log").string() +
                " -w -o \"-k " + pg.string() + " -c listen_addresses=\" start" + quiet)) {
            auto store = OpenPostgresRecord("postgresql://radio@/postgres?host=" + pg.string(),
                                            (dir / "spool.sqlite").string(), &why);
            if (store) {
                const double ms = MsPerEntry(*store, 200);
                Line("one entry, local PostgreSQL (socket, fsync on)", ms, "ms", "<= 5 ms", ms <= 5.0);
            } else {
                std::printf("PostgreSQL: %s\n", why.c_str());
            }
            store.reset();
            Run(as + bin + "/pg_ctl -D " + (pg / "data").string() + " -w -m fast stop" + quiet);
        } else {
            std::printf("PostgreSQL: the bench's server did not start (%s)\n", (pg / "out").c_str());
        }
    } else {
        std::printf("PostgreSQL: not installed (scripts/setup.sh); its figure is left out\n");
    }

    // history --csv over the entries, as a user runs it; the entries are
    // put in under one commit, which is not what is measured.
    const std::string big = (dir / "big.sqlite").string();
    {
        auto store = OpenSqliteRecord(big, &why);
        if (!store) return std::fprintf(stderr, "bench_record: %s\n", why.c_str()), 1;
    }
    Run("sqlite3 " + big + " 'PRAGMA journal_mode=WAL' >/dev/null");
    {
        // The same sample entry under fresh UUIDs, in one transaction.
        const RecordEntry e = SampleEntry();
        std::string sql = "BEGIN;\n";
        for (int i = 0; i < entries; ++i) {
            sql += "INSERT INTO record VALUES(";
            for (int c = 0; c < kRecordColumnCount; ++c) {
                std::string v = c == 0 ? NewUuid() : RecordColumn(e, c);
                std::string q;
                for (const char ch : v) q += ch == '\'' ? std::string("''") : std::string(1, ch);
                sql += (c ? "," : "") + (v.empty() ? std::string("NULL") : "'" + q + "'");
            }
            sql += ");\n";
        }
        sql += "COMMIT;\n";
        const fs::path file = dir / "fill.sql";
        FILE* f = std::fopen(file.c_str(), "w");
        std::fwrite(sql.data(), 1, sql.size(), f);
        std::fclose(f);
        if (!Run("sqlite3 " + big + " <" + file.string())) return std::fprintf(stderr, "bench_record: fill failed\n"), 1;
    }
    std::vector<double> runs;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        if (!Run(std::string(RADIOCTL_EXE) + " --record " + big + " history --csv >" + (dir / "out.csv").string()))
            return std::fprintf(stderr, "bench_record: history failed\n"), 1;
        runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    char what[80];
    std::snprintf(what, sizeof what, "history --csv over %d entries", entries);
    Line(what, runs[1], "s", "< 1 s", runs[1] < 1.0);
    std::printf("(%.1f MB of CSV)\n", static_cast<double>(fs::file_size(dir / "out.csv")) / 1e6);
    fs::remove_all(dir);
    return 0;
}
