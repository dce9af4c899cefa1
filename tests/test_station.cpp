// radioctl station, and the record a long run keeps: radioctl against
// radiosim, both as programs, the radios appearing and going on ptys.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "postgres_fixture.h"
#include "radiosim_process.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<Json> JsonLines(const std::string& text)
{
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(Json::parse(l, nullptr, false));
    return lines;
}

// Waits for the condition with a bound that only a fault reaches.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound = 60s)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A program of the test's own, its standard output in a file (no terminal)
// or on a pty (a terminal whose screen the test reads); stderr in a file.
class Program {
public:
    Program(const std::vector<std::string>& args, const fs::path& dir, bool terminal = false)
    {
        out_ = (dir / ("out-" + std::to_string(++count_))).string();
        const std::string err = out_ + ".err";
        int slave = -1;
        if (terminal) {
            winsize ws{};
            ws.ws_col = 400;  // wide enough for a whole reason
            ws.ws_row = 50;
            if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return;
        }
        std::vector<std::string> own = args;
        std::vector<char*> argv;
        for (std::string& a : own) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int o = terminal ? slave : open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (terminal) {
            close(slave);
            reader_ = std::thread([this] {
                char buf[4096];
                for (;;) {
                    pollfd p{master_, POLLIN, 0};
                    if (poll(&p, 1, 50) < 0) break;
                    if (!(p.revents & (POLLIN | POLLHUP))) {
                        if (done_) break;
                        continue;
                    }
                    const ssize_t n = read(master_, buf, sizeof buf);
                    if (n <= 0) break;
                    const std::lock_guard<std::mutex> lock(screen_);
                    screenText_.append(buf, static_cast<std::size_t>(n));
                }
            });
        }
    }
    ~Program()
    {
        if (pid_ > 0) End(SIGKILL);
        done_ = true;
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) close(master_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // What it wrote so far.
    std::string Out()
    {
        if (master_ < 0) return ReadAll(out_);
        const std::lock_guard<std::mutex> lock(screen_);
        return screenText_;
    }
    std::string Err() const { return ReadAll(out_ + ".err"); }
    void Signal(int sig) const { kill(pid_, sig); }
    // Sends the signal and answers its exit status (-1: it did not exit).
    int End(int sig)
    {
        kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A pty's last bytes are read before the reader stops.
        done_ = true;
        if (reader_.joinable()) reader_.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static inline int count_ = 0;
    std::string out_;
    pid_t pid_ = -1;
    int master_ = -1;
    std::thread reader_;
    std::mutex screen_;
    std::string screenText_;
    std::atomic<bool> done_{false};
};

// The virtual radio on a link at the path given, as if plugged in there;
// Pull() takes it out again.
class Radio : public RadiosimProcess {
public:
    Radio(const std::string& link, const std::string& options) : RadiosimProcess(link, options, link + ".heard") {}
    void Pull() { Stop(); }
};

class Station : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int n = 1; n <= 9; ++n)
            setenv(("RADIODEMO_COM" + std::to_string(n)).c_str(), "/nonexistent/radioctl-test-port", 1);
        dir_ = fs::path(::testing::TempDir()) / ("radioctl-station-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        unsetenv("RADIODEMO_RECORD");
        profile_ = (dir_ / "line7.json").string();
        std::ofstream(profile_) << R"({"channel": 9, "air_rate": "4800", "baud": 19200, "parity": "even"})";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Port(const char* name) const { return (dir_ / name).string(); }
    // radioctl run to its end: its exit status, and its stdout.
    std::pair<int, std::string> Radioctl(const std::string& args) const
    {
        FILE* p = popen((std::string(RADIOCTL_EXE) + " " + args + " 2>/dev/null").c_str(), "r");
        std::string out;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        const int status = pclose(p);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }
    fs::path dir_;
    std::string profile_;
};

// The events of one port among a station's JSON lines.
std::vector<Json> EventsOf(const std::vector<Json>& lines, const std::string& port, const std::string& event)
{
    std::vector<Json> found;
    for (const Json& l : lines)
        if (l.is_object() && l.value("port", "") == port && l.value("event", "") == event) found.push_back(l);
    return found;
}

TEST_F(Station, ProgramsEachRadioThatAppearsOnceAndTellsTheSessionOnCtrlC)
{
    const std::string a = Port("a"), b = Port("b"), f = Port("f"), lamp = Port("lamp");
    Program station({RADIOCTL_EXE, "station", profile_, "--ports", a + "," + b + "," + f, "--id-from", "0100", "--test",
                     "field-strength:-90", "--on-pass", "echo pass $RADIODEMO_PORT $RADIODEMO_ID >> " + lamp,
                     "--on-fail", "echo fail $RADIODEMO_PORT $RADIODEMO_ID >> " + lamp},
                    dir_);
    auto lines = [&] { return JsonLines(station.Out()); };
    auto results = [&](const std::string& port) {
        return EventsOf(lines(), port, "pass").size() + EventsOf(lines(), port, "fail").size();
    };
    // A radio at the settings radios come with; then, beside it, one at
    // settings only the whole scan finds, that hears too little.
    auto first = std::make_unique<Radio>(a, "--channel 3 --field-strength 70");
    ASSERT_TRUE(WaitUntil([&] { return results(a) == 1; })) << station.Out() << station.Err();
    Radio weak(b, "--baud 38400 --parity odd --field-strength 95");
    ASSERT_TRUE(WaitUntil([&] { return results(b) == 1; })) << station.Out() << station.Err();
    // And one whose read goes wrong: its ID is left unused.
    Radio garbled(f, "--fault bad-checksum:0x08");
    ASSERT_TRUE(WaitUntil([&] { return results(f) == 1; })) << station.Out() << station.Err();
    // All are left in their fixtures while the station goes on looking:
    // none is written, or tried, again.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(first->HeardWrites(), 4);
    EXPECT_EQ(weak.HeardWrites(), 4);
    EXPECT_EQ(results(f), 1u) << station.Out();
    // The first is taken out, and another radio is put in its place.
    first.reset();
    ASSERT_TRUE(WaitUntil([&] { return !EventsOf(lines(), a, "absent").empty(); })) << station.Out();
    Radio next(a, "--channel 5 --field-strength 60");
    ASSERT_TRUE(WaitUntil([&] { return results(a) == 2; })) << station.Out() << station.Err();
    EXPECT_EQ(station.End(SIGINT), 130);

    const std::vector<Json> all = lines();
    for (const Json& l : all) EXPECT_TRUE(l.is_object()) << station.Out();  // every line one JSON object
    const std::vector<Json> passedA = EventsOf(all, a, "pass"), failedB = EventsOf(all, b, "fail");
    ASSERT_EQ(passedA.size(), 2u) << station.Out();
    ASSERT_EQ(failedB.size(), 1u) << station.Out();
    // Each radio its own ID from the line's sequence, in the order they came.
    EXPECT_EQ(passedA[0].value("id", ""), "0100");
    EXPECT_EQ(passedA[0].value("channel", 0), 9);
    EXPECT_EQ(passedA[0].value("field_strength", 0), -70);
    EXPECT_EQ(failedB[0].value("id", ""), "0101");
    EXPECT_NE(failedB[0].value("error", "").find("field strength -95 dBm is below -90 dBm"), std::string::npos);
    const std::vector<Json> failedF = EventsOf(all, f, "fail");
    ASSERT_EQ(failedF.size(), 1u) << station.Out();
    EXPECT_EQ(failedF[0].value("skipped_id", ""), "0102");
    EXPECT_EQ(failedF[0].value("error", ""), "bad reply to read step 2");
    EXPECT_EQ(passedA[1].value("id", ""), "0103");
    EXPECT_EQ(all.back().value("event", ""), "summary");
    EXPECT_EQ(all.back().value("done", 0), 4);
    EXPECT_EQ(all.back().value("passed", 0), 2);
    EXPECT_EQ(all.back().value("failed", 0), 2);
    EXPECT_EQ(all.back().value("exit", 0), 130);
    EXPECT_EQ(
        ReadAll(lamp),
        "pass " + a + " 0100\nfail " + b + " 0101\nfail " + f + "\npass " + a + " 0103\n");  // f holds no ID known
    // Each result is in the record, as apply's are.
    const auto [code, history] = Radioctl("--json history");
    EXPECT_EQ(code, 0);
    std::multiset<std::string> ids;
    for (const Json& e : JsonLines(history))
        if (e.value("command", "") == "station") ids.insert(e.value("radio_id", "") + "/" + e.value("skipped_id", ""));
    EXPECT_EQ(ids, (std::multiset<std::string>{"0100/", "0101/", "/0102", "0103/"})) << history;
}

TEST_F(Station, RefusesLimitsItCannotTakeBeforeLookingAtAPort)
{
    const struct {
        std::string args, said;
    } cases[] = {
        {"--test field-strength:strong", "--test takes field-strength:MIN"},
        {"--test field-strength:90", "--test takes field-strength:MIN"},  // a level is below 0 dBm
        {"--test power:3", "--test takes field-strength:MIN"},
        {"--link-test 30", "--link-test takes SECONDS:MIN%"},
        {"--link-test 0:95%", "--link-test takes SECONDS:MIN%"},
        {"--link-test 30:101%", "--link-test takes SECONDS:MIN%"},
        {"--id-from 12", "--id-from takes four decimal digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto [code, out] = Radioctl("--json station " + profile_ + " --ports " + Port("never") + " " + c.args);
        EXPECT_EQ(code, 2);
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
    EXPECT_EQ(Radioctl("station " + profile_).first, 2);  // no ports: the station has no fixture
}

TEST_F(Station, TheLinkTestPassesARadioWhoseFarStationEchoesAndFailsOneWithout)
{
    const std::string echoed = Port("e1"), alone = Port("e2");
    Program station({RADIOCTL_EXE, "--record", "off", "station", profile_, "--ports", echoed + "," + alone,
                     "--link-test", "2:100%"},
                    dir_);
    Radio withEcho(echoed, "--echo"), without(alone, "");
    auto results = [&] {
        const std::vector<Json> lines = JsonLines(station.Out());
        return EventsOf(lines, echoed, "pass").size() + EventsOf(lines, alone, "fail").size();
    };
    ASSERT_TRUE(WaitUntil([&] { return results() == 2; })) << station.Out() << station.Err();
    EXPECT_EQ(station.End(SIGINT), 130);
    const std::vector<Json> lines = JsonLines(station.Out());
    const Json pass = EventsOf(lines, echoed, "pass").at(0), fail = EventsOf(lines, alone, "fail").at(0);
    EXPECT_GE(pass.value("link_sent", 0), 1) << pass;
    EXPECT_EQ(pass.value("link_matched", -1), pass.value("link_sent", 0)) << pass;
    EXPECT_EQ(fail.value("link_matched", -1), 0) << fail;
    EXPECT_NE(fail.value("error", "").find("sends matched, fewer than 100%"), std::string::npos) << fail;
}

TEST_F(Station, ARadioPulledOutMidWriteIsAFailThatSaysWhatItHolds)
{
    // On a terminal: the port's line refreshes in place, and the bell rings
    // on the result. The radio leaves its channel step unanswered, and is
    // pulled out while the station waits for it.
    const std::string c = Port("c");
    Program station({RADIOCTL_EXE, "--record", "off", "--reply-timeout", "5000", "station", profile_, "--ports", c},
                    dir_, true);
    Radio radio(c, "--fault silent:0x07");
    ASSERT_TRUE(WaitUntil([&] { return radio.HeardWrites() == 3; })) << station.Out();
    radio.Pull();
    ASSERT_TRUE(WaitUntil([&] { return station.Out().find("FAIL") != std::string::npos; })) << station.Out();
    EXPECT_EQ(station.End(SIGTERM), 143);
    const std::string screen = station.Out();
    EXPECT_NE(screen.find("FAIL  the port " + c +
                          " is gone (device removed): air rate 4800 and ID 1234 were "
                          "written; channel 9 may have been; serial 19200-E was not"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find('\a'), std::string::npos);
    EXPECT_NE(screen.find("\033[2A"), std::string::npos);  // back over the port's line and the counts
    EXPECT_NE(screen.find("done 1  passed 0  failed 1"), std::string::npos) << screen;
    EXPECT_NE(station.Err().find("radioctl: terminated"), std::string::npos) << station.Err();
}

TEST_F(Station, CtrlCLetsTheRadioUnderWayFinishAndASecondStopsItAfterItsWriteSteps)
{
    for (const int signals : {1, 2}) {
        SCOPED_TRACE(signals);
        const std::string d = Port(signals == 1 ? "d1" : "d2");
        Program station({RADIOCTL_EXE, "--record", "off", "--reply-timeout", "3000", "station", profile_, "--ports", d},
                        dir_);
        // A radio that takes its time: each step 200 ms, the write 4 of them.
        Radio radio(d, "--turnaround 200");
        ASSERT_TRUE(WaitUntil([&] { return radio.HeardWrites() > 0; })) << station.Out();
        if (signals == 2) {
            station.Signal(SIGINT);
            ASSERT_TRUE(WaitUntil([&] { return station.Out().find("\"event\":\"stopping\"") != std::string::npos; }));
        }
        EXPECT_EQ(station.End(SIGINT), 130);
        EXPECT_EQ(radio.HeardWrites(), 4);  // never a radio half-written
        const std::vector<Json> lines = JsonLines(station.Out());
        ASSERT_FALSE(lines.empty()) << station.Out();
        Json result;
        for (const Json& l : lines)
            if (l.value("event", "") == "pass" || l.value("event", "") == "fail") result = l;
        const Json& summary = lines.back();
        if (signals == 1) {
            // Read back and passed, as if nothing had been pressed.
            EXPECT_EQ(result.value("event", ""), "pass") << station.Out();
            EXPECT_EQ(result.value("channel", 0), 9) << station.Out();
            EXPECT_EQ(summary.value("passed", 0), 1) << station.Out();
        } else {
            EXPECT_EQ(result.value("event", ""), "fail") << station.Out();
            EXPECT_NE(result.value("error", "").find("not read back"), std::string::npos) << station.Out();
            EXPECT_EQ(summary.value("failed", 0), 1) << station.Out();
        }
        EXPECT_EQ(summary.value("event", ""), "summary");
    }
}

// A SQLite record that opens and then refuses each entry, as a full disk does.
void RefuseEntries(const std::string& path)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER full BEFORE INSERT ON record BEGIN "
                           "SELECT RAISE(ABORT, 'database or disk is full'); END",
                           nullptr, nullptr, &error),
              SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

TEST_F(Station, AnEntryThatCannotBeKeptAfterTheRadioWasWrittenFailsTheCommand)
{
    const std::string record = (dir_ / "record.sqlite").string();
    ASSERT_EQ(Radioctl("--record " + record + " --port /nonexistent/none detect").first, 4);  // the record is made
    RefuseEntries(record);
    Radio radio(Port("r"), "--channel 3");
    const struct {
        const char* command;
        const char* said;  // the error's end
        const char* notSaid;
    } cases[] = {
        {"write --channel 9", "the radio was written but not recorded: ", nullptr},
        {"read", "not recorded: ", "written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto [code, out] = Radioctl("--record " + record + " --port " + Port("r") + " --json " + c.command);
        EXPECT_EQ(code, 1) << out;
        const std::vector<Json> lines = JsonLines(out);
        ASSERT_EQ(lines.size(), 1u) << out;  // the radio's line is still told
        EXPECT_EQ(lines[0].value("channel", 0), 9) << out;
        EXPECT_FALSE(lines[0].value("ok", true));
        const std::string error = lines[0].value("error", "");
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_NE(error.find("database or disk is full"), std::string::npos) << error;
        if (c.notSaid) {
            EXPECT_EQ(error.find(c.notSaid), std::string::npos) << error;
        }
    }
}

// The entries of the SQLite file at path; -1 when it cannot be read.
int EntriesIn(const std::string& path)
{
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        sqlite3_exec(
            db, "SELECT COUNT(*) FROM record",
            [](void* into, int, char** values, char**) {
                *static_cast<int*>(into) = std::atoi(values[0]);
                return 0;
            },
            &n, nullptr);
    sqlite3_close(db);
    return n;
}

TEST_F(Station, ARunningStationSendsTheSpoolOnOnceTheServerIsBack)
{
    if (!Postgres::Present()) GTEST_SKIP() << "PostgreSQL's server is not installed (scripts/setup.sh)";
    Postgres pg;
    ASSERT_TRUE(pg.ok()) << "the test's PostgreSQL server did not start";
    const std::string url = pg.Url();
    ASSERT_TRUE(pg.Stop());
    // The station starts while its server is away, and no radio comes.
    Program station({RADIOCTL_EXE, "--record", url, "station", profile_, "--ports", "/nonexistent/fixture"}, dir_);
    // Other commands of the station keep their entries in the spool meanwhile.
    for (int i = 0; i < 3; ++i) Radioctl("--record '" + url + "' --station away --port /nonexistent/away detect");
    std::string spool;
    for (const auto& f : fs::directory_iterator(dir_ / "data" / "radiodemo"))
        if (f.path().filename().string().rfind("spool-", 0) == 0 && f.path().extension() == ".sqlite")
            spool = f.path().string();
    ASSERT_EQ(EntriesIn(spool), 3);
    ASSERT_TRUE(pg.Start());
    // Nothing else runs: the station sends them on by itself.
    EXPECT_TRUE(WaitUntil([&] { return EntriesIn(spool) == 0; })) << station.Err();
    EXPECT_EQ(station.End(SIGINT), 130);
    const auto [code, history] = Radioctl("--record '" + url + "' --json history --station away");
    EXPECT_EQ(code, 0);
    std::set<std::string> uuids;
    for (const Json& e : JsonLines(history)) uuids.insert(e.value("uuid", ""));
    EXPECT_EQ(uuids.size(), 3u) << history;
    EXPECT_EQ(JsonLines(history).size(), 3u) << history;
}

}  // namespace
