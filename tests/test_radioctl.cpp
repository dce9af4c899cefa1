// radioctl end to end: the program against the virtual radio on ptys.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "postgres_fixture.h"
#include "radiosim_process.h"
#include "pty_fixture.h"
#include "pty_pair.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit = -1;
    std::string out;
};

// radioctl with the arguments given (quoted for the shell), stderr kept in
// err; run through before when given (another user, a time limit).
Outcome Radioctl(const std::string& args, std::string* err = nullptr, const std::string& before = "")
{
    static int calls = 0;  // tests run side by side: a file of each call's own
    const std::string errFile =
        ::testing::TempDir() + "radioctl-" + std::to_string(getpid()) + "-" + std::to_string(++calls) + ".err";
    // radioctl waits for every reply as the radio's own timing allows: no
    // test needs a longer wait.
    const std::string command = before + std::string(RADIOCTL_EXE) + " " + args + " 2>" + errFile;
    Outcome r;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    const int status = pclose(p);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (err) {
        std::ifstream in(errFile);
        std::stringstream s;
        s << in.rdbuf();
        *err = s.str();
    }
    std::remove(errFile.c_str());
    return r;
}

// The virtual radio as a program, on a link in a folder of its own.
class Sim {
public:
    explicit Sim(const std::string& options)
        : dir_(MakeDir()), link_((dir_ / "com").string()), radio_(link_, options, (dir_ / "heard").string())
    {
    }
    ~Sim()
    {
        radio_.Stop();
        fs::remove_all(dir_);
    }
    const std::string& link() const { return link_; }
    // The radio is gone, as if its adapter were pulled out.
    void Kill() { radio_.Stop(); }
    int Heard() const { return radio_.Heard(); }
    int HeardWrites() const { return radio_.HeardWrites(); }

private:
    static fs::path MakeDir()
    {
        const fs::path dir =
            fs::path(::testing::TempDir()) / ("radioctl-sim-" + std::to_string(getpid()) + "-" + std::to_string(++count_));
        fs::create_directories(dir);
        return dir;
    }
    static inline int count_ = 0;
    fs::path dir_;
    std::string link_;
    RadiosimProcess radio_;
};

// A line wired back on itself, TX to RX: every byte sent on it comes back.
class EchoLine {
public:
    EchoLine()
    {
        termios raw{};
        cfmakeraw(&raw);  // the line adds no echo of its own
        char name[256] = {};
        if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) return;
        path_ = name;
        // The slave stays open here too: a master whose slave nobody holds
        // reads as hung up between radioctl's opens.
        back_ = std::thread([this] {
            unsigned char buf[256];
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n <= 0 || write(master_, buf, static_cast<std::size_t>(n)) != n) continue;
                echoed_ += static_cast<std::size_t>(n);
            }
        });
    }
    ~EchoLine()
    {
        stop_ = true;
        if (back_.joinable()) back_.join();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    EchoLine(const EchoLine&) = delete;
    EchoLine& operator=(const EchoLine&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& path() const { return path_; }
    std::size_t Echoed() const { return echoed_; }

private:
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> echoed_{0};
    std::thread back_;
};

class RadioctlCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No COM name reaches a port of this machine.
        for (int n = 1; n <= 9; ++n)
            setenv(("RADIODEMO_COM" + std::to_string(n)).c_str(), "/nonexistent/radioctl-test-port", 1);
        // The detect cache of this test alone: none of the user's, none of another test's.
        cache_ = fs::path(::testing::TempDir()) / ("radioctl-cache-" + std::to_string(getpid()));
        fs::remove_all(cache_);
        setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
        // The record of this test alone, too: none goes into the user's home.
        setenv("XDG_DATA_HOME", (cache_ / "data").c_str(), 1);
        unsetenv("RADIODEMO_RECORD");
    }
    void TearDown() override { fs::remove_all(cache_); }
    fs::path cache_;
};

TEST_F(RadioctlCli, ReadsTheRadioItFindsByProbing)
{
    Sim sim("--baud 19200 --parity even --channel 7 --air-code 5 --id 4321 --firmware 2.3");
    setenv("RADIODEMO_COM2", sim.link().c_str(), 1);  // COM1 is absent: the scan goes on
    const Outcome r = Radioctl("--json read");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "{\"port\":\"COM2\",\"device\":\"" + sim.link() +
                         "\",\"baud\":19200,\"parity\":\"even\",\"model\":1,\"version\":\"2.3\",\"channel\":7,"
                         "\"air_rate\":\"19200\",\"id\":\"4321\",\"ok\":true}\n");
}

TEST_F(RadioctlCli, WritesFollowsTheNewSerialSettingsAndReadsBack)
{
    Sim sim("--baud 9600 --channel 5 --id 1234");
    const std::string port = "--port " + sim.link();
    const Outcome w = Radioctl(port + " --json write --channel 9 --air-rate 38400 --baud 115200 --parity odd --id 0042");
    EXPECT_EQ(w.exit, 0) << w.out;
    EXPECT_NE(w.out.find("\"baud\":115200,\"parity\":\"odd\",\"channel\":9,\"air_rate\":\"38400\",\"id\":\"0042\""),
              std::string::npos)
        << w.out;
    // The radio keeps it: read again, found at its new settings.
    const Outcome r = Radioctl(port + " --baud 115200 --parity odd --json read");
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("\"channel\":9,\"air_rate\":\"38400\",\"id\":\"0042\""), std::string::npos) << r.out;
    // Nothing given: nothing to change, and no write goes out.
    const int writes = sim.HeardWrites();
    ASSERT_GT(writes, 0);
    const Outcome same = Radioctl(port + " --baud 115200 --parity odd --json write");
    EXPECT_EQ(same.exit, 0);
    EXPECT_NE(same.out.find("\"channel\":9,\"air_rate\":\"38400\",\"id\":\"0042\",\"changes\":{}"),
              std::string::npos)
        << same.out;
    EXPECT_EQ(sim.HeardWrites(), writes);
}

TEST_F(RadioctlCli, RefusesBadValuesBeforeTouchingThePort)
{
    Sim sim("");
    setenv("RADIODEMO_COM1", sim.link().c_str(), 1);
    const std::pair<const char*, const char*> cases[] = {
        {"write --channel 13", "--channel takes 1 to 12"},
        {"write --channel 0", "--channel takes 1 to 12"},
        {"write --air-rate fast", "--air-rate takes one of 1200, 2400"},
        {"write --baud 14400", "--baud takes one of 1200"},
        {"write --parity mark", "--parity takes none, odd or even"},
        {"write --id 12g4", "--id takes four"},  // hex digits: the radio's two ID bytes
        {"write --id 123", "--id takes four"},
        {"write --channel", "--channel needs a value"},
        {"--baud 14400 read", "--baud takes one of"},
        {"--reply-timeout 0 read", "--reply-timeout takes"},
        {"read extra", "read: unexpected argument extra"},
        {"write 5", "write: unexpected argument 5"},
        {"--bogus read", "read: unknown option --bogus"},
        {"write --channel ' 7'", "--channel takes 1 to 12, not  7"},
        {"regs read ' 1F'", "the register takes 0x00 to 0xFF"},
        {"fly", "unknown command fly"},
        {"", "no command given"},
    };
    for (const auto& [args, says] : cases) {
        SCOPED_TRACE(args);
        std::string err;
        EXPECT_EQ(Radioctl(args, &err).exit, 2);
        EXPECT_NE(err.find(says), std::string::npos) << err;
    }
    for (const char* help : {"--help", "write --help", "apply -h", "help write", "-h read"}) {
        const Outcome h = Radioctl(help);
        EXPECT_EQ(h.exit, 0);
        EXPECT_EQ(h.out.rfind("radioctl ", 0) == 0 || h.out.rfind("usage: radioctl", 0) == 0, true) << h.out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sim.Heard(), 0);  // nothing went out
}

TEST_F(RadioctlCli, NoRadioAndPortErrorsHaveTheirExitCodes)
{
    Pty silent("COM1");  // a line on which nobody answers
    const Outcome none = Radioctl("--json --reply-timeout 5 detect");
    EXPECT_EQ(none.exit, 3);
    EXPECT_EQ(none.out, "{\"port\":\"COM1\",\"ok\":false,\"error\":\"no radio found on COM1\",\"exit\":3}\n");

    const int holder = open(silent.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    std::string err;
    EXPECT_EQ(Radioctl("--port COM1 read", &err).exit, 4);
    EXPECT_NE(err.find("COM1 (" + silent.path() + "): held by another program"), std::string::npos) << err;
    EXPECT_EQ(Radioctl("ports").out.substr(0, 5 + 1 + 24 + 1 + 4), "COM1  " + silent.path() +
                                                                         std::string(24 - silent.path().size(), ' ') +
                                                                         " held");
    close(holder);
    EXPECT_EQ(Radioctl("--port /nonexistent/ttyUSB9 read", &err).exit, 4);
    EXPECT_NE(err.find("/nonexistent/ttyUSB9: no such device"), std::string::npos) << err;
}

TEST_F(RadioctlCli, AMuteRadioIsWaitedForAsleep)
{
    // A detection on a line nobody answers waits out every probe's reply
    // window asleep on the line, not looking at it over and over (which
    // took several per cent of a core). The bound leaves room for the
    // start-up of a slow or instrumented build.
    Pty silent("COM1");
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Radioctl("--no-cache detect").exit, 3);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                       seconds(before.ru_stime);
    EXPECT_LT(cpu, 0.03 * wall) << cpu << " s of processor time in " << wall << " s";
}

TEST_F(RadioctlCli, MonitorsWithHexDumpTimestampsAndALog)
{
    Pty line("COM1");
    const std::string log = ::testing::TempDir() + "radioctl-monitor-" + std::to_string(getpid()) + ".log";
    std::remove(log.c_str());
    std::thread peer([&] {
        // Once radioctl has opened the line and set it (which drops what waits).
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        line.Send({'A', 'B', 'C', '\r', '\n'});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<unsigned char> seventeen(17, 0x00);
        line.Send(seventeen);
    });
    const Outcome r = Radioctl("monitor --hexdump --timestamps --log " + log + " --seconds 1");
    peer.join();
    EXPECT_EQ(r.exit, 0);
    std::ifstream in(log);
    std::stringstream logged;
    logged << in.rdbuf();
    EXPECT_EQ(logged.str(), r.out);  // the log gets the same lines
    std::istringstream lines(r.out);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 3u) << r.out;
    auto stamped = [](const std::string& l) {
        return l.size() > 13 && l[2] == ':' && l[5] == ':' && l[8] == '.' && l[12] == ' ';
    };
    for (const std::string& l : got) EXPECT_TRUE(stamped(l)) << l;
    EXPECT_EQ(got[0].substr(13), "41 42 43 0D 0A  |ABC..|");
    EXPECT_EQ(got[1].substr(13), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  |................|");
    EXPECT_EQ(got[2].substr(13), "00  |.|");
    std::remove(log.c_str());
}

TEST_F(RadioctlCli, SendsTextAndHexAndSaysWhenTheDeviceStopsTakingThem)
{
    {
        // The far end reads as a line does, while radioctl runs.
        Pty line("COM1");
        std::vector<unsigned char> got;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done) {
                const auto bytes = line.Receive(20);
                got.insert(got.end(), bytes.begin(), bytes.end());
            }
        });
        const Outcome hex = Radioctl("--json send --hex '41\n42' --repeat 2 --period 10");
        const Outcome text = Radioctl("--quiet send 'hi there'");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = true;
        reader.join();
        EXPECT_EQ(hex.out, "{\"port\":\"COM1\",\"sent\":4,\"ok\":true}\n");
        EXPECT_EQ(text.exit, 0);
        EXPECT_EQ(got, (std::vector<unsigned char>{0x41, 0x42, 0x41, 0x42, 'h', 'i', ' ', 't', 'h', 'e', 'r', 'e'}));
    }
    // Nobody reads the line: a large file goes out only in part.
    Pty stalled("COM1");
    const std::string file = ::testing::TempDir() + "radioctl-big-" + std::to_string(getpid());
    std::ofstream(file) << std::string(200000, 'x');
    std::string err;
    EXPECT_EQ(Radioctl("send --file " + file, &err).exit, 1);
    EXPECT_NE(err.find("of 200000 bytes were sent"), std::string::npos) << err;
    std::remove(file.c_str());
}

TEST_F(RadioctlCli, AppliesAProfileToFourRadiosAtFourSettingsSideBySide)
{
    // Four settings the probes reach first: 9600 none, odd, even, 19200 none.
    Sim a("--baud 9600 --channel 1"), b("--baud 9600 --parity odd --channel 2"), c("--baud 9600 --parity even"),
        d("--baud 19200 --channel 12");
    const std::string ports = a.link() + "," + b.link() + "," + c.link() + "," + d.link();
    const std::string profile = ::testing::TempDir() + "radioctl-profile-" + std::to_string(getpid()) + ".json";
    std::ofstream(profile) << "{\"channel\": 9, \"air_rate\": \"19200\", \"baud\": 38400, \"parity\": \"odd\"}";

    std::string err;
    EXPECT_EQ(Radioctl("apply " + profile + " --ports " + ports, &err).exit, 2);  // four radios' serial settings
    EXPECT_NE(err.find("give --yes"), std::string::npos) << err;

    const Outcome dry = Radioctl("--json apply " + profile + " --ports " + ports + " --dry-run");
    EXPECT_EQ(dry.exit, 5) << dry.out;  // changes found, nothing written
    EXPECT_NE(dry.out.find("\"changes\":{\"channel\":{\"have\":1,\"want\":9},\"air_rate\":{\"have\":\"9600\","
                           "\"want\":\"19200\"},\"baud\":{\"have\":9600,\"want\":38400},\"parity\":{\"have\":"
                           "\"none\",\"want\":\"odd\"}},\"ok\":true,\"exit\":5}"),
              std::string::npos)
        << dry.out;
    const Outcome dryText = Radioctl("apply " + profile + " --ports " + a.link() + " --dry-run");
    EXPECT_EQ(dryText.exit, 5);
    EXPECT_NE(dryText.out.find("changes:        channel 1 -> 9, air_rate 9600 -> 19200, baud 9600 -> 38400, parity none -> odd"),
              std::string::npos)
        << dryText.out;

    const Outcome done = Radioctl("--json apply " + profile + " --ports " + ports + " --yes");
    EXPECT_EQ(done.exit, 0) << done.out;
    std::istringstream lines(done.out);
    int radios = 0;
    for (std::string l; std::getline(lines, l); ++radios)
        EXPECT_NE(l.find("\"baud\":38400,\"parity\":\"odd\",\"channel\":9,\"air_rate\":\"19200\""), std::string::npos) << l;
    EXPECT_EQ(radios, 4);
    EXPECT_EQ(a.Heard() + b.Heard() + c.Heard() + d.Heard() > 0, true);

    // save gives back a profile that apply takes.
    const std::string saved = profile + ".saved";
    EXPECT_EQ(Radioctl("--quiet --port " + d.link() + " --baud 38400 --parity odd save " + saved).exit, 0);
    std::ifstream in(saved);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\"channel\": 9, \"air_rate\": \"19200\", \"baud\": 38400, \"parity\": \"odd\", \"id\": \"1234\"}\n");
    std::remove(saved.c_str());
    std::remove(profile.c_str());
}

TEST_F(RadioctlCli, RefusesAProfileThatIsNotOne)
{
    Sim sim("");
    setenv("RADIODEMO_COM1", sim.link().c_str(), 1);
    const std::string file = ::testing::TempDir() + "radioctl-bad-" + std::to_string(getpid()) + ".json";
    const std::pair<std::string, const char*> cases[] = {
        {"channel: 5", "a profile is a JSON object"},
        {"{\"channel\": 5,}", "keys are strings"},
        {"{\"colour\": \"red\"}", "unknown key \"colour\""},
        {"{\"channel\": \"5\"}", "\"channel\" is a whole number"},
        {"{\"baud\": 9600.5}", "\"baud\" is a whole number"},
        {"{\"id\": 1234}", "\"id\" is a string"},
        {"{\"channel\": 13}", "--channel takes 1 to 12"},
        {"{} {}", "text after the profile"},
        {"{\"channel\": -1}", "--channel takes 1 to 12"},
        {"{\"channel\": -7}", "--channel takes 1 to 12"},
        {"{\"channel\": 123456789}", "--channel takes 1 to 12"},
        {"{\"channel\": 05}", "\"channel\" is a whole number"},
        {"{\"channel\": true}", "\"channel\" is a whole number"},
        {"{\"channel\": [5]}", "\"channel\" is a whole number"},
        {"{\"baud\": 14400}", "--baud takes one of"},
        {"{\"baud\": -1}", "--baud takes one of"},
        {"{\"air_rate\": \"\"}", "\"air_rate\" is empty"},
        {"{\"parity\": \"\"}", "\"parity\" is empty"},
        {"{\"id\": \"\"}", "\"id\" is empty"},
        {"{\"parity\": null}", "\"parity\" is a string"},
        {"{\"air_rate\": \"9600\\u0000\"}", "\"air_rate\" holds a control character"},  // not 9600
        {"{\"channel\": 5, \"channel\": 6}", "\"channel\" is given twice"},
        {"{\"channel\": 5}" + std::string(64 * 1024, ' '), "at most 64 KiB"},
    };
    for (const auto& [text, says] : cases) {
        SCOPED_TRACE(text);
        std::ofstream(file) << text;
        std::string err;
        EXPECT_EQ(Radioctl("apply " + file, &err).exit, 2);
        EXPECT_NE(err.find(says), std::string::npos) << err;
    }
    std::string err;
    EXPECT_EQ(Radioctl("apply /dev/zero", &err).exit, 2);  // refused as it is read: it has no end
    EXPECT_NE(err.find("at most 64 KiB"), std::string::npos) << err;
    std::remove(file.c_str());
    EXPECT_EQ(sim.Heard(), 0);
}

TEST_F(RadioctlCli, AnEmptyPortNameOrABadHexTextSendsNothing)
{
    // An empty name is a slip in a script, not the scan: the line on COM1
    // would otherwise get a probe or the bytes.
    Pty line("COM1");
    const std::string profile = ::testing::TempDir() + "radioctl-ports-" + std::to_string(getpid()) + ".json";
    std::ofstream(profile) << "{\"channel\": 3}";
    const std::pair<std::string, const char*> cases[] = {
        {"--port '' read", "--port names no port"},
        {"--port '' send hello", "--port names no port"},
        {"apply " + profile + " --ports ''", "--ports has an empty entry"},
        {"apply " + profile + " --ports COM1,,COM1", "--ports has an empty entry"},
        {"apply " + profile + " --ports COM1,", "--ports has an empty entry"},
        {"send --hex GG", "--hex: pairs of hex digits only"},
        {"send --hex '12 3'", "--hex: pairs of hex digits only"},
        {"send --hex '1 2'", "--hex: pairs of hex digits only"},
        {"send --hex 0x12", "--hex: pairs of hex digits only"},
        {"send --hex ' '", "--hex: no byte given"},
    };
    for (const auto& [args, says] : cases) {
        SCOPED_TRACE(args);
        std::string err;
        EXPECT_EQ(Radioctl(args, &err).exit, 2);
        EXPECT_NE(err.find(says), std::string::npos) << err;
        // What radioctl sends is on the line before it ends.
        EXPECT_TRUE(line.Receive(0).empty());
    }
    std::remove(profile.c_str());
}

TEST_F(RadioctlCli, OpensADevicePathRelativeToTheWorkingDirectory)
{
    Sim sim("--channel 4");
    const std::string relative = fs::relative(sim.link(), fs::current_path()).string();
    ASSERT_NE(relative[0], '/');
    const Outcome r = Radioctl("--port " + relative + " --json read");
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_NE(r.out.find("{\"port\":\"" + relative + "\","), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"channel\":4,"), std::string::npos) << r.out;
}

TEST_F(RadioctlCli, ProductionTestAndRegisters)
{
    Sim sim("--field-strength 85 --power 9");
    setenv("RADIODEMO_COM1", sim.link().c_str(), 1);
    const std::pair<const char*, const char*> cases[] = {
        {"test field-strength", "\"reply\":\"55 AA 03 11 55 00 69\",\"field_strength\":-85"},
        {"test power", "\"power\":9"},
        {"test power --set 3", "\"reply\":\"55 AA 03 12 03 00 18\",\"power\":3"},
        {"test power", "\"power\":3"},
        {"test transmitter", "\"reply\":\"55 AA 03 0D 00 00 10\""},
        {"regs read 1f", "\"register\":\"0x1F\",\"value\":\"0x5F\""},
        {"regs write 0x10 55", "\"reply\":\"55 AA 04 88 10 55 00 F1\""},
        {"regs read 10", "\"value\":\"0x55\""},
        {"regs write FF 12", "\"reply\":\"55 AA 04 88 FF 12 "},  // the radio numbers registers by one byte
        {"regs read 0xff", "\"register\":\"0xFF\","},
        {"regs dump", "\"registers\":\"40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 55 51"},
    };
    for (const auto& [args, says] : cases) {
        SCOPED_TRACE(args);
        const Outcome r = Radioctl(std::string("--json ") + args);
        EXPECT_EQ(r.exit, 0);
        EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
    }
    const int heard = sim.Heard();
    for (const char* refused : {"test power --set 9", "test power --set 0", "test modulated", "regs read 100",
                                "regs write 100 1", "regs write 5 100", "regs read", "regs"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(Radioctl(refused).exit, 2);
    }
    EXPECT_EQ(sim.Heard(), heard);  // nothing went out for them
}

TEST_F(RadioctlCli, ATestReplyIsJudgedAsTheWindowJudgesIt)
{
    // What is queued once the window's wait is over: 20 bytes are a reply,
    // more a flood, thrown away and a failure of its own; nothing, no reply.
    struct Case {
        const char* radio;
        const char* command;
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {"--no-pacing --test-reply-bytes 20", "test transmitter", 0, "\"reply\":\"55 AA 10 0D 00 00 00 "},
        {"--no-pacing --test-reply-bytes 21", "test transmitter", 1,
         "\"thrown_away\":21,\"ok\":false,\"error\":\"the radio flooded the line: 21 bytes thrown away"},
        {"--fault flood:0x11", "test field-strength", 1, "\"error\":\"the radio flooded the line: "},
        {"--fault flood:0x99", "regs read 1f", 1, "\"error\":\"the radio flooded the line: "},
        {"--fault silent:0x13", "test power", 1, "\"error\":\"no respond\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.radio) + " / " + c.command);
        Sim sim(c.radio);
        const Outcome r = Radioctl("--port " + sim.link() + " --json " + c.command);
        EXPECT_EQ(r.exit, c.exit) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        if (c.exit != 0) {
            EXPECT_EQ(r.out.find("\"reply\""), std::string::npos) << r.out;  // nothing of a flood is shown
        }
    }
}

TEST_F(RadioctlCli, LinkTestCountsWhatTheAirDidToEveryEcho)
{
    const std::string stats = ::testing::TempDir() + "radioctl-link-" + std::to_string(getpid()) + ".stats";
    Sim sim("--echo --lost 0.2 --corrupt 0.15 --shorten 0.15 --lengthen 0.15 --seed 11 --stats " + stats);
    setenv("RADIODEMO_COM1", sim.link().c_str(), 1);
    std::string err;
    const Outcome r = Radioctl("--json link-test --role record --seconds 8 --period 1000 --text HELLOWORLD", &err);
    EXPECT_EQ(r.exit, 1);  // not every send matched
    EXPECT_NE(r.out.find("fewer than --min-success 100%\",\"exit\":1}"), std::string::npos) << r.out;
    std::ifstream in(stats);
    std::string line;
    std::getline(in, line);  // bursts=10 intact=3 lost=2 shorter=1 corrupted=2 longer=2 sequence=...
    auto count = [&](const std::string& key) {
        const std::size_t at = line.find(key + "=");
        return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size() + 1);
    };
    ASSERT_GT(count("bursts"), 5) << line;
    // As the window counts: the first send's echo, lost, counts nowhere.
    const std::size_t sequence = line.find("sequence=");
    ASSERT_NE(sequence, std::string::npos) << line;
    const int firstLost = line.compare(sequence + 9, 1, "L") == 0;
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "{\"event\":\"end\",\"sent\":%d,\"matched\":%d,\"rec_err\":%d,\"no_reply\":%d,\"longer\":%d,"
                  "\"shorter\":%d,",
                  count("bursts"), count("intact"), count("corrupted"), count("lost") - firstLost, count("longer"),
                  count("shorter"));
    EXPECT_EQ(r.out.substr(0, std::strlen(expected)), expected) << line;
    std::remove(stats.c_str());
}

TEST_F(RadioctlCli, LinkTestCountsAMissingEchoAsTheWindowDoes)
{
    // Every burst lost: the first send's echo may be missing only because
    // the far station had not started, and counts nowhere; every later one
    // counts. The sends count all the same.
    Sim sim("--echo --lost 1");
    const Outcome r = Radioctl("--port " + sim.link() + " --json link-test --role record --seconds 2 --period 400");
    EXPECT_EQ(r.exit, 1) << r.out;
    const nlohmann::json end = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(end.is_object()) << r.out;
    EXPECT_GE(end.value("sent", 0), 3) << r.out;
    EXPECT_EQ(end.value("no_reply", -1), end.value("sent", 0) - 1) << r.out;
    EXPECT_EQ(end.value("matched", -1), 0) << r.out;
    EXPECT_EQ(end.value("success", -1.0), 0.0) << r.out;
}

TEST_F(RadioctlCli, LinkTestEndsOkOnlyAtTheSuccessAsked)
{
    struct Case {
        const char* air;
        const char* options;
        int exit;
    };
    const Case cases[] = {
        {"--echo", "", 0},
        {"--echo --lost 1", "", 1},
        {"--echo --lost 1", " --min-success 0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.air) + c.options);
        Sim sim(c.air);
        std::string err;
        const Outcome r =
            Radioctl("--port " + sim.link() + " link-test --role record --seconds 1 --period 500 --text HI" + c.options, &err);
        EXPECT_EQ(r.exit, c.exit) << r.out << err;
        EXPECT_NE(r.out.find("event:"), std::string::npos) << r.out;  // the counts, whatever the outcome
    }
}

TEST_F(RadioctlCli, LinkTestTellsItsCountsWhenThePortGoes)
{
    Pty line("COM1");
    fcntl(line.master(), F_SETFD, FD_CLOEXEC);  // radioctl holds no master of its own: closing it here unplugs
    const std::string text = "ping";
    Outcome r;
    std::thread run([&] { r = Radioctl("--json link-test --role record --seconds 20 --period 500 --text " + text); });
    // What the line gets, once radioctl has it open (until then it reads as hung up).
    auto next = [&] {
        std::vector<unsigned char> got;
        for (int tries = 0; tries < 500 && got.size() < text.size(); ++tries) {
            const auto bytes = line.Receive(20, text.size() - got.size());
            if (bytes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            got.insert(got.end(), bytes.begin(), bytes.end());
        }
        return std::string(got.begin(), got.end());
    };
    EXPECT_EQ(next(), text);
    line.Send(std::vector<unsigned char>(text.begin(), text.end()));
    EXPECT_EQ(next(), text);  // the second send: the first is booked
    line.CloseMaster();  // the adapter is pulled out
    run.join();
    EXPECT_EQ(r.exit, 4);
    EXPECT_EQ(r.out.substr(0, r.out.find("\"success\"")), "{\"event\":\"end\",\"sent\":1,\"matched\":1,\"rec_err\":0,"
                                                         "\"no_reply\":0,\"longer\":0,\"shorter\":0,")
        << r.out;
    EXPECT_NE(r.out.find("is gone (device removed)\",\"exit\":4}"), std::string::npos) << r.out;
}

TEST_F(RadioctlCli, AFileThatCannotBeWrittenEndsInFailure)
{
    Sim sim("--channel 6");
    const std::string port = "--port " + sim.link() + " ";
    const fs::path dir = fs::path(::testing::TempDir()) / ("radioctl-save-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string target = (dir / "radio.json").string();
    std::ofstream(target) << "as it was";
    struct Case {
        std::string file;
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {"/dev/full", 1, "cannot write /dev/full: No space left on device"},
        {(dir / "none" / "radio.json").string(), 2, "No such file or directory"},
        {target, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string err;
        EXPECT_EQ(Radioctl(port + "--quiet save " + c.file, &err).exit, c.exit) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "{\"channel\": 6, \"air_rate\": \"9600\", \"baud\": 9600, \"parity\": \"none\", \"id\": \"1234\"}\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary file left
    fs::remove_all(dir);

    // A log that stops taking what arrives ends the monitor.
    Pty line("COM1");
    std::atomic<bool> done{false};
    std::thread peer([&] {
        // Bytes keep coming until radioctl has seen some, whenever it starts.
        while (!done) {
            if (write(line.master(), "x", 1) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::string err;
    const Outcome m = Radioctl("monitor --log /dev/full --seconds 30", &err);
    done = true;
    peer.join();
    EXPECT_EQ(m.exit, 1);
    EXPECT_NE(err.find("--log: cannot write /dev/full: No space left on device"), std::string::npos) << err;
}

TEST_F(RadioctlCli, SideBySideDetectionsKeepEveryEntryOfTheCache)
{
    // Eight programs at once, each finding its radio: each one's entry is
    // in the cache afterwards, none lost to another's rewrite.
    std::vector<std::unique_ptr<Sim>> sims;
    for (int i = 0; i < 8; ++i) sims.push_back(std::make_unique<Sim>(i % 2 ? "--baud 19200" : "--baud 4800 --parity even"));
    std::vector<std::thread> runs;
    std::atomic<int> found{0};
    for (const auto& sim : sims)
        runs.emplace_back([&found, link = sim->link()] { found += Radioctl("--quiet --port " + link + " detect").exit == 0; });
    for (std::thread& t : runs) t.join();
    EXPECT_EQ(found, 8);
    std::ifstream in(cache_ / "radiodemo" / "detect.json");
    const nlohmann::json cache = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(cache.is_object());
    EXPECT_EQ(cache.size(), 8u) << cache.dump();
    for (const auto& sim : sims) EXPECT_TRUE(cache.contains(fs::canonical(sim->link()).string())) << cache.dump();
}

TEST_F(RadioctlCli, WhatIsPlantedAtTheCacheIsLeftAlone)
{
    // A link (or a FIFO) at the cache's path: not written through, not
    // waited on, not replaced; the cache is not used, and that is said once.
    Sim sim("--baud 19200");
    const fs::path dir = cache_ / "radiodemo";
    fs::create_directories(dir);
    const fs::path elsewhere = cache_ / "elsewhere.json";
    std::ofstream(elsewhere) << "{}";
    struct Case {
        fs::path at;
        bool fifo;
    };
    const Case cases[] = {{dir / "detect.json", false}, {dir / "detect.json", true}, {dir / "detect.json.lock", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at.string() + (c.fifo ? " (FIFO)" : ""));
        fs::remove(dir / "detect.json");
        fs::remove(dir / "detect.json.lock");
        if (c.fifo)
            ASSERT_EQ(mkfifo(c.at.c_str(), 0644), 0);
        else
            fs::create_symlink(elsewhere, c.at);
        std::string err;
        for (int run = 0; run < 2; ++run) EXPECT_EQ(Radioctl("--quiet --port " + sim.link() + " detect", &err).exit, 0);
        EXPECT_NE(err.find("radioctl: the detect cache is not used: " + c.at.string()), std::string::npos) << err;
        EXPECT_EQ(err.find("detect cache"), err.rfind("detect cache")) << err;  // one line
        EXPECT_EQ(c.fifo, fs::is_fifo(fs::symlink_status(c.at)));
        EXPECT_EQ(!c.fifo, fs::is_symlink(fs::symlink_status(c.at)));
        std::ifstream in(elsewhere);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "{}");
    }
}

TEST_F(RadioctlCli, SaveWritesThroughALinkOfTheUsersOwnAndNeverReplacesAnotherUsersFile)
{
    Sim sim("--channel 6");
    const std::string port = "--port " + sim.link() + " --quiet ";
    const fs::path dir = fs::path(::testing::TempDir()) / ("radioctl-save-links-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);  // a folder open to every user
    auto text = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto mode = [](const fs::path& p) {
        struct stat st {};
        stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    // A link of the user's own to a private file: that file is written, the
    // link stays, and so do the file's mode and owner.
    const fs::path secret = dir / "secret.json", link = dir / "link.json";
    std::ofstream(secret) << "old";
    chmod(secret.c_str(), 0600);
    fs::create_symlink(secret, link);
    EXPECT_EQ(Radioctl(port + "save " + link.string()).exit, 0);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_NE(text(secret).find("\"channel\": 6"), std::string::npos) << text(secret);
    EXPECT_EQ(mode(secret), 0600u);
    // An empty name is no file: refused before the radio is asked.
    const int heard = sim.Heard();
    std::string err;
    EXPECT_EQ(Radioctl(port + "save ''", &err).exit, 2);
    EXPECT_EQ(sim.Heard(), heard);

    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    const std::string nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    // Another user's file nobody else may write: not replaced by that user.
    const fs::path rootFile = dir / "root.json";
    std::ofstream(rootFile) << "root's";
    chmod(rootFile.c_str(), 0644);
    EXPECT_NE(Radioctl(port + "save " + rootFile.string(), &err, nobody).exit, 0);
    EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
    EXPECT_EQ(text(rootFile), "root's");
    struct stat st {};
    ASSERT_EQ(stat(rootFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // A link another user planted is not followed, by root either.
    const fs::path planted = dir / "planted.json";
    ASSERT_EQ(std::system((nobody + "ln -s " + rootFile.string() + " " + planted.string()).c_str()), 0);
    EXPECT_EQ(Radioctl(port + "save " + planted.string(), &err).exit, 2);
    EXPECT_NE(err.find("symbolic link of another user's"), std::string::npos) << err;
    EXPECT_EQ(text(rootFile), "root's");
    // Nor is a file read through it, nor a FIFO waited on for a writer (it
    // reads as empty).
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
    EXPECT_EQ(Radioctl(port + "send --file " + planted.string(), &err, "timeout -s KILL 20 ").exit, 2);
    EXPECT_NE(err.find("cannot read " + planted.string()), std::string::npos) << err;
    EXPECT_EQ(Radioctl(port + "send --file " + (dir / "fifo").string(), &err, "timeout -s KILL 20 ").exit, 0);
    EXPECT_EQ(Radioctl(port + "apply " + (dir / "fifo").string() + " --ports " + sim.link(), &err,
                       "timeout -s KILL 20 ")
                  .exit,
              2);
    fs::remove_all(dir);
}

TEST_F(RadioctlCli, AModelTenRadioKeepsItsAirRate)
{
    Sim sim("--model 10 --channel 5 --air-code 4");  // 9600 on the air
    const std::string profile = ::testing::TempDir() + "radioctl-m10-" + std::to_string(getpid()) + ".json";
    struct Case {
        const char* args;
        const char* profile;  // written to the file apply takes
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {"write", nullptr, 0, "\"changes\":{}"},
        {"write --channel 5", nullptr, 0, "\"changes\":{}"},
        {"write --air-rate 19200", nullptr, 2, "keeps its air rate fixed"},
        {"write --air-rate 9600 --channel 7", nullptr, 2, "keeps its air rate fixed"},
        {"apply", "{\"air_rate\": \"19200\", \"channel\": 7}", 2, "keeps its air rate fixed"},
        {"apply --dry-run", "{\"air_rate\": \"19200\"}", 2, "keeps its air rate fixed"},
        {"apply", "{\"air_rate\": \"9600\", \"channel\": 5}", 0, "\"changes\":{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + std::string(" ") + (c.profile ? c.profile : ""));
        std::string args = c.args;
        if (c.profile) {
            std::ofstream(profile) << c.profile;
            args.insert(5, " " + profile);
        }
        const Outcome r = Radioctl("--port " + sim.link() + " --json " + args);
        EXPECT_EQ(r.exit, c.exit) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    EXPECT_EQ(sim.HeardWrites(), 0);
    // What it may change, it does.
    const Outcome w = Radioctl("--port " + sim.link() + " --json write --channel 8");
    EXPECT_EQ(w.exit, 0) << w.out;
    EXPECT_NE(w.out.find("\"channel\":8,\"air_rate\":\"9600\""), std::string::npos) << w.out;
    EXPECT_GT(sim.HeardWrites(), 0);
    std::remove(profile.c_str());

    // Also one whose air code the list has no entry for: it gets its own back.
    Sim ten("--model 10 --channel 5 --air-code 10");
    const Outcome t = Radioctl("--port " + ten.link() + " --json write --channel 8");
    EXPECT_EQ(t.exit, 0) << t.out;
    const Outcome after = Radioctl("--port " + ten.link() + " --json read");
    EXPECT_NE(after.out.find("\"channel\":8"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("unknown code 10"), std::string::npos) << after.out;
}

TEST_F(RadioctlCli, AnEchoingLineIsNoRadio)
{
    // The echo of a command is a frame as good as any reply, but no reply:
    // nothing on this line answers, at any setting.
    EchoLine line;
    ASSERT_TRUE(line.ok());
    // Every probe waits out the radio's whole reply window: one command
    // (detect and read share the probing) is enough.
    std::string err;
    const Outcome r = Radioctl("--port " + line.path() + " --trace --json read", &err);
    EXPECT_EQ(r.exit, 3) << r.out << err;
    EXPECT_GT(line.Echoed(), 0u);  // the probes went out and came back
    // The trace shows the echoes, which count for no reply.
    EXPECT_NE(err.find("< 55 AA 03 10 00 00 13 (dropped)\n"), std::string::npos) << err;
}

TEST_F(RadioctlCli, AReplyThatCameTooEarlyForItsProbeFindsNoRadioThere)
{
    // The radio at 1200 bit/s answers the first probe 270 ms late, past its
    // window: the reply comes while the next probe, at odd parity, is still
    // on the wire, so it answers no frame of that probe. The radio is found
    // where it is when the first setting is tried once more.
    Sim sim("--baud 1200 --fault slow:0x10@1 --slow 270");
    const std::string port = "--port " + sim.link() + " --baud 1200 --parity none --json";
    std::string err;
    const Outcome d = Radioctl(port + " --trace detect", &err);
    EXPECT_EQ(d.exit, 0) << d.out << err;
    EXPECT_NE(d.out.find("\"baud\":1200,\"parity\":\"none\""), std::string::npos) << d.out << err;
    // The late reply shows in the trace, dropped, at the settings it came in at.
    bool shown = false;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        shown |= line.find(" 1200-O-1 < 55") != std::string::npos && line.find("(dropped)") != std::string::npos;
    EXPECT_TRUE(shown) << err;
    const Outcome r = Radioctl(port + " read");
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_NE(r.out.find("\"baud\":1200,\"parity\":\"none\",\"model\":1"), std::string::npos) << r.out;
}

TEST_F(RadioctlCli, FindsAndReadsARadioThatTakesItsTimeToAnswer)
{
    // 150 ms from each command to its answer is within the radio's reply
    // times: radioctl waits them out as a user starts it, with no
    // --reply-timeout, and finds the radio at its own settings, not at the
    // next probe's.
    Sim sim("--turnaround 150 --baud 19200 --parity even --channel 7");
    const std::pair<const char*, const char*> cases[] = {
        {"detect", "\"baud\":19200,\"parity\":\"even\",\"model\":1,\"version\":\"1.2\",\"ok\":true}"},
        {"read", "\"baud\":19200,\"parity\":\"even\",\"model\":1,\"version\":\"1.2\",\"channel\":7,"
                 "\"air_rate\":\"9600\",\"id\":\"1234\",\"ok\":true}"},
    };
    for (const auto& [command, says] : cases) {
        SCOPED_TRACE(command);
        const Outcome r = Radioctl("--port " + sim.link() + " --json " + command);
        EXPECT_EQ(r.exit, 0) << r.out;
        if (r.exit == 0) {
            EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
        }
    }
}

TEST_F(RadioctlCli, WritesAndReadsBackPastBytesBehindEveryReply)
{
    // CR LF behind every reply belong to no reply that follows. Five times
    // each, as a reply spoilt now and then fails only some of the runs.
    const std::pair<const char*, const char*> cases[] = {
        {"", "\"baud\":9600,\"parity\":\"none\",\"channel\":9,"},
        {" --baud 38400 --parity odd", "\"baud\":38400,\"parity\":\"odd\",\"channel\":9,"},
    };
    for (const auto& [line, says] : cases) {
        for (int run = 0; run < 5; ++run) {
            SCOPED_TRACE(std::string("write --channel 9") + line + ", run " + std::to_string(run));
            Sim sim("--after-reply 0d0a --channel 3");
            const Outcome w = Radioctl("--port " + sim.link() + " --json write --channel 9" + line);
            EXPECT_EQ(w.exit, 0) << w.out;
            if (w.exit == 0) {
                EXPECT_NE(w.out.find(says), std::string::npos) << w.out;
            }
        }
    }
}

TEST_F(RadioctlCli, AppliesTheProfileItSavedWithTheIdAsItWas)
{
    // An ID is the radio's two ID bytes as four hex digits, and --id takes
    // them back: 1A34, which no decimal digits say, and 0042, which reads as
    // itself.
    const std::string file = ::testing::TempDir() + "radioctl-id-" + std::to_string(getpid()) + ".json";
    const std::pair<const char*, std::string> cases[] = {{"1a34", "1A34"}, {"0042", "0042"}};
    for (const auto& [bytes, id] : cases) {
        SCOPED_TRACE(id);
        Sim sim(std::string("--id ") + bytes);
        const std::string port = "--port " + sim.link();
        ASSERT_EQ(Radioctl(port + " --quiet save " + file).exit, 0);
        std::ifstream in(file);
        const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(saved.find("\"id\": \"" + id + "\""), std::string::npos) << saved;

        std::string err;
        const Outcome dry = Radioctl(port + " --json apply " + file + " --dry-run", &err);
        EXPECT_EQ(dry.exit, 0) << dry.out << err;
        if (dry.exit == 0) {
            EXPECT_NE(dry.out.find("\"changes\":{}"), std::string::npos) << dry.out;
        }

        const Outcome done = Radioctl(port + " --json apply " + file, &err);
        EXPECT_EQ(done.exit, 0) << done.out << err;
        EXPECT_NE(done.out.find("\"changes\":{}"), std::string::npos) << done.out;
        EXPECT_EQ(sim.HeardWrites(), 0);
        const Outcome r = Radioctl(port + " --json read");
        EXPECT_NE(r.out.find("\"id\":\"" + id + "\",\"ok\":true"), std::string::npos) << r.out;
    }
    std::remove(file.c_str());
}

TEST_F(RadioctlCli, ASavedProfileAppliesToItsRadioAgain)
{
    // A value outside the tables is said and left out of the profile (exit
    // 1, the file written without it); apply then leaves the radio's own.
    struct Case {
        const char* radio;
        const char* read;     // what read says of it
        const char* leftOut;  // the key missing from the profile
        const char* says;
    };
    const Case cases[] = {
        {"--channel 13", "\"channel\":13,", "channel", "channel 13 (apply takes 1 to 12)"},
        {"--channel 0", "\"channel\":0,", "channel", "channel 0 (apply takes 1 to 12)"},
        {"--air-code 0", "\"air_rate\":\"unknown code 0\"", "air_rate", "air rate unknown code 0 (apply takes 1200,"},
    };
    const std::string file = ::testing::TempDir() + "radioctl-outside-" + std::to_string(getpid()) + ".json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radio);
        Sim sim(c.radio);
        const std::string port = "--port " + sim.link();
        EXPECT_NE(Radioctl(port + " --json read").out.find(c.read), std::string::npos);

        std::string err;
        const Outcome saved = Radioctl(port + " --json save " + file, &err);
        EXPECT_EQ(saved.exit, 1) << saved.out;
        EXPECT_NE(saved.out.find("\"left_out\":[\"" + std::string(c.leftOut) + "\"],\"ok\":false"), std::string::npos)
            << saved.out;
        EXPECT_NE(saved.out.find(c.says), std::string::npos) << saved.out;
        std::ifstream in(file);
        const std::string profile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(profile.find(std::string("\"") + c.leftOut + "\""), std::string::npos) << profile;
        EXPECT_NE(profile.find("\"baud\": 9600"), std::string::npos) << profile;  // the rest is in

        const Outcome applied = Radioctl(port + " --json apply " + file, &err);
        EXPECT_EQ(applied.exit, 0) << applied.out << err;
        EXPECT_NE(applied.out.find("\"changes\":{}"), std::string::npos) << applied.out;
        EXPECT_EQ(sim.HeardWrites(), 0);
    }
    std::remove(file.c_str());
}

TEST_F(RadioctlCli, WithJsonEveryLineIsOneObject)
{
    // Every command, done, failed or refused: each line of stdout is one JSON
    // object that says ok or not, and with exit the code radioctl ended with.
    Sim sim("--echo --channel 4");
    Pty chatty("COM3");  // bytes keep coming on it
    std::atomic<bool> done{false};
    std::thread peer([&] {
        while (!done) {
            if (write(chatty.master(), "AB", 2) != 2) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::string port = "--port " + sim.link() + " ";
    const std::string profile = ::testing::TempDir() + "radioctl-json-" + std::to_string(getpid()) + ".json";
    std::ofstream(profile) << "{\"channel\": 6}";
    struct Case {
        std::string args;
        int exit;
    };
    const Case cases[] = {
        {"ports", 0},
        {port + "detect", 0},
        {port + "read", 0},
        {port + "write --channel 5", 0},
        {port + "write", 0},
        {port + "save " + profile + ".saved", 0},
        {port + "apply " + profile + " --dry-run", 5},
        {port + "apply " + profile, 0},
        {port + "send hello", 0},
        {port + "link-test --role record --seconds 1 --period 500 --text HI --every 1 --min-success 0", 0},
        {port + "link-test --role echo --seconds 1", 0},
        {port + "test field-strength", 0},
        {port + "regs read 10", 0},
        {"--port COM3 monitor --hex --seconds 1", 0},
        {"--port /nonexistent/tty read", 4},
        {"--port COM1 save /dev/full", 4},
        {port + "write --channel 13", 2},
        {"--baud 14400 read", 2},
        {"fly", 2},
        {"", 2},
        {"--help", 0},
        {"write --help", 0},
        {"--version", 0},
        {port + "--quiet read", 0},  // nothing at all
        {port + "--quiet write --channel 13", 2},  // the refusal still
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = Radioctl("--json " + c.args);
        EXPECT_EQ(r.exit, c.exit) << r.out;
        std::istringstream lines(r.out);
        int objects = 0;
        nlohmann::json last;
        for (std::string line; std::getline(lines, line); ++objects) {
            last = nlohmann::json::parse(line, nullptr, false);
            ASSERT_TRUE(last.is_object()) << line;
            EXPECT_TRUE(last.contains("ok")) << line;
        }
        if (c.args.find("--quiet") != std::string::npos && c.exit == 0) {
            EXPECT_EQ(objects, 0) << r.out;
            continue;
        }
        ASSERT_GT(objects, 0);
        // The last line is the outcome; a dry run's changes are no failure.
        const bool ok = c.exit == 0 || c.exit == 5;
        EXPECT_EQ(last.value("ok", !ok), ok) << r.out;
        for (const char* number : {"success", "field_strength", "sent", "received", "baud", "channel"})
            if (last.contains(number)) {
                EXPECT_TRUE(last[number].is_number()) << number << " in " << r.out;
            }
        if (!ok) {
            EXPECT_EQ(last.value("exit", -1), c.exit) << r.out;
            EXPECT_FALSE(last.value("error", "").empty()) << r.out;
        }
    }
    // The monitor: an object for each chunk that came, its time and its bytes in hex.
    const Outcome m = Radioctl("--json --port COM3 monitor --seconds 1");
    done = true;
    peer.join();
    std::istringstream lines(m.out);
    std::string first;
    std::getline(lines, first);
    const nlohmann::json chunk = nlohmann::json::parse(first, nullptr, false);
    ASSERT_TRUE(chunk.is_object()) << m.out;
    EXPECT_EQ(chunk.value("time", "").size(), std::string("2026-12-22T13:25:44.123Z").size()) << first;
    EXPECT_EQ(chunk.value("hex", "").substr(0, 5), "41 42") << first;
    std::remove(profile.c_str());
    std::remove((profile + ".saved").c_str());
}

// The line settings of a tty, as anyone who opens it finds them.
std::string TermiosOf(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    const bool ok = fd >= 0 && tcgetattr(fd, &t) == 0;
    if (fd >= 0) close(fd);
    if (!ok) return "unreadable";
    std::ostringstream s;
    s << std::hex << t.c_iflag << " " << t.c_oflag << " " << t.c_cflag << " " << t.c_lflag << " "
      << cfgetispeed(&t) << " " << cfgetospeed(&t);
    for (cc_t c : t.c_cc) s << " " << static_cast<int>(c);
    return s.str();
}

TEST_F(RadioctlCli, GivesPortsBackAsItFoundThem)
{
    // A tty at the settings another program left it at (a terminal's: echo,
    // line editing, 38400): listing, reading and writing leave them so.
    Sim sim("--channel 2");
    setenv("RADIODEMO_COM1", sim.link().c_str(), 1);
    {
        const int fd = open(sim.link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        t.c_lflag |= ECHO | ICANON | ISIG;
        t.c_oflag |= OPOST | ONLCR;
        cfsetspeed(&t, B38400);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        close(fd);
    }
    const std::string before = TermiosOf(sim.link());
    const std::pair<std::string, int> cases[] = {
        {"ports", 0},
        {"--port COM1 --baud 9600 read", 0},
        {"--port COM1 --baud 9600 write --channel 5 --baud 19200", 0},
        {"--port COM1 --baud 19200 monitor --seconds 1", 0},
    };
    for (const auto& [args, exit] : cases) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Radioctl(args).exit, exit);
        EXPECT_EQ(TermiosOf(sim.link()), before);
    }
}

TEST_F(RadioctlCli, WhatIsSentLeavesAtItsRateBeforeThePortIsGivenBack)
{
    // A port found at other settings than the ones radioctl sends at: its
    // own come back only once the bytes have left. The far end hears them
    // only at the rate they were sent at, judged when it takes them, as a
    // radio on the wire does (a pty carries no rate of its own).
    const std::string file = ::testing::TempDir() + "radioctl-300-" + std::to_string(getpid());
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 300; ++i) out.put(static_cast<char>(i));
    }
    struct Case {
        const char* baud;
        speed_t speed;
        std::string args;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"1200", B1200, "send 'hello there'", 11},
        {"1200", B1200, "send --file " + file, 300},
        {"115200", B115200, "send --file " + file, 300},
        {"115200", B115200, "send --repeat 3 --period 0 hello", 15},
        {"1200", B1200, "send --repeat 3 --period 20 hello", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + " at " + c.baud);
        Pty line("COM1");  // at 38400, as a fresh terminal is
        const std::string before = TermiosOf(line.path());
        std::size_t heard = 0, noise = 0;
        std::atomic<bool> done{false};
        std::thread far([&] {
            while (!done) {
                const auto bytes = line.Receive(5);
                termios t{};
                tcgetattr(line.master(), &t);
                (cfgetospeed(&t) == c.speed ? heard : noise) += bytes.size();
            }
        });
        const Outcome r = Radioctl("--port COM1 --baud " + std::string(c.baud) + " " + c.args);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = true;
        far.join();
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(heard, c.bytes);
        EXPECT_EQ(noise, 0u);
        EXPECT_EQ(TermiosOf(line.path()), before);
    }
    std::remove(file.c_str());
}

TEST_F(RadioctlCli, ALongSendRidesOutAPtyPairsBurstsAndASignalEndsItWithWhatWent)
{
    // A null-modem pair of ptys swallows some 34 KB and then hands back
    // room in bursts: a send whose far side reads at the line's rate goes
    // to its last byte. Told to stop, it says what went.
    const std::string file = ::testing::TempDir() + "radioctl-long-" + std::to_string(getpid());
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    std::ofstream(file, std::ios::binary) << bytes;
    {
        PtyPair pair;
        ASSERT_TRUE(pair.ok()) << "socat makes the pair";
        pair.StartReading(11520);
        const Outcome r = Radioctl("--json --port COM1 --baud 115200 send --file " + file);
        EXPECT_EQ(r.exit, 0) << r.out;
        EXPECT_NE(r.out.find("\"sent\":200000"), std::string::npos) << r.out;
        for (int i = 0; i < 200 && pair.receivedSize() < bytes.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pair.StopReading();
        EXPECT_TRUE(pair.received() == bytes) << pair.receivedSize() << " bytes arrived";
    }
    {
        PtyPair pair;
        ASSERT_TRUE(pair.ok());
        pair.StartReading(960);
        const std::string out = ::testing::TempDir() + "radioctl-long-out-" + std::to_string(getpid());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
            execl(RADIOCTL_EXE, RADIOCTL_EXE, "--json", "--port", "COM1", "--baud", "9600", "send", "--file",
                  file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        kill(pid, SIGINT);
        int st = 0;
        waitpid(pid, &st, 0);
        std::ifstream in(out);
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(WIFEXITED(st)) << said;
        EXPECT_EQ(WEXITSTATUS(st), 130) << said;
        const nlohmann::json report = nlohmann::json::parse(said, nullptr, false);
        const long long sent = report.value("sent", -1LL);
        EXPECT_GT(sent, 0) << said;
        EXPECT_LT(sent, static_cast<long long>(bytes.size())) << said;
        EXPECT_NE(report.value("error", std::string()).find("interrupted after " + std::to_string(sent) + " bytes"),
                  std::string::npos)
            << said;
        std::remove(out.c_str());
    }
    std::remove(file.c_str());
}

// The UUCP lock file of a tty, as serial programs name it.
std::string LockFileOf(const std::string& tty)
{
    std::string name = fs::canonical(tty).string().substr(5);  // below /dev/
    for (char& c : name)
        if (c == '/') c = '_';
    return "/var/lock/LCK.." + name;
}

// A lock file a test puts down goes with the test, however it ends: left
// behind, it would hold the next pty of that number, in later runs too.
struct LockCleanup {
    std::string path;
    ~LockCleanup() { std::remove(path.c_str()); }
};

TEST_F(RadioctlCli, APortAnotherProgramHoldsIsHeldEvenForRoot)
{
    // Another program holds the line exclusively (TIOCEXCL, as the serial
    // programs do), or by a UUCP lock file with its PID: radioctl calls the
    // port held, names the holder where it is known, and leaves it alone,
    // also when it runs as root, who could open it past the flag.
    Sim sim("");
    setenv("RADIODEMO_COM1", sim.link().c_str(), 1);
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = open(sim.link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        char c = fd >= 0 && ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1 || read(release[0], &c, 1) < 0) _exit(1);
        ioctl(fd, TIOCNXCL);  // a pty keeps the flag past the last close; a real tty would not
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    auto state = [&] {
        const Outcome r = Radioctl("--json ports");
        const std::size_t at = r.out.find("\"port\":\"COM1\"");
        const std::size_t end = at == std::string::npos ? at : r.out.find('\n', at);
        return at == std::string::npos ? r.out : r.out.substr(at, end - at);
    };
    std::string err;
    EXPECT_NE(state().find("\"state\":\"held\""), std::string::npos);
    EXPECT_EQ(Radioctl("--port COM1 read", &err).exit, 4);
    EXPECT_NE(err.find("held by another program"), std::string::npos) << err;
    EXPECT_EQ(sim.Heard(), 0);
    {
        // The holder's exclusivity is as it set it.
        const int fd = open(sim.link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        int exclusive = 0;
        if (fd >= 0) {  // root opens past the flag; anyone else is kept out by it
            EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
            EXPECT_EQ(exclusive, 1);
            close(fd);
        }
    }
    ASSERT_EQ(write(release[1], "x", 1), 1);
    waitpid(holder, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

    // A lock file: held while its program runs; once that has ended, the
    // lock is stale and holds nothing. radioctl then writes its own while it
    // holds the port and takes it away after.
    const std::string lock = LockFileOf(sim.link());
    if (access("/var/lock", W_OK) != 0) GTEST_SKIP() << "/var/lock is not writable here";
    const LockCleanup cleanup{lock};
    const pid_t running = fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        pause();
        _exit(0);
    }
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    std::string program;
    std::getline(std::ifstream("/proc/" + std::to_string(running) + "/comm"), program);
    const std::string runningText = "held by another program (PID " + std::to_string(running) + ", " + program + ")";
    const std::string unknownText = "locked by " + lock + ", holder unknown (it holds no PID)";
    auto pidText = [](pid_t pid) {
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
        return std::string(text);
    };
    // A lock that cannot be read as a PID is of a holder nobody knows: the
    // port is held, never taken as free.
    const std::pair<std::string, std::string> heldCases[] = {
        {pidText(running), runningText},
        {"garbage\n", unknownText},
        {"", unknownText},
        {std::string("\x39\x30\x00\x00", 4), unknownText},
        {"   12abc\n", unknownText},
    };
    for (const auto& [text, message] : heldCases) {
        SCOPED_TRACE(text);
        std::ofstream(lock, std::ios::binary) << text;
        EXPECT_NE(state().find("\"state\":\"held\",\"held_by\":\"" + message + "\""), std::string::npos)
            << state();
        EXPECT_EQ(Radioctl("--port COM1 read", &err).exit, 4);
        EXPECT_NE(err.find("COM1 (" + sim.link() + "): " + message), std::string::npos) << err;
        EXPECT_TRUE(fs::exists(lock));  // the holder's lock stays
    }
    EXPECT_EQ(sim.Heard(), 0);
    // A lock whose program has ended holds nothing, with minicom's name and
    // user behind the PID too.
    for (const std::string& text : {pidText(ended), std::to_string(ended) + " minicom root\n"}) {
        SCOPED_TRACE(text);
        std::ofstream(lock) << text;
        EXPECT_NE(state().find("\"state\":\"free\""), std::string::npos);
        EXPECT_EQ(Radioctl("--port COM1 read").exit, 0);
        EXPECT_FALSE(fs::exists(lock));  // the stale lock went, and so did radioctl's own
    }
    kill(running, SIGTERM);
    waitpid(running, nullptr, 0);
    // While radioctl holds the port, the lock is its own.
    std::remove(lock.c_str());
    Outcome monitor;
    std::thread run([&] { monitor = Radioctl("--port COM1 monitor --seconds 2"); });
    // The lock is made, then its PID written: read it once the PID is in.
    long pid = 0;
    for (int i = 0; i < 200 && pid <= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream held(lock);
        held >> pid;
    }
    EXPECT_GT(pid, 0);
    EXPECT_NE(pid, static_cast<long>(getpid()));
    EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), 0);  // radioctl, running
    EXPECT_EQ(Radioctl("--port COM1 read", &err).exit, 4);
    EXPECT_NE(err.find("held by another program (PID " + std::to_string(pid) + ", radioctl)"), std::string::npos)
        << err;
    run.join();
    EXPECT_EQ(monitor.exit, 0);
    EXPECT_FALSE(fs::exists(lock));
}

TEST_F(RadioctlCli, WhatAnotherUserPlantsAtTheLockIsNeitherWaitedOnNorFollowed)
{
    // The lock directory is open to every user: a FIFO there would hold a
    // plain open for good, a link would lead to a file of someone else's.
    // Either is a lock of a holder nobody knows, said at once.
    if (access("/var/lock", W_OK) != 0) GTEST_SKIP() << "/var/lock is not writable here";
    Sim sim("");
    setenv("RADIODEMO_COM1", sim.link().c_str(), 1);
    const std::string lock = LockFileOf(sim.link());
    const LockCleanup cleanup{lock};
    const std::string target = ::testing::TempDir() + "radioctl-planted-" + std::to_string(getpid());
    std::ofstream(target) << "not to be touched\n";
    chmod(target.c_str(), 0600);
    // Planted by another user, where there is one to be.
    const std::string as = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    const std::pair<std::string, std::string> plants[] = {
        {"mkfifo " + lock, "a FIFO, not a lock file"},
        {"ln -s " + target + " " + lock, "a symbolic link, not a lock file"},
    };
    for (const auto& [plant, why] : plants) {
        SCOPED_TRACE(plant);
        std::remove(lock.c_str());
        ASSERT_EQ(std::system((as + plant).c_str()), 0);
        const std::string message = "locked by " + lock + ", holder unknown (" + why + ")";
        std::string err;
        // Killed after a while if it waits: it must end long before.
        const Outcome ports = Radioctl("--json ports", &err, "timeout -s KILL 20 ");
        EXPECT_EQ(ports.exit, 0);
        EXPECT_NE(ports.out.find("\"held_by\":\"" + message + "\""), std::string::npos) << ports.out;
        EXPECT_EQ(Radioctl("--port COM1 read", &err, "timeout -s KILL 20 ").exit, 4);
        EXPECT_NE(err.find(message), std::string::npos) << err;
        EXPECT_EQ(sim.Heard(), 0);
    }
    std::remove(lock.c_str());
    std::ifstream kept(target);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "not to be touched");
    std::remove(target.c_str());
}

TEST_F(RadioctlCli, ReadsStandardInputForDashAndTakesOperandsAfterDoubleDash)
{
    Sim sim("--channel 2");
    const std::string port = "--port " + sim.link() + " --json ";
    const std::string file = ::testing::TempDir() + "radioctl-stdin-" + std::to_string(getpid());
    std::ofstream(file) << "{\"channel\": 7}";
    const struct {
        std::string args;
        int exit;
        const char* says;
    } cases[] = {
        {port + "apply - --dry-run < " + file, 5, "\"changes\":{\"channel\":{\"have\":2,\"want\":7}}"},
        {port + "send --file - < " + file, 0, "\"sent\":14,"},
        {port + "send -- --hex", 0, "\"sent\":5,"},  // the text "--hex"
        {port + "-- read", 0, "\"channel\":2,"},
    };
    for (const auto& [args, exit, says] : cases) {
        SCOPED_TRACE(args);
        const Outcome r = Radioctl(args);
        EXPECT_EQ(r.exit, exit) << r.out;
        EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
    }
    std::remove(file.c_str());
}

// The frames radioctl's --trace says it sent.
int FramesOut(const std::string& trace)
{
    std::istringstream lines(trace);
    int n = 0;
    for (std::string l; std::getline(lines, l);) n += l.find(" > 55 AA ") != std::string::npos;
    return n;
}

TEST_F(RadioctlCli, ARadioMetBeforeIsFoundWithOneProbe)
{
    // The sixth setting of the probe order. radiosim hears only the frames
    // at its own settings; the trace tells every frame radioctl sent.
    Sim sim("--baud 19200 --parity even");
    const std::string port = "--port " + sim.link() + " --trace --quiet ";
    struct Case {
        const char* options;
        int framesOut;
    };
    const Case cases[] = {
        {"", 6},            // not met before: the probes from 9600 without parity
        {"", 1},            // met before: its settings first
        {"--no-cache ", 6}, // the cache not asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const int heard = sim.Heard();
        std::string trace;
        EXPECT_EQ(Radioctl(port + c.options + "detect", &trace).exit, 0) << trace;
        EXPECT_EQ(FramesOut(trace), c.framesOut) << trace;
        EXPECT_EQ(sim.Heard(), heard + 1);  // the probe at its settings, answered
    }
    // The trace: each frame out and each reply in, with the time, the port and its settings.
    std::string trace;
    Radioctl(port + "detect", &trace);
    std::istringstream lines(trace);
    std::string out, in;
    std::getline(lines, out);
    std::getline(lines, in);
    ASSERT_GT(out.size(), 16u) << trace;
    EXPECT_TRUE(out[2] == ':' && out[5] == ':' && out[8] == '.' && out[15] == ' ') << out;
    EXPECT_EQ(out.substr(16), sim.link() + " 19200-E-1 > 55 AA 03 10 00 00 13");
    const std::string reply = sim.link() + " 19200-E-1 < 55 AA 04 10 ";
    EXPECT_EQ(in.substr(16, reply.size()), reply) << in;

    // A write that moves the radio moves its entry; an entry the radio has
    // left costs one probe, and then the probes go on as without it.
    EXPECT_EQ(Radioctl("--port " + sim.link() + " write --baud 38400 --parity odd").exit, 0);
    Radioctl(port + "detect", &trace);
    EXPECT_EQ(FramesOut(trace), 1) << trace;
    const fs::path file = cache_ / "radiodemo" / "detect.json";
    std::ifstream in2(file);
    std::string cached((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
    in2.close();
    const std::string key = fs::canonical(sim.link()).string();
    EXPECT_NE(cached.find("\"" + key + "\":{\"baud\":38400,\"parity\":\"odd\"}"), std::string::npos) << cached;
    std::ofstream(file) << "{\"" + key + "\":{\"baud\":57600,\"parity\":\"none\"}}";
    EXPECT_EQ(Radioctl(port + "detect", &trace).exit, 0) << trace;
    EXPECT_EQ(FramesOut(trace), 1 + 8) << trace;  // then 9600 none ... 38400 odd
}

TEST_F(RadioctlCli, ApplyGivesEachPortItsOwnIdInTheWindowsDigits)
{
    // The second radio answers no write: its ID, 0109, is never sent and
    // left unused, and the third still gets 0110, in the window's decimal
    // digits. The fourth takes its ID without a word: 0111 may be on it, and
    // is not given out again.
    Sim a("--id 1111"), b("--id 2222 --fault silent:0x03"), c("--id 3333"), d("--id 4444 --fault silent:0x09");
    const std::string ports = a.link() + "," + b.link() + "," + c.link() + "," + d.link();
    const std::string profile = ::testing::TempDir() + "radioctl-idfrom-" + std::to_string(getpid()) + ".json";
    std::ofstream(profile) << "{\"channel\": 3}";
    const Outcome done = Radioctl("--json apply " + profile + " --ports " + ports + " --id-from 0108 --jobs 3");
    EXPECT_EQ(done.exit, 1) << done.out;
    std::vector<nlohmann::json> lines;
    std::istringstream in(done.out);
    for (std::string l; std::getline(in, l);) lines.push_back(nlohmann::json::parse(l, nullptr, false));
    ASSERT_EQ(lines.size(), 5u) << done.out;  // a line a radio, then the summary
    int failed = 0, skipped = 0;
    for (int i = 0; i < 4; ++i) {
        failed += !lines[i].value("ok", false);
        const std::string id = lines[i].value("skipped_id", "");
        EXPECT_TRUE(id.empty() || id == "0109") << lines[i].dump();
        skipped += !id.empty();
    }
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(skipped, 1);
    const nlohmann::json& summary = lines[4];
    EXPECT_EQ(summary.value("ids", ""), "0108 to 0111") << summary.dump();
    EXPECT_EQ(summary.value("skipped_ids", nlohmann::json()), nlohmann::json({"0109"})) << summary.dump();
    EXPECT_EQ(summary.value("exit", 0), 1) << summary.dump();
    for (const auto& [sim, id] : {std::pair{&a, "0108"}, {&b, "2222"}, {&c, "0110"}, {&d, "0111"}}) {
        const Outcome r = Radioctl("--port " + sim->link() + " --json read");
        EXPECT_NE(r.out.find(std::string("\"id\":\"") + id + "\""), std::string::npos) << r.out;
    }
    std::string err;
    // Without a record there is no line's sequence: the IDs count from
    // --id-from as given, again.
    const Outcome text = Radioctl("--record off apply " + profile + " --ports " + ports + " --id-from 0108", &err);
    EXPECT_NE(text.out.find("skipped_id:     0109"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("skipped_ids:    0109"), std::string::npos) << text.out;
    EXPECT_NE(err.find("IDs left unused: 0109"), std::string::npos) << err;

    const int writes = a.HeardWrites() + b.HeardWrites() + c.HeardWrites() + d.HeardWrites();
    const std::pair<std::string, const char*> refused[] = {
        {" --id-from 9997", "4 ports from 9997 go past 9999"},
        {" --id-from 01A0", "--id-from takes four decimal digits"},
        {" --id-from 12345", "--id-from takes four decimal digits"},
    };
    for (const auto& [options, says] : refused) {
        SCOPED_TRACE(options);
        EXPECT_EQ(Radioctl("apply " + profile + " --ports " + ports + options, &err).exit, 2);
        EXPECT_NE(err.find(says), std::string::npos) << err;
    }
    std::ofstream(profile) << "{\"id\": \"0042\"}";
    EXPECT_EQ(Radioctl("apply " + profile + " --ports " + ports + " --id-from 0100", &err).exit, 2);
    EXPECT_NE(err.find("one or the other"), std::string::npos) << err;
    EXPECT_EQ(a.HeardWrites() + b.HeardWrites() + c.HeardWrites() + d.HeardWrites(), writes);
    std::remove(profile.c_str());
}

// ---- The record: every command that talks to a radio adds an entry, and
// history tells them again, from SQLite and from PostgreSQL alike.

std::vector<nlohmann::json> JsonLines(const std::string& out)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(nlohmann::json::parse(l, nullptr, false));
    return lines;
}

TEST_F(RadioctlCli, EveryCommandThatTalksToARadioLeavesItsEntry)
{
    Sim sim("--id 1111 --channel 5 --firmware 2.3 --echo"), mute("--id 2222 --fault silent:0x03");
    const std::string port = "--port " + sim.link() + " ";
    const std::string profile = (cache_ / "line7.json").string();
    fs::create_directories(cache_);
    std::ofstream(profile) << "{\"channel\": 3}";
    struct Case {
        std::string args, command;
        const char* figure;  // a key the entry's figures hold, if any
    } cases[] = {
        {port + "read", "read", nullptr},
        {port + "detect", "detect", nullptr},
        {port + "write --channel 9 --id 0042", "write", nullptr},
        {"apply " + profile + " --ports " + sim.link(), "apply", nullptr},
        {"verify " + profile + " --ports " + sim.link(), "verify", "differences"},
        {port + "test field-strength", "test field-strength", "field_strength"},
        {port + "regs write 0x05 0x01", "regs write 0x05 0x01", "reply"},
        {port + "link-test --role record --seconds 1 --period 300 --min-success 0", "link-test", "success"},
    };
    for (const Case& c : cases) EXPECT_EQ(Radioctl("--station bench-1 --operator ada " + c.args).exit, 0) << c.args;
    std::string err;
    EXPECT_EQ(Radioctl("--port " + mute.link() + " write --channel 8", &err).exit, 1);
    EXPECT_EQ(Radioctl(port + "regs read 0x05").exit, 0);  // reads no entry: it changes nothing and tests nothing

    const std::vector<nlohmann::json> all = JsonLines(Radioctl("--json history").out);
    ASSERT_EQ(all.size(), std::size(cases) + 1) << Radioctl("history").out;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const nlohmann::json& e = all[i];
        SCOPED_TRACE(cases[i].args);
        EXPECT_EQ(e.value("command", ""), cases[i].command);
        EXPECT_EQ(e.value("station", ""), "bench-1");
        EXPECT_EQ(e.value("operator", ""), "ada");
        EXPECT_EQ(e.value("port", ""), sim.link());
        EXPECT_EQ(e.value("outcome", ""), "ok");
        EXPECT_EQ(e.value("uuid", "").size(), 36u);
        EXPECT_NE(e.value("time", "").find('T'), std::string::npos);
        EXPECT_FALSE(e.value("version", "").empty());
        EXPECT_EQ(e["asked"]["args"].back(), cases[i].args.substr(cases[i].args.rfind(' ') + 1));
        if (cases[i].command != "link-test") {  // a data line: no radio is asked what it is
            EXPECT_EQ(e.value("model", 0), 1);
            EXPECT_EQ(e.value("firmware", ""), "2.3");
        }
        if (cases[i].figure) {
            EXPECT_TRUE(e["figures"].contains(cases[i].figure)) << e.dump();
        }
    }
    // The write: what the radio held before, what it holds after.
    EXPECT_EQ(all[2]["before"].value("id", ""), "1111");
    EXPECT_EQ(all[2]["before"].value("channel", 0), 5);
    EXPECT_EQ(all[2]["after"].value("id", ""), "0042");
    EXPECT_EQ(all[2]["after"].value("channel", 0), 9);
    EXPECT_EQ(all[2]["asked"]["want"].value("channel", 0), 9);
    // The write that failed: which step, and what the radio holds field by field.
    const nlohmann::json& failed = all.back();
    EXPECT_EQ(failed.value("outcome", ""), "failed");
    EXPECT_EQ(failed.value("exit", 0), 1);
    EXPECT_NE(failed.value("error", "").find("write step"), std::string::npos) << failed.dump();
    EXPECT_TRUE(failed["write_fields"].contains("channel")) << failed.dump();

    // The filters, and one radio's story in order.
    EXPECT_EQ(JsonLines(Radioctl("--json history --failed").out).size(), 1u);
    EXPECT_EQ(JsonLines(Radioctl("--json history --port " + mute.link()).out).size(), 1u);
    EXPECT_EQ(JsonLines(Radioctl("--json history --station elsewhere").out).size(), 0u);
    EXPECT_EQ(JsonLines(Radioctl("--json history --since 2000-01-01 --until 2999-12-31").out).size(), all.size());
    EXPECT_EQ(JsonLines(Radioctl("--json history --until 2000-01-01T00:00Z").out).size(), 0u);
    const std::vector<nlohmann::json> story = JsonLines(Radioctl("--json history --radio 1111").out);
    ASSERT_EQ(story.size(), 2u);  // read, and the write that took it away (detect asks no ID)
    EXPECT_EQ(story[1].value("command", ""), "write");
    EXPECT_EQ(JsonLines(Radioctl("--json history --id 0042").out).size(), 2u);  // the write, then apply
    const Outcome table = Radioctl("history");
    EXPECT_NE(table.out.find("1111->0042"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("FAIL"), std::string::npos) << table.out;

    // CSV read back by Python's csv module is the same as the JSON lines.
    const std::string csv = (cache_ / "history.csv").string(), check = (cache_ / "check.py").string();
    ASSERT_EQ(Radioctl("history --csv >" + csv).exit, 0);
    std::ofstream(check) << "import csv, json, subprocess, sys\n"
                            "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
                            "lines = [json.loads(l) for l in open(sys.argv[2])]\n"
                            "assert len(rows) == len(lines) + 1, (len(rows), len(lines))\n"
                            "head = rows[0]\n"
                            "for row, line in zip(rows[1:], lines):\n"
                            "    for k, v in zip(head, row):\n"
                            "        want = line[k]\n"
                            "        if isinstance(want, (dict, list)): assert json.loads(v) == want, (k, v, want)\n"
                            "        elif want is None: assert v == '', (k, v)\n"
                            "        else: assert v == str(want), (k, v, want)\n";
    const std::string jsonFile = (cache_ / "history.json").string();
    ASSERT_EQ(Radioctl("--json history >" + jsonFile).exit, 0);
    EXPECT_EQ(std::system(("python3 " + check + " " + csv + " " + jsonFile).c_str()), 0);
}

// Eight radioctl processes adding fifty entries each at once: every one is
// kept, in the SQLite file (WAL, a busy timeout) and in PostgreSQL.
void EightTimesFifty(const std::string& record)
{
    // Fifty ports that are not there: each a quick entry of its own.
    std::string ports;
    for (int i = 0; i < 50; ++i) ports += (i ? "," : "") + std::string("/nonexistent/r") + std::to_string(i);
    std::vector<std::thread> runs;
    for (int p = 0; p < 8; ++p)
        runs.emplace_back([&record, &ports, p] {
            Radioctl("--record '" + record + "' --station s" + std::to_string(p) + " detect --ports " + ports +
                     " --jobs 4");
        });
    for (std::thread& t : runs) t.join();
    const std::vector<nlohmann::json> all = JsonLines(Radioctl("--record '" + record + "' --json history").out);
    EXPECT_EQ(all.size(), 400u);
    std::set<std::string> uuids;
    for (const nlohmann::json& e : all) uuids.insert(e.value("uuid", ""));
    EXPECT_EQ(uuids.size(), 400u);
    for (int p = 0; p < 8; ++p)
        EXPECT_EQ(JsonLines(Radioctl("--record '" + record + "' --json history --station s" + std::to_string(p)).out).size(), 50u);
}

TEST_F(RadioctlCli, EightProcessesAtOnceLoseNoEntryInSqlite)
{
    EightTimesFifty((cache_ / "shared.sqlite").string());
}

TEST_F(RadioctlCli, EightProcessesAtOnceLoseNoEntryInPostgres)
{
    NEED_POSTGRES();
    EightTimesFifty(pg.Url());
}

TEST_F(RadioctlCli, EntriesWaitInTheSpoolWhileTheServerIsAwayAndArriveOnce)
{
    NEED_POSTGRES();
    const std::string record = "--record '" + pg.Url() + "' ";
    auto entries = [&](int n, const char* station) {
        for (int i = 0; i < n; ++i) Radioctl(record + "--station " + station + " --port /nonexistent/away detect");
    };
    entries(3, "before");
    ASSERT_TRUE(pg.Stop());
    std::string err;
    EXPECT_EQ(Radioctl(record + "--station away --port /nonexistent/away detect", &err).exit, 4);  // the port's, not the record's
    EXPECT_NE(err.find("entries wait in"), std::string::npos) << err;
    entries(4, "away");
    EXPECT_EQ(Radioctl(record + "history", &err).exit, 1);  // history is the server's
    EXPECT_NE(err.find("cannot be reached"), std::string::npos) << err;
    ASSERT_TRUE(pg.Start());
    // The next process sends the spool on; two at once send each entry once.
    std::thread a([&] { entries(1, "after"); }), b([&] { entries(1, "after"); });
    a.join();
    b.join();
    const std::vector<nlohmann::json> all = JsonLines(Radioctl(record + "--json history").out);
    EXPECT_EQ(all.size(), 3u + 5u + 2u);
    std::set<std::string> uuids;
    for (const nlohmann::json& e : all) uuids.insert(e.value("uuid", ""));
    EXPECT_EQ(uuids.size(), all.size());
    EXPECT_EQ(JsonLines(Radioctl(record + "--json history --station away").out).size(), 5u);
}

TEST_F(RadioctlCli, TwoStationsOfALineNeverGiveOneIdTwice)
{
    NEED_POSTGRES();
    // Two stations, each with two radios, each run twice (a restart): the
    // line's sequence on the server gives eight IDs, none twice, though
    // both always ask from 0100. A radio that fails has its ID skipped.
    std::vector<std::unique_ptr<Sim>> sims;
    for (int i = 0; i < 4; ++i) sims.push_back(std::make_unique<Sim>(i == 3 ? "--fault silent:0x09" : ""));
    const std::string profile = (cache_ / "line7.json").string();
    fs::create_directories(cache_);
    std::ofstream(profile) << "{\"channel\": 4}";
    for (int run = 0; run < 2; ++run) {
        std::thread stations[2];
        for (int s = 0; s < 2; ++s)
            stations[s] = std::thread([&, s] {
                Radioctl("--record '" + pg.Url() + "' --station st" + std::to_string(s) + " apply " + profile +
                         " --ports " + sims[2 * s]->link() + "," + sims[2 * s + 1]->link() + " --id-from 0100 --yes");
            });
        for (std::thread& t : stations) t.join();
    }
    std::set<std::string> given;
    int entries = 0, skipped = 0;
    for (const nlohmann::json& e : JsonLines(Radioctl("--record '" + pg.Url() + "' --json history").out)) {
        ++entries;
        // The ID each radio was given: skipped, or sent (and read back, or not).
        const std::string id = !e.value("skipped_id", "").empty() ? e.value("skipped_id", "")
                                                                   : e["asked"]["want"].value("id", "");
        skipped += !e.value("skipped_id", "").empty();
        EXPECT_TRUE(given.insert(id).second) << "ID " << id << " twice: " << e.dump();
        EXPECT_GE(id, "0100");
        EXPECT_LE(id, "0107");
    }
    EXPECT_EQ(entries, 8);
    EXPECT_EQ(skipped, 0);  // the silent step 0x09 is past the ID: it may be on the radio
}

TEST_F(RadioctlCli, ARecordThatCannotBeKeptIsSaidBeforeThePortIsTouched)
{
    Sim sim("");
    fs::create_directories(cache_);
    const fs::path damaged = cache_ / "damaged.sqlite";
    std::ofstream(damaged) << std::string(4096, 'x');
    std::string missing, wrong, newer;
    if (Postgres::Present()) {
        static Postgres pg;  // one server for the cases below
        if (pg.ok()) {
            missing = pg.Url("radio", "nodb");
            wrong = pg.Url("ghost");
            // A line's database that a newer radioctl has taken on.
            if (pg.Sql("postgres", "CREATE DATABASE newer") &&
                pg.Sql("newer", "CREATE TABLE radioctl_schema (version INTEGER NOT NULL);"
                                "INSERT INTO radioctl_schema VALUES (99)"))
                newer = pg.Url("radio", "newer");
            EXPECT_FALSE(newer.empty()) << "psql could not set up the newer database";
        }
    }
    const std::pair<std::string, const char*> cases[] = {
        {cache_.string(), "does not open"},  // a folder
        {damaged.string(), "damaged or no record"},
        {missing, "database \"nodb\" does not exist"},
        {wrong, "role \"ghost\" does not exist"},
        {newer, "is of a newer radioctl (schema 99, this one knows 1)"},
    };
    for (const auto& [record, says] : cases) {
        if (record.empty()) continue;  // no server to refuse
        SCOPED_TRACE(record);
        std::string err;
        EXPECT_EQ(Radioctl("--record '" + record + "' --port " + sim.link() + " write --channel 2", &err).exit, 1);
        EXPECT_NE(err.find(says), std::string::npos) << err;
    }
    EXPECT_EQ(sim.Heard(), 0);
    std::ifstream in(damaged);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(4096, 'x'));  // left as it was
    EXPECT_EQ(Radioctl("--record off history").exit, 2);
}

}  // namespace

// A write step whose acknowledgement does not come may have been taken: the
// radio is read back where it can be, and each field is reported as the
// radio holds it, whether the step was met by silence, a flood of noise, or
// a wrong acknowledgement.
TEST_F(RadioctlCli, AWriteThatStopsSaysPerFieldWhatTheRadioHolds)
{
    const char* const W = "written";
    const char* const N = "not written";
    struct Case {
        const char* fault;
        const char* states[4];  // air rate, ID, channel, serial
    };
    const Case cases[] = {
        {"silent:0x03", {W, N, N, N}},     {"flood:0x09", {W, W, N, N}},     {"wrong-ack:0x07", {W, W, W, N}},
        {"silent:0x0F", {W, W, W, N}},     {"flood:0x0F", {W, W, W, N}},     {"wrong-ack:0x0F", {W, W, W, W}},
    };
    const char* const keys[4] = {"air_rate", "id", "channel", "serial"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Sim sim(std::string("--channel 5 --air-code 4 --id 1234 --fault ") + c.fault);
        const std::string port = "--port " + sim.link() + " --json ";
        const Outcome w = Radioctl(port + "write --channel 9 --air-rate 4800 --baud 38400 --parity odd --id 0042");
        EXPECT_EQ(w.exit, 1) << w.out;
        const nlohmann::json said = nlohmann::json::parse(w.out, nullptr, false);
        ASSERT_TRUE(said.is_object()) << w.out;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(said["fields"][keys[i]]["state"], c.states[i]) << keys[i] << " " << w.out;
        EXPECT_EQ(said["fields"]["channel"]["want"], 9) << w.out;
        EXPECT_EQ(said["fields"]["serial"]["want"], (nlohmann::json{{"baud", 38400}, {"parity", "odd"}})) << w.out;

        // What the radio holds, read anew, is what the report says.
        const Outcome r = Radioctl(port + "read");
        ASSERT_EQ(r.exit, 0) << r.out;
        const nlohmann::json held = nlohmann::json::parse(r.out, nullptr, false);
        const bool holds[4] = {held["air_rate"] == "4800", held["id"] == "0042", held["channel"] == 9,
                               held["baud"] == 38400 && held["parity"] == "odd"};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(holds[i], c.states[i] == W) << keys[i] << " " << r.out;
    }
}

TEST_F(RadioctlCli, AWriteCutOffByThePortGoingSaysWhatMayBeOnTheRadio)
{
    // The channel step goes unanswered, and the radio (with its line) goes
    // while radioctl waits for it.
    Sim sim("--channel 5 --fault silent:0x07");
    Outcome w;
    std::thread run([&] {
        w = Radioctl("--port " + sim.link() + " --reply-timeout 5000 --json write --channel 9 --air-rate 4800 --baud 38400 "
                     "--parity odd --id 0042");
    });
    for (int i = 0; i < 500 && sim.HeardWrites() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sim.HeardWrites(), 3);
    sim.Kill();
    run.join();
    EXPECT_EQ(w.exit, 4) << w.out;
    EXPECT_NE(w.out.find("is gone (device removed): air rate 4800 and ID 0042 were written; channel 9 may have been; "
                         "serial 38400-O was not\""),
              std::string::npos)
        << w.out;
    EXPECT_NE(w.out.find("\"channel\":{\"want\":9,\"state\":\"unknown\"}"), std::string::npos) << w.out;
}

// Ctrl-C or SIGTERM while radioctl writes a radio is held until the write
// steps are done: the radio then holds every value, and radioctl says so and
// ends with the shell's status for the signal.
TEST_F(RadioctlCli, AnInterruptDuringAWriteWaitsForItsSteps)
{
    const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};  // SIGHUP: a closed terminal
    for (const auto& [sig, status] : cases) {
        SCOPED_TRACE(sig);
        // A radio that takes its time: each step 150 ms, the write 4 of them.
        Sim sim("--turnaround 150 --channel 3");
        const std::string out = ::testing::TempDir() + "radioctl-interrupt-" + std::to_string(getpid()) + ".out";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
            execl(RADIOCTL_EXE, RADIOCTL_EXE, "--port", sim.link().c_str(), "--json", "write", "--channel", "9",
                  "--air-rate", "4800", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Once the first write frame has been heard, the signal comes.
        for (int i = 0; i < 500 && sim.HeardWrites() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(sim.HeardWrites(), 0);
        kill(pid, sig);
        int st = 0;
        waitpid(pid, &st, 0);
        std::ifstream in(out);
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(WIFEXITED(st)) << said;
        EXPECT_EQ(WEXITSTATUS(st), status) << said;
        EXPECT_EQ(sim.HeardWrites(), 4) << said;
        EXPECT_NE(said.find("after the write: "), std::string::npos) << said;
        EXPECT_NE(said.find("channel 9"), std::string::npos) << said;
        EXPECT_EQ(said.find("were not"), std::string::npos) << said;
        // The radio holds what was written.
        const Outcome r = Radioctl("--port " + sim.link() + " --json read");
        EXPECT_NE(r.out.find("\"channel\":9,\"air_rate\":\"4800\""), std::string::npos) << r.out;
        std::remove(out.c_str());
    }
}

TEST_F(RadioctlCli, EveryCommandEndsCleanlyOnASignal)
{
    // Each command, in the phase it spends its time in, told to stop: it
    // reports what it did, gives the port back as it found it (its settings,
    // no lock left) and ends with the shell's status for the signal.
    struct Case {
        const char* args;
        int sig;
        bool atFirstFrame;  // the signal once the radio heard a frame; else after 400 ms
    };
    const Case cases[] = {
        {"detect", SIGINT, true},
        {"read", SIGTERM, true},
        {"--baud 9600 read", SIGHUP, true},
        {"save PROFILE", SIGINT, true},
        {"regs dump", SIGTERM, false},
        {"send --repeat 50 --period 100 hello", SIGINT, false},
        {"monitor", SIGTERM, false},
        {"link-test --role record --seconds 30 --period 200", SIGHUP, false},
        {"write --channel 9", SIGHUP, true},
        {"--timeout 1 monitor", 0, false},  // no signal: the time-out ends it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // A radio that takes its time, so that every phase lasts.
        Sim sim("--turnaround 150 --baud 38400 --parity even");
        const std::string before = TermiosOf(sim.link());
        const std::string base = ::testing::TempDir() + "radioctl-signal-" + std::to_string(getpid());
        std::string args = std::string("--json --port ") + sim.link() + " " + c.args;
        if (const std::size_t at = args.find("PROFILE"); at != std::string::npos) args.replace(at, 7, base + ".json");
        std::vector<std::string> words;
        std::istringstream split(args);
        for (std::string w; split >> w;) words.push_back(w);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
            std::vector<char*> argv{const_cast<char*>(RADIOCTL_EXE)};
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(RADIOCTL_EXE, argv.data());
            _exit(127);
        }
        if (c.atFirstFrame) {
            for (int i = 0; i < 500 && sim.Heard() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_GT(sim.Heard(), 0);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        if (c.sig) kill(pid, c.sig);
        int st = 0;
        waitpid(pid, &st, 0);
        std::ifstream in(base + ".out");
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(WIFEXITED(st)) << said;
        EXPECT_EQ(WEXITSTATUS(st), c.sig ? 128 + c.sig : 124) << said;
        // The last line tells the outcome.
        const std::string last = said.substr(said.rfind('\n', said.size() - 2) + 1);
        const nlohmann::json outcome = nlohmann::json::parse(last, nullptr, false);
        EXPECT_EQ(outcome.value("ok", true), false) << said;
        EXPECT_EQ(outcome.value("exit", 0), c.sig ? 128 + c.sig : 124) << said;
        EXPECT_FALSE(fs::exists(LockFileOf(sim.link()))) << said;
        EXPECT_EQ(TermiosOf(sim.link()), before) << said;
        std::remove((base + ".out").c_str());
        std::remove((base + ".json").c_str());
        EXPECT_FALSE(fs::exists(base + ".json"));  // a save that was stopped leaves no file
    }
}

TEST_F(RadioctlCli, TheCompletionOffersWhatTheCommandLineTakes)
{
    // The completion is written by radioctl from the table it reads its
    // command line with: what Tab offers is what radioctl then takes.
    const std::string script = ::testing::TempDir() + "radioctl-completion-" + std::to_string(getpid());
    ASSERT_EQ(Radioctl("completion bash > " + script).exit, 0);
    const std::pair<const char*, const char*> cases[] = {
        {"radioctl --port COM1 re", "read regs"},
        {"radioctl write --channel ", "1 2 3 4 5 6 7 8 9 10 11 12"},
        {"radioctl --baud ", "1200 2400 4800 9600 19200 38400 57600 115200"},
        {"radioctl write --parity ", "none odd even"},
        {"radioctl write --air-rate 1", "1200 19200 100KBPS 120KBPS"},
        {"radioctl write --ch", "--channel"},
        {"radioctl read --js", "--json"},  // the program's options after the command
        {"radioctl link-test --role ", "record echo"},
        {"radioctl help ver", "verify"},
    };
    for (const auto& [line, offered] : cases) {
        SCOPED_TRACE(line);
        const std::string bash = std::string("bash -c '. ") + script + "; read -ra COMP_WORDS <<< \"" + line +
                                 "\"; [[ \"" + line + "\" == *\" \" ]] && COMP_WORDS+=(\"\"); "
                                 "COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _radioctl; echo \"${COMPREPLY[*]}\"'";
        FILE* p = popen(bash.c_str(), "r");
        char buf[1024] = {};
        const std::string got = std::fgets(buf, sizeof buf, p) ? buf : "";
        pclose(p);
        EXPECT_EQ(got, std::string(offered) + "\n");
    }
    // Every option the completion offers for write, radioctl takes.
    for (const char* option : {"--channel 9", "--air-rate 9600", "--baud 9600", "--parity odd", "--id 0042"}) {
        std::string err;
        EXPECT_NE(Radioctl(std::string("--port /nonexistent/tty write ") + option, &err).exit, 2) << err;
    }
    std::remove(script.c_str());
}

TEST_F(RadioctlCli, VerifyAndReadOverSeveralPorts)
{
    Sim a("--channel 4"), b("--channel 7 --baud 19200 --parity even");
    const std::string ports = a.link() + "," + b.link();
    const std::string profile = ::testing::TempDir() + "radioctl-verify-" + std::to_string(getpid()) + ".json";
    std::ofstream(profile) << "{\"channel\": 4, \"baud\": 9600}";

    // One line a radio, side by side; the worst outcome is the exit.
    const Outcome read = Radioctl("--json read --ports " + ports);
    EXPECT_EQ(read.exit, 0) << read.out;
    EXPECT_NE(read.out.find("\"channel\":4,"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("\"channel\":7,"), std::string::npos) << read.out;

    EXPECT_EQ(Radioctl("--port " + a.link() + " verify " + profile).exit, 0);
    const Outcome v = Radioctl("verify " + profile + " --json --ports " + ports);
    EXPECT_EQ(v.exit, 1) << v.out;
    EXPECT_NE(v.out.find("\"differences\":{},\"ok\":true"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("\"differences\":{\"channel\":{\"have\":7,\"want\":4},\"baud\":{\"have\":19200,\"want\":9600}}"),
              std::string::npos)
        << v.out;
    EXPECT_EQ(a.HeardWrites() + b.HeardWrites(), 0);  // verify only reads
    std::remove(profile.c_str());
}

// The link test's series and the repeated field strength: streams that a
// run writes as it goes.
namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// radioctl as a child of this process, its stdout in a file, so that what it
// wrote so far can be read while it runs and a signal sent to it.
class Running {
public:
    explicit Running(const std::string& args)
    {
        out_ = ::testing::TempDir() + "radioctl-running-" + std::to_string(getpid()) + "-" + std::to_string(++count_);
        std::vector<std::string> words;
        std::istringstream split(args);
        for (std::string w; split >> w;) words.push_back(w);
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = open("/dev/null", O_WRONLY);
            if (fd < 0 || null < 0 || dup2(fd, 1) < 0 || dup2(null, 2) < 0) _exit(127);
            std::vector<char*> argv{const_cast<char*>(RADIOCTL_EXE)};
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(RADIOCTL_EXE, argv.data());
            _exit(127);
        }
    }
    ~Running()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(out_.c_str());
    }
    void Signal(int sig) { kill(pid_, sig); }
    // Its exit status, once it has ended.
    int Wait()
    {
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string Out() const { return Slurp(out_); }

private:
    static inline int count_ = 0;
    pid_t pid_ = -1;
    std::string out_;
};

// The lines of a text, each without its line end (CR LF or LF).
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> FieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    return fields;
}

// Waits (up to a minute, whatever the load) until the text holds n lines.
template <typename Text>
bool WaitForLines(const Text& text, std::size_t n)
{
    for (int i = 0; i < 3000; ++i) {
        if (LinesOf(text()).size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// "2026-12-26T00:45:12.345+01:00" as seconds since the epoch; NaN for
// anything else.
double CsvSeconds(const std::string& t)
{
    int y, mo, d, h, mi, s, ms, oh, om;
    char sign;
    if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &y, &mo, &d, &h, &mi, &s, &ms, &sign, &oh,
                    &om) != 10 ||
        (sign != '+' && sign != '-'))
        return std::nan("");
    std::tm fields{};
    fields.tm_year = y - 1900;
    fields.tm_mon = mo - 1;
    fields.tm_mday = d;
    fields.tm_hour = h;
    fields.tm_min = mi;
    fields.tm_sec = s;
    const double offset = (sign == '-' ? -1 : 1) * (oh * 3600.0 + om * 60.0);
    return static_cast<double>(timegm(&fields)) + ms / 1000.0 - offset;
}

}  // namespace

TEST_F(RadioctlCli, LinkTestWritesItsSeriesAsItRuns)
{
    // The series' lines add up to the counts radioctl ends with, which are
    // what the air did to the sends; each interval is as long as asked, the
    // lines come while the test runs, and a signal still writes the last,
    // partial interval.
    struct Case {
        const char* interval;
        bool signal;  // ended by Ctrl-C once two intervals are written; else by --seconds
    };
    const Case cases[] = {{"3", false}, {"2s", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        const std::string base = ::testing::TempDir() + "radioctl-series-" + std::to_string(getpid());
        const std::string stats = base + ".stats", csv = base + ".csv";
        Sim sim("--echo --lost 0.3 --seed 5 --stats " + stats);
        // The echo station answers once the line has been quiet for a while:
        // a send a second leaves it the time.
        Running run("--port " + sim.link() +
                    " --json link-test --role record --period 1000 --min-success 0 --seconds " +
                    (c.signal ? "60" : "8") + " --csv " + csv + " --interval " + c.interval);
        if (c.signal) {
            // Two intervals closed, flushed while the test goes on.
            ASSERT_TRUE(WaitForLines([&] { return Slurp(csv); }, 3)) << Slurp(csv);
            run.Signal(SIGINT);
        }
        EXPECT_EQ(run.Wait(), c.signal ? 130 : 0) << run.Out();
        const std::vector<std::string> said = LinesOf(run.Out());
        ASSERT_FALSE(said.empty());
        const nlohmann::json end = nlohmann::json::parse(said.back(), nullptr, false);
        ASSERT_TRUE(end.is_object()) << said.back();
        const std::vector<std::string> lines = LinesOf(Slurp(csv));
        ASSERT_GE(lines.size(), 3u) << Slurp(csv);
        EXPECT_EQ(lines[0], "start,end,sent,matched,rec_err,no_reply,longer,shorter,success_percent");
        const char* keys[] = {"sent", "matched", "rec_err", "no_reply", "longer", "shorter"};
        int sums[6] = {};
        double lastEnd = 0;
        for (std::size_t k = 1; k < lines.size(); ++k) {
            SCOPED_TRACE(lines[k]);
            const std::vector<std::string> f = FieldsOf(lines[k]);
            ASSERT_EQ(f.size(), 9u);
            for (int i = 0; i < 6; ++i) sums[i] += std::atoi(f[2 + i].c_str());
            const int sent = std::atoi(f[2].c_str()), matched = std::atoi(f[3].c_str());
            EXPECT_NEAR(std::atof(f[8].c_str()), matched * 100.0 / sent, 1e-3);
            const double start = CsvSeconds(f[0]), stop = CsvSeconds(f[1]);
            EXPECT_LE(start, stop);
            EXPECT_LE(lastEnd, start);  // one after another
            lastEnd = stop;
            if (std::string(c.interval) == "3") {
                EXPECT_TRUE(sent == 3 || (k + 1 == lines.size() && sent > 0 && sent < 3));
            } else {
                EXPECT_LT(stop - start, 2.0);
                EXPECT_GT(sent, 0);
            }
        }
        for (int i = 0; i < 6; ++i) EXPECT_EQ(sums[i], end.value(keys[i], -1)) << keys[i] << " " << end.dump();
        if (!c.signal) {
            // The air's own record: every burst a send, the first send's
            // lost echo counting nowhere (a send cut short by the signal is
            // in it but counts nowhere either, so only a run that ends by
            // its time is held to it).
            std::istringstream record(Slurp(stats));
            std::string line;
            std::getline(record, line);
            auto count = [&](const std::string& key) {
                const std::size_t at = line.find(key + "=");
                return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size() + 1);
            };
            const int firstLost = line.find("sequence=L") != std::string::npos;
            const int air[6] = {count("bursts"),           count("intact"), count("corrupted"),
                                count("lost") - firstLost, count("longer"), count("shorter")};
            for (int i = 0; i < 6; ++i) EXPECT_EQ(sums[i], air[i]) << keys[i] << " " << line;
            EXPECT_GT(count("lost"), 0) << line;
        }
        std::remove(stats.c_str());
        std::remove(csv.c_str());
    }
    // A file that takes nothing, and a series asked of the echo station or
    // cut without a file, end before the port is looked at.
    const std::pair<const char*, int> refused[] = {
        {"--role record --csv /dev/full", 1},
        {"--role echo --csv /dev/null", 2},
        {"--role record --interval 5s", 2},
        {"--role record --csv /dev/null --interval 0", 2},
    };
    for (const auto& [args, exit] : refused) {
        std::string err;
        EXPECT_EQ(Radioctl(std::string("--port /nonexistent/tty link-test ") + args, &err).exit, exit) << args;
        EXPECT_EQ(err.find("/nonexistent/tty"), std::string::npos) << err;
    }
}

TEST_F(RadioctlCli, FieldStrengthRepeatsUntilItsTimeASignalOrThePortGoes)
{
    // A reading a line, as it comes: one that gets no answer is a line of
    // its own and the readings go on; only the time given, the port gone or
    // a signal end them.
    enum class End { Time, Pull, Signal };  // Pull: the radio's adapter pulled out
    struct Case {
        const char* radio;
        const char* options;
        End end;
        int exit;
    };
    const Case cases[] = {
        {"--field-strength 85 --fault silent:0x11@3", "--json --period 200 --seconds 3", End::Time, 0},
        {"--field-strength 85", "--csv --period 200 --seconds 3", End::Time, 0},
        {"--field-strength 85", "--seconds 3", End::Time, 0},
        {"--field-strength 85", "--json --period 200 --seconds 30", End::Pull, 4},
        {"--field-strength 85", "--json --period 200", End::Signal, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.radio) + " / " + c.options);
        Sim sim(c.radio);
        Running run("--port " + sim.link() + " test field-strength --repeat " + c.options);
        const bool pull = c.end == End::Pull;
        if (c.end != End::Time) {
            ASSERT_TRUE(WaitForLines([&] { return run.Out(); }, 1)) << run.Out();
            if (pull)
                sim.Kill();
            else
                run.Signal(SIGINT);
        }
        EXPECT_EQ(run.Wait(), c.exit) << run.Out();
        const std::vector<std::string> lines = LinesOf(run.Out());
        ASSERT_FALSE(lines.empty());
        int readings = 0, answered = 0;
        if (std::string(c.options).find("--json") != std::string::npos) {
            bool failedOne = false, answeredAfter = false;
            for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
                const nlohmann::json reading = nlohmann::json::parse(lines[k], nullptr, false);
                ASSERT_EQ(reading.value("event", ""), "reading") << lines[k];
                ++readings;
                if (reading.value("ok", false)) {
                    ++answered;
                    EXPECT_EQ(reading.value("field_strength", 0), -85) << lines[k];
                    answeredAfter = failedOne;
                } else {
                    EXPECT_EQ(reading.value("error", ""), "no respond") << lines[k];
                    failedOne = true;
                }
            }
            if (std::string(c.radio).find("silent") != std::string::npos) {
                EXPECT_TRUE(failedOne && answeredAfter) << run.Out();
            }
            const nlohmann::json end = nlohmann::json::parse(lines.back(), nullptr, false);
            EXPECT_EQ(end.value("event", ""), "end") << lines.back();
            EXPECT_EQ(end.value("readings", -1), readings) << lines.back();
            EXPECT_EQ(end.value("answered", -1), answered) << lines.back();
            if (c.end != End::Time) {
                EXPECT_EQ(end.value("ok", true), false) << lines.back();
                EXPECT_EQ(end.value("exit", 0), c.exit) << lines.back();
                EXPECT_NE(lines.back().find(pull ? "is gone (device removed)" : "interrupted"), std::string::npos)
                    << lines.back();
            }
        } else if (std::string(c.options).find("--csv") != std::string::npos) {
            EXPECT_EQ(lines[0], "time,field_strength,error");
            for (std::size_t k = 1; k < lines.size(); ++k) {
                const std::vector<std::string> f = FieldsOf(lines[k]);
                ASSERT_EQ(f.size(), 3u) << lines[k];
                EXPECT_FALSE(std::isnan(CsvSeconds(f[0]))) << lines[k];
                EXPECT_EQ(f[1] + "|" + f[2], "-85|") << lines[k];
                ++readings;
            }
        } else {
            for (const std::string& line : lines) readings += line.find(" -085 dBm ###") != std::string::npos;
            EXPECT_NE(run.Out().find("readings:"), std::string::npos) << run.Out();
        }
        if (c.end == End::Time) {
            EXPECT_GE(readings, 3) << run.Out();  // several, however loaded the machine
        }
    }
}
