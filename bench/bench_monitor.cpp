// Times the receive monitor under a continuous stream: the peer sends at
// 115200 bit/s (11,520 bytes a second) for SECONDS seconds (default 60) into
// the monitor with hex display on and auto clear off. Prints whether every
// byte was shown and counted, the median and the longest Timer_RecDataTimer
// tick (all ticks, and those with the memo near its 1000 lines), and the
// process's memory at start, at the end and at its peak.
//
//   bench_monitor [SECONDS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "app/AppWindows.h"
#include "monitor_window.h"
#include "app/Rv_srdo.h"
#include "app/vcl/vcl.h"
#include "app/serial/PortState.h"
#include "app/serial/SerialOpen.h"

namespace {

using Clock = std::chrono::steady_clock;

long StatusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    QApplication app(argc, argv);
    SetMessageHook([](const MessageRecord& m) {
        std::fprintf(stderr, "message: %s\n", m.text.toUtf8().constData());
        return AnswerOk;
    });

    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
    setenv("RADIODEMO_COM1", name, 1);

    CreateAppWindows();
    OpenCom1At115200();
    close(slave);
    if (Comm.handle() == INVALID_HANDLE_VALUE) return 1;
    Form1->Check_RecHex->setChecked(true);
    Form1->Check_AutoClr->setChecked(false);

    // Each monitor tick, timed.
    std::vector<double> all, nearFull;
    QObject::disconnect(Form1->Timer_RecData, &QTimer::timeout, Form1, &TForm1::Timer_RecDataTimer);
    QObject::connect(Form1->Timer_RecData, &QTimer::timeout, [&] {
        const int lines = Form1->Memo_Rec->LineCount();
        QElapsedTimer t;
        t.start();
        Form1->Timer_RecDataTimer();
        const double ms = t.nsecsElapsed() / 1e6;
        all.push_back(ms);
        if (lines > 900) nearFull.push_back(ms);
    });

    // The peer: bytes at the line's pace, as the radio hands them over.
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread peer([&] {
        const auto start = Clock::now();
        std::uint8_t b = 0;
        std::vector<std::uint8_t> chunk;
        while (!stop) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const long due = static_cast<long>(elapsed * 11520);
            chunk.clear();
            for (long i = sent; i < due; ++i) chunk.push_back(b++);
            if (!chunk.empty() && write(master, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size()))
                sent += static_cast<long>(chunk.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    const long rssStart = StatusKb("VmRSS:");
    long rssHalf = 0;
    QTimer::singleShot(seconds * 500, [&] { rssHalf = StatusKb("VmRSS:"); });
    QTimer::singleShot(seconds * 1000, [&] { app.exit(0); });  // quit() would close the windows
    app.exec();
    stop = true;
    peer.join();
    // The last bytes in flight.
    QTimer::singleShot(500, [&] { app.exit(0); });
    app.exec();

    const int counted = Form1->terminalState().RxTotal;
    std::printf("bytes sent %ld, counted %d: %s\n", sent.load(), counted,
                sent.load() == counted ? "every byte shown and counted" : "BYTES MISSING");
    std::printf("ticks %zu: median %.3f ms, longest %.3f ms\n", all.size(), Median(all),
                all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()));
    std::printf("ticks with the memo near 1000 lines %zu: median %.3f ms, longest %.3f ms (aim: median < 2, longest < 10)\n",
                nearFull.size(), Median(nearFull),
                nearFull.empty() ? 0.0 : *std::max_element(nearFull.begin(), nearFull.end()));
    std::printf("memory: %ld kB at start, %ld kB half way, %ld kB at the end, peak %ld kB\n", rssStart, rssHalf,
                StatusKb("VmRSS:"), StatusKb("VmHWM:"));
    ClosePort();
    close(master);
    std::fflush(stdout);
    std::_Exit(0);
}
