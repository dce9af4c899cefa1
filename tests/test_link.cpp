// The link error test end to end: stations as processes of their own on the
// virtual radio's ptys, their counts checked against what the air did.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "terminal/Terminal.h"

namespace {

namespace fs = std::filesystem;

// A child program whose standard output is read through a pipe. The object owns both the child and
// the read end, and ends them when it goes out of scope.
struct Process {
    pid_t pid = -1;
    FILE* out = nullptr;
    Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {})
    {
        int fds[2];
        // Without a pipe pid stays -1 and out null, so Line returns empty text and the destructor
        // does nothing.
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            // execv does not search PATH, so the first argument must be the program's path. It
            // returns only on failure; _exit then leaves without running the exit handlers or
            // flushing the buffers copied from the test program.
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The parent must give up its copy of the write end, or reading would never meet the end
        // of the output after the child has gone.
        close(fds[1]);
        out = fdopen(fds[0], "r");
    }
    ~Process()
    {
        // kill with a pid of -1 would signal every process it may reach, so a failed start must
        // not get there. waitpid then collects the child and leaves no zombie.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out) fclose(out);
    }
    // Waits until the child has written a line or closed its output, which also lets a test wait
    // for the child to be ready. Empty text means the end of the output or a failed start.
    std::string Line()
    {
        char buf[1024] = {};
        if (!out || !fgets(buf, sizeof buf, out)) return {};
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
};

// Splits at blanks and then at the first '=': "sent=10 matched=7" gives two entries. Items without
// '=' are skipped.
std::map<std::string, std::string> Fields(const std::string& line)
{
    std::map<std::string, std::string> f;
    std::istringstream in(line);
    std::string item;
    while (in >> item) {
        const auto eq = item.find('=');
        if (eq != std::string::npos) f[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return f;
}

std::string ReadStats(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // A missing file or a missing field both end as an empty string, which the length checks in
    // the tests catch.
    return Fields(line)["sequence"];
}

// What the recording station must count after `evaluations` evaluations, from
// what the air did to each burst: evaluation j judges the reply to send j.
std::map<std::string, std::string> Expected(const std::string& sequence, int evaluations)
{
    // Ten evaluations judge nine replies. For "LICXSLIII" that is 4 matched, one each of recerr,
    // longer and shorter, and one norec, as the first L is not counted; percent is 4 of 9,
    // 44.4444.
    int matched = 0, recErr = 0, noReply = 0, longer = 0, shorter = 0;
    for (int j = 1; j < evaluations; ++j) {
        switch (sequence.at(static_cast<std::size_t>(j - 1))) {
        case 'I': ++matched; break;
        case 'C': ++recErr; break;
        case 'X': ++longer; break;
        case 'S': ++shorter; break;
        case 'L':
            if (j > 1) ++noReply;  // a missing first echo counts nowhere
            break;
        }
    }
    return {{"sent", std::to_string(evaluations)},
            {"matched", std::to_string(matched)},
            {"recerr", std::to_string(recErr)},
            {"norec", std::to_string(noReply)},
            {"longer", std::to_string(longer)},
            {"shorter", std::to_string(shorter)},
            {"percent", SuccessText(matched, evaluations - 1)}};
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep runs side by side out of each other's folder.
        dir = fs::path(::testing::TempDir()) /
              ("link-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const char* name) const { return (dir / name).string(); }
    fs::path dir;
};

constexpr int kEvaluations = 10;
const char* const kText = "LINK TEST 0123456789";

TEST_F(LinkTest, TwoStationsOverALossyAir)
{
    Process sim({RADIOSIM_EXE, "--link", Path("a"), "--link2", Path("b"), "--lost", "0.1", "--shorten", "0.1",
                 "--corrupt", "0.2", "--lengthen", "0.1", "--seed", "11", "--stats", Path("stats")});
    // The simulator prints its link paths, so reading them holds the stations back until there is
    // something to open.
    ASSERT_EQ(sim.Line(), Path("a"));
    ASSERT_EQ(sim.Line(), Path("b"));
    Process echo({STATION_EXE, "echo", kText}, {{"RADIODEMO_COM1", Path("b")}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the echo station is up
    Process record({STATION_EXE, "record", std::to_string(kEvaluations), kText}, {{"RADIODEMO_COM1", Path("a")}});
    // Blocks until the recording station reports its counts; only then are the statistics read.
    const auto counts = Fields(record.Line());
    const std::string sequence = ReadStats(Path("stats"));
    // Expected reads the sequence with at(), which throws on a short one, so the length is
    // asserted first.
    ASSERT_GE(sequence.size(), static_cast<std::size_t>(kEvaluations - 1)) << sequence;
    EXPECT_EQ(counts, Expected(sequence, kEvaluations)) << "air: " << sequence;
    // With every burst intact the comparison above would say nothing about the error counts.
    EXPECT_NE(sequence.find_first_not_of('I'), std::string::npos) << "the air did no harm at all";
}

TEST_F(LinkTest, OneStationAgainstTheEchoMode)
{
    // With --echo the simulator itself answers, so no second station is needed.
    Process sim({RADIOSIM_EXE, "--link", Path("a"), "--echo", "--lost", "0.15", "--corrupt", "0.25", "--seed", "5",
                 "--stats", Path("stats")});
    ASSERT_EQ(sim.Line(), Path("a"));
    Process record({STATION_EXE, "record", std::to_string(kEvaluations), kText}, {{"RADIODEMO_COM1", Path("a")}});
    const auto counts = Fields(record.Line());
    const std::string sequence = ReadStats(Path("stats"));
    ASSERT_GE(sequence.size(), static_cast<std::size_t>(kEvaluations - 1)) << sequence;
    EXPECT_EQ(counts, Expected(sequence, kEvaluations)) << "echoes: " << sequence;
}

TEST_F(LinkTest, AFaultlessLinkMatchesEverySend)
{
    Process sim({RADIOSIM_EXE, "--link", Path("a"), "--echo", "--stats", Path("stats")});
    ASSERT_EQ(sim.Line(), Path("a"));
    Process record({STATION_EXE, "record", "5", kText}, {{"RADIODEMO_COM1", Path("a")}});
    const auto counts = Fields(record.Line());
    // Five evaluations judge four replies, so a full score is 4.
    EXPECT_EQ(counts.at("matched"), "4");
    EXPECT_EQ(counts.at("percent"), "100.0000");
}

}  // namespace
