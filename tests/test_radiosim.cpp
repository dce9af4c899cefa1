// The radiosim program as the demo starts it.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win32serial.h"
#include "protocol/Replies.h"

namespace {

namespace fs = std::filesystem;

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out) fclose(out);
    }
    // Its exit status; -1 after a signal, -2 when it had not ended within
    // seconds (it is killed then).
    int Wait(int seconds = 10)
    {
        int status = 0;
        for (int i = 0; i < seconds * 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
        if (kill(pid, 0) == 0 && waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
            return -2;
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// radiosim with the arguments; its stdout on c.out, its stderr into errFile
// when one is named.
void Start(Child& c, std::vector<std::string> args, const std::string& errFile = "")
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    c.pid = fork();
    ASSERT_GE(c.pid, 0);
    if (c.pid == 0) {
        dup2(fds[1], 1);
        if (!errFile.empty()) {
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || dup2(err, 2) < 0) _exit(127);
        }
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        args.insert(args.begin(), RADIOSIM_EXE);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(RADIOSIM_EXE, argv.data());
        _exit(127);
    }
    close(fds[1]);
    c.out = fdopen(fds[0], "r");
}

std::string FirstLine(Child& c)
{
    char line[512] = {};
    if (!fgets(line, sizeof line, c.out)) return {};
    std::string s = line;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// A host on one of radiosim's stations, through our serial layer.
class Host {
public:
    Host(const std::string& link, int comNumber)
    {
        const std::string name = "COM" + std::to_string(comNumber);
        setenv(("RADIODEMO_" + name).c_str(), link.c_str(), 1);
        h_ = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        Line(9600, NOPARITY);
    }
    ~Host() { CloseHandle(h_); }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    void Line(DWORD rate, BYTE parity)
    {
        DCB d{};
        GetCommState(h_, &d);
        d.BaudRate = rate;
        d.ByteSize = 8;
        d.Parity = parity;
        d.fParity = parity != NOPARITY;
        SetCommState(h_, &d);
    }
    void Send(const std::vector<BYTE>& bytes)
    {
        PurgeComm(h_, PURGE_RXCLEAR);
        DWORD n = 0;
        WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    }
    // What arrives within the time given; *firstMs: when the first byte came.
    std::vector<BYTE> Collect(int ms, double* firstMs = nullptr)
    {
        using Clock = std::chrono::steady_clock;
        std::vector<BYTE> got;
        const auto start = Clock::now();
        const auto end = start + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            Sleep(2);
            BYTE buf[4096];
            DWORD n = 0;
            ReadFile(h_, buf, sizeof buf, &n, nullptr);
            if (n > 0 && got.empty() && firstMs)
                *firstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    std::vector<BYTE> Ask(const std::vector<BYTE>& frame, int ms = 150)
    {
        Send(frame);
        return Collect(ms);
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// A command frame with its checksum.
std::vector<BYTE> Frame(std::vector<BYTE> head)
{
    head.resize(head[2] + 4u);
    AppendChecksum(head.data());
    return head;
}

const std::vector<BYTE> kModelQuery = {0x55, 0xAA, 0x03, 0x10, 0x00, 0x00, 0x13};
const std::vector<BYTE> kModelReply = {0x55, 0xAA, 0x04, 0x10, 0x01, 0x12, 0x00, 0x27};

// radiosim on links in a fresh folder; the paths it prints.
std::vector<std::string> StartSim(Child& sim, const fs::path& dir, std::vector<std::string> args)
{
    fs::create_directories(dir);
    std::vector<std::string> links = {(dir / "a").string()};
    args.insert(args.begin(), {"--link", links[0]});
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--link2") links.push_back(args[i + 1] = (dir / "b").string());
    Start(sim, args);
    for (const auto& link : links)
        if (FirstLine(sim) != link) return {};
    return links;
}

std::vector<BYTE> Join(std::vector<BYTE> a, const std::vector<BYTE>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Radiosim, AnswersAtItsSettingsThroughItsLinkAndEndsOnSigterm)
{
    const fs::path dir = fs::path(::testing::TempDir()) / "radiosim-cli";
    fs::create_directories(dir);
    const std::string link = (dir / "com1").string();
    Child sim;
    Start(sim, {"--link", link, "--baud", "19200", "--parity", "even", "--model", "3", "--firmware", "2.5"});
    ASSERT_EQ(FirstLine(sim), link);
    ASSERT_TRUE(fs::is_symlink(link));

    {
        Host host(link, 1);
        ASSERT_TRUE(host.ok());
        auto ask = [&](DWORD rate, BYTE parity) {
            host.Line(rate, parity);
            return host.Ask(kModelQuery, 100);
        };
        EXPECT_TRUE(ask(19200, ODDPARITY).empty());
        EXPECT_TRUE(ask(9600, EVENPARITY).empty());
        EXPECT_EQ(ask(19200, EVENPARITY), (std::vector<BYTE>{0x55, 0xAA, 0x04, 0x10, 0x03, 0x25, 0x00, 0x3C}));
    }

    kill(sim.pid, SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    fs::remove_all(dir);
}

TEST(Radiosim, RefusesWhatItCannotDo)
{
    const fs::path file = fs::path(::testing::TempDir()) / "radiosim-not-a-link";
    std::ofstream(file) << "keep me";
    const std::vector<std::vector<std::string>> cases = {
        {"--link", file.string()},  // never replaces a file
        {"--baud", "12345"},
        {"--parity", "mark"},
        {"--fault", "sometimes"},
        {"--id", "12g4"},
        {"--id", "123"},
        {"--after-reply", "5"},
        {"--power", "11"},
        {"--bogus"},
    };
    for (const auto& args : cases) {
        Child sim;
        Start(sim, args);
        EXPECT_NE(sim.Wait(), 0) << args[0];
    }
    std::ifstream in(file);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
    fs::remove(file);
}

TEST(Radiosim, RepliesAsItsOptionsSay)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<BYTE> command;
        std::vector<BYTE> reply;
    };
    const auto testCmd = Frame({0x55, 0xAA, 0x03, 0x0D, 0x00});
    const auto readPower = Frame({0x55, 0xAA, 0x03, 0x13, 0x00});
    auto testReply = [](int bytes) {
        std::vector<BYTE> f = {0x55, 0xAA, static_cast<BYTE>(bytes - 4), 0x0D};
        return Frame(f);
    };
    auto power = [&](BYTE level) { return Frame({0x55, 0xAA, 0x03, 0x13, level}); };
    const Case cases[] = {
        {{"--id", "1a34"}, Frame({0x55, 0xAA, 0x03, 0x0A, 0x00}), Frame({0x55, 0xAA, 0x04, 0x0A, 0x1A, 0x34})},
        {{"--after-reply", "55aa00"}, kModelQuery, Join(kModelReply, {0x55, 0xAA, 0x00})},
        {{"--after-reply", "frame"}, kModelQuery, Join(kModelReply, kModelReply)},
        {{"--fault", "stray:0x10"}, kModelQuery, Join({0x00}, kModelReply)},
        {{"--test-reply-bytes", "20"}, testCmd, testReply(20)},
        {{"--test-reply-bytes", "21"}, testCmd, testReply(21)},
        {{"--power", "0"}, readPower, power(0)},
        {{"--power", "9"}, readPower, power(9)},
        {{"--power", "10"}, readPower, power(10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Child sim;
        const auto links = StartSim(sim, fs::path(::testing::TempDir()) / "radiosim-replies", c.args);
        ASSERT_EQ(links.size(), 1u);
        Host host(links[0], 1);
        ASSERT_TRUE(host.ok());
        EXPECT_EQ(host.Ask(c.command), c.reply);
    }
}

TEST(Radiosim, AnswersOnlyOnceItsCommandHasBeenOnTheWire)
{
    // 1200 bit/s: the seven bytes of a query take 58 ms, even with no pacing.
    Child sim;
    const auto links =
        StartSim(sim, fs::path(::testing::TempDir()) / "radiosim-wire", {"--no-pacing", "--baud", "1200"});
    ASSERT_EQ(links.size(), 1u);
    Host host(links[0], 1);
    host.Line(1200, NOPARITY);
    host.Send(kModelQuery);
    double firstMs = 0;
    EXPECT_EQ(host.Collect(400, &firstMs), kModelReply);
    EXPECT_GE(firstMs, 58.0);
}

TEST(Radiosim, ChattersWithoutEnd)
{
    Child sim;
    const auto links = StartSim(sim, fs::path(::testing::TempDir()) / "radiosim-chatter", {"--chatter", "1000"});
    ASSERT_EQ(links.size(), 1u);
    Host host(links[0], 1);
    const auto noise = host.Collect(500);
    EXPECT_GT(noise.size(), 250u);  // 1000 bytes a second
    EXPECT_LT(noise.size(), 750u);
    EXPECT_EQ(std::count(noise.begin(), noise.end(), 0xA5), static_cast<long>(noise.size()));
}

TEST(Radiosim, TheSecondStationHasItsOwnSettingsAndHearsOnlyItsOwnChannel)
{
    Child sim;
    const auto links = StartSim(sim, fs::path(::testing::TempDir()) / "radiosim-two",
                                {"--link2", "", "--baud", "19200", "--channel", "3"});
    ASSERT_EQ(links.size(), 2u);
    Host a(links[0], 1);
    Host b(links[1], 2);
    EXPECT_EQ(a.Ask(kModelQuery), kModelReply);
    EXPECT_TRUE(b.Ask(kModelQuery).empty());  // it runs at 19200
    b.Line(19200, NOPARITY);
    EXPECT_EQ(b.Ask(kModelQuery), kModelReply);

    const std::vector<BYTE> hello = {'h', 'e', 'l', 'l', 'o'};
    a.Send(hello);
    EXPECT_TRUE(b.Collect(300).empty());  // channel 5 to channel 3
    EXPECT_EQ(b.Ask(Frame({0x55, 0xAA, 0x03, 0x07, 0x05})), (std::vector<BYTE>{0x55, 0xAA, 0x02, 0x20, 0x00, 0x22}));
    a.Send(hello);
    EXPECT_EQ(b.Collect(300), hello);
}

TEST(Radiosim, TheEchoStationUsesTheAirRateLastWritten)
{
    Child sim;
    const auto links = StartSim(sim, fs::path(::testing::TempDir()) / "radiosim-echo", {"--echo"});
    ASSERT_EQ(links.size(), 1u);
    Host host(links[0], 1);
    // 120 bytes: 125 ms on the line each way, 350 ms of quiet before the
    // echo, and on the air back 125 ms at 9600 or 1000 ms at 1200.
    const std::vector<BYTE> data(120, 'x');
    host.Send(data);
    EXPECT_EQ(host.Collect(1100), data);
    ASSERT_EQ(host.Ask(Frame({0x55, 0xAA, 0x03, 0x03, 0x01})).size(), 6u);  // air rate 1200
    host.Send(data);
    const auto soon = host.Collect(1100);
    EXPECT_LT(soon.size(), data.size());
    EXPECT_EQ(Join(soon, host.Collect(1500)), data);
}

std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// radiosim ends only when told to, or when it can no longer be of use, and
// then says why: the status is 0 only for SIGTERM and SIGINT.
TEST(Radiosim, EveryEndSaysWhy)
{
    enum class End { Sigterm, Sigint, Sighup, LinkRemoved, LinkTaken, StarterEnded };
    struct Case {
        End end;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {End::Sigterm, 0, "radiosim: stopped (SIGTERM)"},
        {End::Sigint, 0, "radiosim: stopped (SIGINT)"},
        {End::Sighup, 128 + SIGHUP, "radiosim: hung up (SIGHUP)"},
        {End::LinkRemoved, 1, "was removed"},
        {End::LinkTaken, 1, "now leads elsewhere"},
        {End::StarterEnded, 1, "the program that started it"},
    };
    // A radiosim whose starter ends is handed to this process, which can
    // then see how it ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path dir = fs::path(::testing::TempDir()) / ("radiosim-ends-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string link = (dir / "com").string(), err = (dir / "err").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        Child sim;
        if (c.end == End::StarterEnded) {
            // A starter that ends once radiosim is up; the pipe says its PID.
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            const pid_t starter = fork();
            ASSERT_GE(starter, 0);
            if (starter == 0) {
                close(fds[0]);
                Child inner;
                Start(inner, {"--link", link}, err);
                if (FirstLine(inner) != link) _exit(1);
                if (write(fds[1], &inner.pid, sizeof inner.pid) != sizeof inner.pid) _exit(1);
                _exit(0);  // inner's destructor does not run: radiosim outlives its starter
            }
            close(fds[1]);
            ASSERT_EQ(read(fds[0], &sim.pid, sizeof sim.pid), static_cast<ssize_t>(sizeof sim.pid));
            close(fds[0]);
            waitpid(starter, nullptr, 0);
        } else {
            Start(sim, {"--link", link}, err);
            ASSERT_EQ(FirstLine(sim), link);
        }
        switch (c.end) {
        case End::Sigterm: kill(sim.pid, SIGTERM); break;
        case End::Sigint: kill(sim.pid, SIGINT); break;
        case End::Sighup: kill(sim.pid, SIGHUP); break;
        case End::LinkRemoved: fs::remove(link); break;
        case End::LinkTaken:
            fs::remove(link);
            fs::create_symlink("/dev/null", link);
            break;
        case End::StarterEnded: break;
        }
        EXPECT_EQ(sim.Wait(), c.status);
        EXPECT_NE(FileText(err).find(c.said), std::string::npos) << FileText(err);
        // A link another program made its own is left to it.
        EXPECT_EQ(fs::is_symlink(link), c.end == End::LinkTaken);
        fs::remove(link);
    }
    fs::remove_all(dir);
}

// What ends nothing: the thread that started radiosim ending (its process
// goes on), hosts that open and close the line, a log reader that went.
TEST(Radiosim, StaysWhileItCanServe)
{
    const fs::path dir = fs::path(::testing::TempDir()) / ("radiosim-stays-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string link = (dir / "com").string();
    Child sim;
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    std::thread([&] {
        // --verbose: every frame heard is told on stderr, whose reader goes.
        const int saved = dup(2);
        dup2(errPipe[1], 2);
        Start(sim, {"--link", link, "--verbose"});
        dup2(saved, 2);
        close(saved);
    }).join();
    close(errPipe[1]);
    close(errPipe[0]);
    ASSERT_EQ(FirstLine(sim), link);
    for (int session = 0; session < 3; ++session) {
        Host host(link, 1);
        ASSERT_TRUE(host.ok());
        EXPECT_EQ(host.Ask(kModelQuery), kModelReply) << "session " << session;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(kill(sim.pid, 0), 0) << "radiosim ended";
    kill(sim.pid, SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    fs::remove_all(dir);
}

}  // namespace

namespace {

// A host of another user than root, in a child process: it opens the link
// through our serial layer (lock and exclusivity, as the programs do), says
// so on the pipe, and then either holds it until it is killed or lets it go.
pid_t HostAs(uid_t uid, gid_t gid, const std::string& link, bool hold, int report)
{
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 40 && h == INVALID_HANDLE_VALUE; ++i) {  // within 2 s
        h = OpenCommPort(link);
        if (h == INVALID_HANDLE_VALUE) usleep(50000);
    }
    const char said = h != INVALID_HANDLE_VALUE ? 'o' : 'x';
    if (write(report, &said, 1) != 1) _exit(4);
    if (h == INVALID_HANDLE_VALUE) _exit(1);
    if (hold) pause();
    CloseHandle(h);
    _exit(0);
}

char Said(int report)
{
    char c = 0;
    return read(report, &c, 1) == 1 ? c : 0;
}

}  // namespace

// A host that is killed leaves the terminal exclusive (the flag is the
// terminal's, not the process's); radiosim frees its link again once no
// process holds the port, so the next program of the same user gets it. A
// host that does hold it keeps it. Root is let in anyway, so the hosts here
// are another user.
TEST(Radiosim, AKilledHostLeavesTheLinkOpenableForTheNextOne)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the hosts as another user";
    const uid_t user = 65534;  // nobody
    const gid_t group = 65534;
    const fs::path dir = fs::path(::testing::TempDir()) / "radiosim-abandoned";
    Child sim;
    const std::vector<std::string> links = StartSim(sim, dir, {});
    ASSERT_EQ(links.size(), 1u);
    const fs::path device = fs::read_symlink(links[0]);
    fs::permissions(device, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    fs::permissions(dir, fs::perms::all);
    int report[2];
    ASSERT_EQ(pipe(report), 0);

    const pid_t first = HostAs(user, group, links[0], true, report[1]);
    ASSERT_EQ(Said(report[0]), 'o');
    // While it holds the port, nobody else of that user gets it.
    const pid_t meanwhile = HostAs(user, group, links[0], false, report[1]);
    EXPECT_EQ(Said(report[0]), 'x');
    waitpid(meanwhile, nullptr, 0);

    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    const pid_t next = HostAs(user, group, links[0], false, report[1]);
    EXPECT_EQ(Said(report[0]), 'o');
    int status = 0;
    waitpid(next, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(report[0]);
    close(report[1]);
    fs::remove_all(dir);
}
