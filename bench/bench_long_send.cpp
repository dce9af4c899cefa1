// Long sends into a null-modem pair of ptys (socat PTY PTY) whose far end
// reads steadily at the rate given: the time each took beside its floor (the
// bytes at the line's rate, 10 bits a byte), whether every byte arrived, and
// the longest the line went without taking a byte. The pair swallows tens of
// KB at once and then hands back room in bursts, which a send must ride out.
//   - line: the window's send, LineSend turned every tick;
//   - radioctl: radioctl send --file, the program as a user starts it.
//
//   bench_long_send                      the standard set (some 5 minutes)
//   bench_long_send line|radioctl BYTES BAUD [READ_BYTES_PER_SECOND]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "../tests/pty_pair.h"
#include "serial/LineSend.h"
#include "serial/PortTables.h"
#include "serial/SerialPort.h"
#include "terminal/Terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Block(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
    return s;
}

struct Figure {
    bool ok = false;
    std::string said;
    double seconds = 0, longestGap = 0;
};

Figure ByLineSend(const std::string& bytes, BYTE baudIdx)
{
    Figure f;
    SerialPort port;
    if (!port.Open("COM1").ok()) return f;
    port.SetSettings(baudIdx, 0);
    port.ApplySettings();
    LineSend send;
    const auto start = Clock::now();
    auto lastTake = start;
    send.Start(bytes, start);
    while (send.going()) {
        const auto now = Clock::now();
        if (send.Turn(port, now) > 0) {
            f.longestGap = std::max(f.longestGap, std::chrono::duration<double>(now - lastTake).count());
            lastTake = now;
        }
        if (send.going()) std::this_thread::sleep_for(std::chrono::milliseconds(TrttTickMs));
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.ok = send.state() == LineSend::State::Done;
    f.said = f.ok ? "done" : "gave up after " + std::to_string(send.taken()) + " bytes";
    port.Close();
    return f;
}

Figure ByRadioctl(const std::string& bytes, DWORD baud, const std::string& port)
{
    Figure f;
    const std::string file = "/tmp/bench_long_send." + std::to_string(getpid());
    std::ofstream(file, std::ios::binary) << bytes;
    const std::string cmd = std::string(RADIOCTL_EXE) + " --json --port " + port + " --baud " + std::to_string(baud) +
                            " send --file " + file + " 2>&1";
    const auto start = Clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    while (p && std::fgets(line, sizeof line, p)) f.said += line;
    const int st = p ? pclose(p) : -1;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.ok = st == 0;
    if (!f.said.empty() && f.said.back() == '\n') f.said.pop_back();
    std::remove(file.c_str());
    return f;
}

void Run(const std::string& how, std::size_t n, DWORD baud, double readRate)
{
    const int idx = BaudIdxForRate(static_cast<long>(baud));
    if (idx < 0) {
        std::printf("%lu bit/s is not a rate of the tables\n", static_cast<unsigned long>(baud));
        return;
    }
    PtyPair pair;
    if (!pair.ok()) {
        std::printf("no pty pair (is socat installed?)\n");
        return;
    }
    const std::string bytes = Block(n);
    pair.StartReading(readRate);
    const Figure f = how == "radioctl" ? ByRadioctl(bytes, baud, pair.nearPath())
                                       : ByLineSend(bytes, static_cast<BYTE>(idx));
    // What is still in the pair arrives at the reader's rate.
    const double floor = static_cast<double>(n) * 10 / baud;
    const auto deadline = Clock::now() + std::chrono::duration<double>(5 + 40000.0 / readRate);
    while (f.ok && pair.receivedSize() < n && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.StopReading();
    const bool arrived = pair.received() == bytes;
    const std::string gap = how == "radioctl" ? "" : "; longest without a take " + std::to_string(f.longestGap) + " s";
    std::printf("%-8s %8zu B at %6lu bit/s, far side reading %6.0f B/s: %s in %7.1f s, floor %7.1f s%s; %s\n",
                how.c_str(), n, static_cast<unsigned long>(baud), readRate, f.ok ? "sent" : "FAILED", f.seconds,
                floor, gap.c_str(), arrived ? "every byte arrived" : "NOT every byte arrived");
    if (!f.ok) std::printf("         %s\n", f.said.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4) {
        const DWORD baud = static_cast<DWORD>(std::atol(argv[3]));
        Run(argv[1], static_cast<std::size_t>(std::atol(argv[2])), baud, argc > 4 ? std::atof(argv[4]) : baud / 10.0);
        return 0;
    }
    Run("line", 200000, 9600, 960);
    Run("line", 1000000, 115200, 11520);
    Run("radioctl", 200000, 115200, 11520);
    Run("radioctl", 200000, 9600, 960);
    return 0;
}
