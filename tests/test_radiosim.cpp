// The radiosim program as the demo starts it.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win32serial.h"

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
    int Wait()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

void Start(Child& c, std::vector<std::string> args)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    c.pid = fork();
    ASSERT_GE(c.pid, 0);
    if (c.pid == 0) {
        dup2(fds[1], 1);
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

TEST(Radiosim, AnswersAtItsSettingsThroughItsLinkAndEndsOnSigterm)
{
    const fs::path dir = fs::path(::testing::TempDir()) / "radiosim-cli";
    fs::create_directories(dir);
    const std::string link = (dir / "com1").string();
    Child sim;
    Start(sim, {"--link", link, "--baud", "19200", "--parity", "even", "--model", "3", "--version", "2.5"});
    ASSERT_EQ(FirstLine(sim), link);
    ASSERT_TRUE(fs::is_symlink(link));

    setenv("RADIODEMO_COM1", link.c_str(), 1);
    HANDLE h = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const BYTE query[] = {0x55, 0xAA, 0x03, 0x10, 0x00, 0x00, 0x13};
    auto ask = [&](DWORD rate, BYTE parity) {
        DCB d{};
        GetCommState(h, &d);
        d.BaudRate = rate;
        d.ByteSize = 8;
        d.Parity = parity;
        d.fParity = parity != NOPARITY;
        SetCommState(h, &d);
        PurgeComm(h, PURGE_RXCLEAR);
        DWORD n = 0;
        WriteFile(h, query, sizeof query, &n, nullptr);
        Sleep(100);
        std::vector<BYTE> reply(64);
        DWORD errors = 0;
        COMSTAT stat;
        ClearCommError(h, &errors, &stat);
        ReadFile(h, reply.data(), stat.cbInQue, &n, nullptr);
        reply.resize(n);
        return reply;
    };
    EXPECT_TRUE(ask(19200, ODDPARITY).empty());
    EXPECT_TRUE(ask(9600, EVENPARITY).empty());
    EXPECT_EQ(ask(19200, EVENPARITY), (std::vector<BYTE>{0x55, 0xAA, 0x04, 0x10, 0x03, 0x25, 0x00, 0x3C}));
    CloseHandle(h);
    unsetenv("RADIODEMO_COM1");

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

}  // namespace
