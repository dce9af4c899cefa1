// Times radioctl, the program as a user starts it, against the paced virtual
// radio; each figure the median of RUNS runs (20 by default), beside its floor:
//   - read at 115200 bit/s with the radio at the settings given: the floor is
//     what radioctl sends and takes on the wire, the probe and the four read
//     steps (as the window, it reads step 0 again after the probe), and the
//     radio's 2 ms turnaround each;
//   - detect of a radio at the 24th setting of the probe order (4800 even,
//     from 9600 without parity): the floor is the 23 probes' reply windows
//     waited out (the radio's own, as the window waits them), and the 24th
//     probe's exchange;
//   - detect of a radio met before on that port (at the 24th setting, found
//     in the detect cache): one probe; the floor is that probe's exchange
//     on the wire and radioctl's start-up (radioctl --version, measured);
//   - apply of one profile to 8 radios on 8 ports, against one radio.
// The figures without the cache run with --no-cache; the cache is one of
// the bench's own, not the user's.
//
//   bench_radioctl [RUNS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PtyRadio.h"
#include "serial/PortTables.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A paced radio on its own thread.
class Radio {
public:
    explicit Radio(radiosim::RadioState s) : radio_(radiosim::RadioModel(s), true)
    {
        thread_ = std::thread([this] { radio_.Run(stop_); });
    }
    ~Radio()
    {
        stop_ = true;
        thread_.join();
    }
    const std::string& path() const { return radio_.slavePath(); }

private:
    radiosim::PtyRadio radio_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double RunMs(std::vector<std::string> args)
{
    args.insert(args.begin(), {RADIOCTL_EXE, "--quiet"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    posix_spawn_file_actions_t quiet;  // what it prints (--version's line) is of no concern
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, RADIOCTL_EXE, &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "warning: radioctl failed\n");
    return ms;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double MedianOf(int runs, const std::vector<std::string>& args)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(RunMs(args));
    return Median(t);
}

radiosim::RadioState At(int baudIdx, int parityIdx)
{
    radiosim::RadioState s;
    s.line = {baudIdx, parityIdx};
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char cacheDir[] = "/tmp/bench_radioctl_cache.XXXXXX";
    if (!mkdtemp(cacheDir)) return 1;
    setenv("XDG_CACHE_HOME", cacheDir, 1);
    std::printf("median of %d runs each\n", runs);
    // radioctl's start-up (radioctl --version): no part of a floor, which
    // counts the wire alone, but shown beside the figures it is part of.
    const double startMs = MedianOf(runs, {"--version"});
    {
        Radio r(At(7, 0));
        const double ms = MedianOf(runs, {"--port", r.path(), "--baud", "115200", "--parity", "none", "read"});
        // Five exchanges: the probe (7 + 8 bytes) and the four reads.
        const int bytes = (7 + 8) + (7 + 8) + (7 + 7) + (7 + 7) + (7 + 8);
        const double floorMs = bytes * 10 * 1000.0 / 115200 + 5 * 2.0;
        std::printf("read at 115200 bit/s        median %7.1f ms   floor %6.1f ms   ratio %.2f (aim <= 1.3)"
                    "   [of it start-up %.1f ms]\n",
                    ms, floorMs, ms / floorMs, startMs);
    }
    {
        Radio r(At(2, 2));
        const double ms = MedianOf(runs, {"--port", r.path(), "--no-cache", "detect"});
        // A probe's window is (WaitFactor + 26) ticks of 10 ms; the wait
        // factor is 3 until the first change of baud rate, then the probe's.
        const std::vector<ProbeSetting> order = ProbeOrder(3, 0);
        double floorMs = 0;
        BYTE wait = 3;
        for (int i = 0; i < 23; ++i) {
            if (i > 0 && order[i].baudIdx != order[i - 1].baudIdx) wait = ProbeWaitFactorForIdx(order[i].baudIdx);
            floorMs += (wait + 26) * 10.0;
        }
        floorMs += (7 + 8) * 11 * 1000.0 / 4800 + 2.0;
        std::printf("detect at the 24th setting  median %7.1f ms   floor  %6.1f ms   ratio %.2f (aim <= 1.02)\n", ms,
                    floorMs, ms / floorMs);
    }
    {
        Radio r(At(2, 2));
        RunMs({"--port", r.path(), "detect"});  // met: now in the cache
        const double ms = MedianOf(runs, {"--port", r.path(), "detect"});
        const double wireMs = (7 + 8) * 11 * 1000.0 / 4800 + 2.0;  // the probe and its reply at 4800 even
        const double floorMs = startMs + wireMs;
        std::printf("detect, met before (cached) median %7.1f ms   floor  %6.1f ms   ratio %.2f (aim <= 1.2)"
                    "   [one probe %.1f ms + start-up %.1f ms]\n",
                    ms, floorMs, ms / floorMs, wireMs, startMs);
    }
    {
        const std::string profile = "/tmp/bench_radioctl_profile.json";
        FILE* f = std::fopen(profile.c_str(), "w");
        std::fputs("{\"channel\": 3, \"air_rate\": \"19200\"}", f);
        std::fclose(f);
        std::vector<std::unique_ptr<Radio>> radios;
        std::string ports;
        for (int i = 0; i < 8; ++i) {
            radios.push_back(std::make_unique<Radio>(At(7, 0)));
            ports += (i ? "," : "") + radios.back()->path();
        }
        const double one =
            MedianOf(runs, {"--baud", "115200", "--no-cache", "apply", profile, "--ports", radios[0]->path()});
        const double eight = MedianOf(runs, {"--baud", "115200", "--no-cache", "apply", profile, "--ports", ports});
        std::printf("apply to 8 radios           median %7.1f ms   one    %6.1f ms   ratio %.2f (aim <= 1.3)\n",
                    eight, one, eight / one);
        std::remove(profile.c_str());
    }
    std::remove((std::string(cacheDir) + "/radiodemo/detect.json").c_str());
    std::remove((std::string(cacheDir) + "/radiodemo").c_str());
    std::remove(cacheDir);
    return 0;
}
