// Times the command sequencer against the virtual radio on a paced line, on
// the real timers of the real windows:
//   - a Read, from the click to "Read correct!", with the radio found at the
//     first probe, at 9600 and at 115200 bit/s;
//   - a detection that finds no radio, from the click to "Connect error!".
// Each is the median of N runs (default 20), printed with its floor, the
// sequencer's own schedule: for the read, each of the five exchanges is
// judged on the first tick after its frame and reply have been on the wire
// (the radio's 2 ms turnaround included), and the next frame goes out on the
// tick after that; for the failed detection, the sum over the 25 probes of
// (WaitFactor + 26) ticks.
//
//   bench_sequencer [RUNS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <pty.h>
#include <unistd.h>

#include <QApplication>

#include "PtyRadio.h"
#include "app/AppWindows.h"
#include "app/Rv_srdo.h"
#include "app/serial/PortState.h"
#include "app/vcl/vcl.h"
#include "serial/PortTables.h"
#include "app/serial/SerialOpen.h"

namespace {

using Clock = std::chrono::steady_clock;

bool g_message = false;

double WaitForMessageMs(Clock::time_point start)
{
    while (!g_message) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

constexpr double kTickMs = 10;
constexpr double kTurnaroundMs = 2;  // the virtual radio's

// Ticks from one frame's send to the next one's: the reply is judged on the
// first tick once it is in, the next frame leaves on the tick after.
int TicksFor(int bytes, int rate)
{
    const double ms = bytes * 10 * 1000.0 / rate + kTurnaroundMs;
    return static_cast<int>(std::ceil(ms / kTickMs)) + 1;
}

void OpenCom1At(int baudIdx)
{
    Serial_Form->Comb_ComNo->SetItemIndex(0);
    Serial_Form->ComboBaudRate->SetItemIndex(baudIdx);
    Serial_Form->ComboParity->SetItemIndex(0);
    Serial_Form->Button1Click();
}

void Report(const char* what, double median, double floorMs, double aim)
{
    std::printf("%-28s median %7.1f ms   floor %7.1f ms   ratio %.3f (aim <= %.2f)\n", what, median, floorMs,
                median / floorMs, aim);
}

void BenchRead(int baudIdx, int runs, double aim)
{
    radiosim::RadioState state;
    state.line = {baudIdx, 0};
    radiosim::PtyRadio radio(radiosim::RadioModel(state), true);
    setenv("RADIODEMO_COM1", radio.slavePath().c_str(), 1);
    std::atomic<bool> stop{false};
    std::thread t([&] { radio.Run(stop); });

    OpenCom1At(baudIdx);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        g_message = false;
        const auto start = Clock::now();
        Form1->Speed_RClick();
        times.push_back(WaitForMessageMs(start));
        if (CmdSeq.probeTries() != Sequencer::Probes) std::fprintf(stderr, "warning: the radio was not found at the first probe\n");
    }
    ClosePort();
    stop = true;
    t.join();

    const int rate = static_cast<int>(BaudRateForIdx(static_cast<BYTE>(baudIdx)));
    const int exchanges[5] = {7 + 8, 7 + 8, 7 + 7, 7 + 7, 7 + 8};
    int ticks = 0;
    for (int bytes : exchanges) ticks += TicksFor(bytes, rate);
    char what[64];
    std::snprintf(what, sizeof what, "read at %d bit/s", rate);
    Report(what, Median(times), ticks * kTickMs, aim);
}

// The ticks a detection that finds nothing takes from the given start.
int FailedDetectionTicks(int baudIdx, int parityIdx, int waitFactor)
{
    int ticks = 0;
    for (int probe = 0; probe < Sequencer::Probes; ++probe) {
        if (parityIdx > 2) {
            baudIdx = (baudIdx + 1) % 8;
            parityIdx = 0;
            waitFactor = baudIdx < 4 ? 7 - baudIdx : 3;
        }
        ticks += waitFactor + 26;
        ++parityIdx;
    }
    return ticks;
}

void BenchFailedDetection(int runs, double aim)
{
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    setenv("RADIODEMO_COM1", name, 1);
    std::atomic<bool> stop{false};
    std::thread drain([&] {  // nobody answers; the queries go nowhere
        char buf[256];
        while (!stop) {
            if (read(master, buf, sizeof buf) <= 0) usleep(1000);
        }
    });
    OpenCom1At(3);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        Comm.SetSettings(3, 0);
        Comm.SetWaitFactor(3);
        g_message = false;
        const auto start = Clock::now();
        Form1->Speed_RClick();
        times.push_back(WaitForMessageMs(start));
    }
    ClosePort();
    stop = true;
    if (write(slave, "", 0) < 0) {}  // wakes the drain; nothing to say if it fails
    close(slave);
    drain.join();
    close(master);
    Report("failed detection", Median(times), FailedDetectionTicks(3, 0, 3) * kTickMs, aim);
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QApplication app(argc, argv);
    SetMessageHook([](const MessageRecord&) {
        g_message = true;
        return AnswerOk;
    });
    CreateAppWindows();
    Form1->show();
    while (!Form1->FirstActivationDone()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    std::printf("median of %d runs each\n", runs);
    BenchRead(7, runs, 1.05);
    BenchRead(3, runs, 1.05);
    BenchFailedDetection(runs, 1.02);
    return 0;
}
