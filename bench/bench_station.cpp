// Times radioctl station as a line runs it: 8 virtual radios (radiosim, each
// a program on its own link) plugged in one after another at a known
// setting, the profile's, on the 8 ports of one station, which gives each
// its ID, writes it, reads it back and records it. Each figure beside its
// floor:
//   - plug to PASS per radio, from the moment its link appears to the
//     moment its PASS line is out. The floor is what goes over that radio's
//     wire: every frame and reply the station's --trace shows for the port
//     (the look that found the radio, the detection, the read, the write and
//     the read-back), each byte at the line's rate (start, data, parity and
//     stop bits), and the radio's turnaround (2 ms, radiosim's) before each
//     reply;
//   - the units per hour of the 8 ports, from the first plug to the last
//     PASS; its ceiling is the same count over the last plug-in's moment
//     plus that radio's floor;
//   - the cost of one record, as bench_record measures it.
//
//   bench_station
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRadios = 8;
constexpr double kTurnaroundMs = 2.0;  // radiosim's, from a command's end to its answer

pid_t Spawn(std::vector<std::string> args, int out, int err)
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (out >= 0) posix_spawn_file_actions_adddup2(&files, out, 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&files, err, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Microseconds since local midnight: the --trace's stamps, and a moment's.
long long DayMicros(const std::string& stamp)
{
    int h = 0, m = 0, s = 0;
    long long us = 0;
    if (std::sscanf(stamp.c_str(), "%d:%d:%d.%lld", &h, &m, &s, &us) != 4) return -1;
    return ((h * 60LL + m) * 60 + s) * 1000000 + us;
}
long long DayMicros(std::chrono::system_clock::time_point t)
{
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&secs, &local);
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
    return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000000 + us;
}

// The wire time of one port's frames and replies in a --trace, up to the
// moment its radio passed (what comes after, the looks that see it is
// still there, is no part of its programming):
//   13:25:44.123456 PORT 115200-N-1 > 55 AA 02 01 00 03
//   13:25:44.131002 PORT 115200-N-1 < 55 AA ... (dropped)
struct Wire {
    double ms = 0;
    int frames = 0, replies = 0;
    double lookMs = 0;  // of it, the look's probe that found the radio (which the detection asks again)
};
std::map<std::string, Wire> WireOf(const std::string& trace, const std::map<std::string, long long>& until)
{
    std::map<std::string, Wire> wires;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string stamp, port, settings, direction;
        if (!(words >> stamp >> port >> settings >> direction) || (direction != ">" && direction != "<")) continue;
        const auto end = until.find(port);
        if (end == until.end() || DayMicros(stamp) > end->second) continue;
        const long baud = std::atol(settings.c_str());
        const std::size_t dash = settings.find('-');
        if (baud <= 0 || dash == std::string::npos) continue;
        const int bits = settings[dash + 1] == 'N' ? 10 : 11;  // start, 8 data, parity, stop
        int bytes = 0;
        for (std::string b; words >> b && b[0] != '(';) ++bytes;
        Wire& w = wires[port];
        const double ms = bytes * bits * 1000.0 / static_cast<double>(baud) + (direction == "<" ? kTurnaroundMs : 0);
        w.ms += ms;
        if (direction == ">") {
            ++w.frames;
        } else {
            ++w.replies;
        }
        if (w.frames == 1 && w.replies <= 1) w.lookMs += ms;  // the look's probe and its answer
    }
    return wires;
}

}  // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("bench-station-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);  // the record: SQLite, as a station keeps it
    unsetenv("RADIODEMO_RECORD");
    const std::string profile = (dir / "line.json").string();
    std::ofstream(profile) << R"({"channel": 9, "air_rate": "19200", "baud": 115200, "parity": "none"})";
    std::vector<std::string> ports;
    std::string list;
    for (int i = 0; i < kRadios; ++i) {
        ports.push_back((dir / ("port" + std::to_string(i))).string());
        list += (i ? "," : "") + ports.back();
    }

    // The station, its JSON lines on a pipe that is read as they come.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    const std::string tracePath = (dir / "trace").string();
    const int traceFd = open(tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t station = Spawn({RADIOCTL_EXE, "--trace", "station", profile, "--ports", list, "--id-from", "0100"},
                                pipeFds[1], traceFd);
    close(pipeFds[1]);
    close(traceFd);
    if (station < 0) return std::fprintf(stderr, "bench_station: radioctl did not start\n"), 1;
    std::mutex m;
    std::map<std::string, Clock::time_point> passedAt;
    std::map<std::string, long long> passedAtDay;  // as the trace stamps it
    std::map<std::string, std::string> failed;
    std::thread reader([&] {
        FILE* in = fdopen(pipeFds[0], "r");
        char line[8192];
        while (std::fgets(line, sizeof line, in)) {
            const auto at = Clock::now();
            const std::string l = line;
            for (const std::string& p : ports) {
                if (l.find("\"port\":\"" + p + "\"") == std::string::npos) continue;
                const std::lock_guard<std::mutex> lock(m);
                if (l.find("\"event\":\"pass\"") != std::string::npos) {
                    passedAt[p] = at;
                    passedAtDay[p] = DayMicros(std::chrono::system_clock::now());
                }
                if (l.find("\"event\":\"fail\"") != std::string::npos) failed[p] = l;
            }
        }
        std::fclose(in);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the station is up

    // The radios, plugged in one after another at the profile's setting.
    std::vector<pid_t> radios;
    std::vector<Clock::time_point> pluggedAt;
    const int quiet = open("/dev/null", O_WRONLY);
    for (int i = 0; i < kRadios; ++i) {
        radios.push_back(
            Spawn({RADIOSIM_EXE, "--link", ports[i], "--baud", "115200", "--parity", "none"}, quiet, quiet));
        while (!fs::is_symlink(ports[i])) std::this_thread::sleep_for(std::chrono::microseconds(200));
        pluggedAt.push_back(Clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(m);
            if (passedAt.size() + failed.size() == ports.size()) break;
        }
        if (Clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(station, SIGINT);
    waitpid(station, nullptr, 0);
    reader.join();
    for (const pid_t r : radios) kill(r, SIGTERM);
    for (const pid_t r : radios) waitpid(r, nullptr, 0);

    std::ifstream traceIn(tracePath);
    std::stringstream trace;
    trace << traceIn.rdbuf();
    const std::map<std::string, Wire> wires = WireOf(trace.str(), passedAtDay);
    std::printf("8 radios plugged in 50 ms apart at 115200-N-1; each given its ID, written, read back and recorded\n");
    double lastPassMs = 0, ceilingMs = 0;
    bool all = true;
    for (int i = 0; i < kRadios; ++i) {
        const auto w = wires.find(ports[i]);
        const Wire wire = w == wires.end() ? Wire{} : w->second;
        const auto p = passedAt.find(ports[i]);
        if (p == passedAt.end()) {
            all = false;
            std::printf("radio %d  no PASS: %s\n", i + 1,
                        failed.count(ports[i]) ? failed[ports[i]].c_str() : "no result within 60 s");
            continue;
        }
        const double ms = Ms(p->second - pluggedAt[i]);
        std::printf(
            "radio %d  plug to PASS %7.1f ms   floor %6.1f ms   ratio %5.2f   [%d frames, %d replies; the "
            "look's probe %.1f ms of it]\n",
            i + 1, ms, wire.ms, ms / wire.ms, wire.frames, wire.replies, wire.lookMs);
        lastPassMs = std::max(lastPassMs, Ms(p->second - pluggedAt[0]));
        ceilingMs = std::max(ceilingMs, Ms(pluggedAt[i] - pluggedAt[0]) + wire.ms);
    }
    if (all) {
        const double perHour = kRadios * 3600e3 / lastPassMs, ceiling = kRadios * 3600e3 / ceilingMs;
        std::printf("8 ports: %.0f units per hour   ceiling %.0f   ratio %.2f   (first plug to last PASS %.1f ms)\n",
                    perHour, ceiling, ceiling / perHour, lastPassMs);
    }

    // The cost of one record, as bench_record measures it (its history
    // figure is its own: left out here).
    std::printf("one record:\n");
    if (FILE* b = popen((std::string(BENCH_RECORD_EXE) + " 1000").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, b))
            if (std::string(line).rfind("one entry", 0) == 0 || std::string(line).rfind("PostgreSQL", 0) == 0)
                std::printf("  %s", line);
        pclose(b);
    }
    fs::remove_all(dir);
    return all ? 0 : 1;
}
