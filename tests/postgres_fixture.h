// A PostgreSQL server of a test's own (Debian's postgresql: initdb and
// pg_ctl), for the record's tests against a real server.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

// A PostgreSQL server of the test's own, in a temporary folder, on a Unix
// socket there (no TCP port), run as nobody when the test runs as root (the
// server refuses root). Its superuser is "radio", trusted on the socket.
class Postgres {
public:
    static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";
    static bool Present()
    {
        return std::filesystem::exists(std::string(kBin) + "/initdb") &&
               std::filesystem::exists(std::string(kBin) + "/pg_ctl");
    }
    Postgres()
    {
        dir_ = std::filesystem::path(::testing::TempDir()) / ("radioctl-pg-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        if (geteuid() == 0) {
            as_ = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
            if (chown(dir_.c_str(), 65534, 65534) != 0) return;
        }
        ok_ = Run("initdb -D " + (dir_ / "data").string() + " -A trust -U radio --no-sync") && Start();
    }
    ~Postgres()
    {
        Stop();
        std::filesystem::remove_all(dir_);
    }
    bool ok() const { return ok_; }
    bool Start()
    {
        return Run("pg_ctl -D " + (dir_ / "data").string() + " -l " + (dir_ / "log").string() + " -w -o \"-k " +
                   dir_.string() + " -c listen_addresses= -c fsync=off\" start");
    }
    bool Stop() { return Run("pg_ctl -D " + (dir_ / "data").string() + " -w -m fast stop"); }
    std::string Url(const std::string& user = "radio", const std::string& db = "postgres") const
    {
        return "postgresql://" + user + "@/" + db + "?host=" + dir_.string();
    }

    // Runs SQL (no single quotes in it) in database db, as the server's user.
    bool Sql(const std::string& db, const std::string& sql) const
    {
        return Run("psql -X -q -v ON_ERROR_STOP=1 '" + Url("radio", db) + "' -c '" + sql + "'");
    }

private:
    bool Run(const std::string& command) const
    {
        return std::system((as_ + kBin + "/" + command + " >>" + (dir_ / "pg.out").string() + " 2>&1").c_str()) == 0;
    }
    std::filesystem::path dir_;
    std::string as_;
    bool ok_ = false;
};

#define NEED_POSTGRES()                                                            \
    if (!Postgres::Present()) {                                                    \
        GTEST_SKIP() << "PostgreSQL's server is not installed (scripts/setup.sh)"; \
    }                                                                              \
    Postgres pg;                                                                   \
    ASSERT_TRUE(pg.ok()) << "the test's PostgreSQL server did not start"
