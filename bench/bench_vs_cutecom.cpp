// Receiving side by side with a peer terminal: the same text stream at
// 115200 bit/s (11,520 bytes a second, lines of 64 bytes ending in CR LF) goes
// for SECONDS seconds (default 30) into radiodemo's monitor and into CuteCom,
// each on its own pseudo-terminal, both drawing on one virtual X display, or
// with --own-displays each on a display of its own (as two users' desktops,
// where neither program's drawing waits on the other's). Prints the CPU each
// took while the stream ran, the ratio (aim: radiodemo at most 0.4 of
// CuteCom's), whether radiodemo showed and counted every byte, and the memory
// of both.
//
//   bench_vs_cutecom [--own-displays] [--link-test | --chart] [SECONDS]
//
// With --link-test the window runs the link error test as the recording
// station while the stream comes in (its sends go out on the pty; the stream
// is what comes back, so every evaluation books a longer reply); with --chart
// it also has the link chart open below the main window, refreshed as it is
// for a user, and prints what a refresh of the chart costs beside its floor
// (under 5 % of the window's CPU), also for a series of a day's sends.
//
// With BENCH_SCREENSHOT=FILE.png set, the display is saved at the end.
//
// Skips when CuteCom, Xvfb or xdotool is not installed. CuteCom is pointed at
// its pty through a configuration file in a home folder made for the run, and
// never at a port of the machine; it opens its port only from its Open button,
// which xdotool clicks. The window here is radiodemo's own (the same code as
// the program, on the same display); the stream comes from a child process,
// so its cost is in neither figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/close_range.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include "app/AppWindows.h"
#include "app/LinkChart.h"
#include "monitor_window.h"
#include "app/Rv_srdo.h"
#include "app/vcl/vcl.h"
#include "app/serial/PortState.h"
#include "app/serial/SerialOpen.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBytesPerSecond = 11520;
constexpr int kLineBytes = 64;

std::string Which(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / tool;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

// The i-th line of the stream: its number, text, and CR LF, 64 bytes.
std::string StreamLine(long i)
{
    std::string line = std::to_string(i);
    line.insert(0, 8 - std::min<size_t>(8, line.size()), '0');
    line += " the quick brown fox jumps over the lazy dog 0123456789";
    line.resize(kLineBytes - 2, '.');
    return line + "\r\n";
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    close_range(3, ~0U, 0);  // nothing of ours, the ptys above all, goes with it
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

std::string Run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// User and system time of a process, all its threads, in seconds.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= stat.size(); ++i) {
        if (i == stat.size() || stat[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += stat[i];
        }
    }
    // After the name: state is field 0, utime field 11, stime field 12.
    if (fields.size() < 13) return 0;
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long RssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

bool HoldsDevice(pid_t pid, const std::string& device)
{
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code rec;
        if (fs::read_symlink(fd.path(), rec) == device) return true;
    }
    return false;
}

// A program ended by a signal leaves its lock of a port behind
// (/run/lock/LCK..pts_N, holding its process number first).
void RemoveLockOf(pid_t pid, const std::string& device)
{
    std::string name = device.substr(std::string("/dev/").size());
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path lock = fs::path("/run/lock") / ("LCK.." + name);
    long holder = 0;
    if (std::ifstream(lock) >> holder && holder == pid) fs::remove(lock);
}

// Runs the window's event loop for a while, as the program's own would.
void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The stream, paced at the line rate, into both ptys at once; once `go`
// brings a byte, for `seconds`. Sends the number of bytes written to `done`.
[[noreturn]] void Feed(int go, int done, int masterA, int masterB, int seconds)
{
    char start = 0;
    if (read(go, &start, 1) != 1) _exit(1);  // the parent went away
    const auto begin = Clock::now();
    long sent = 0, line = 0;
    std::string pending;
    while (Clock::now() - begin < std::chrono::seconds(seconds)) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        const long due = static_cast<long>(elapsed * kBytesPerSecond) / kLineBytes * kLineBytes;  // whole lines
        while (static_cast<long>(pending.size()) < due - sent) pending += StreamLine(line++);
        const size_t n = static_cast<size_t>(due - sent);
        if (n > 0) {
            for (int m : {masterA, masterB}) {
                size_t off = 0;
                while (off < n) {
                    const ssize_t w = write(m, pending.data() + off, n - off);
                    if (w <= 0) _exit(2);
                    off += static_cast<size_t>(w);
                }
            }
            pending.erase(0, n);
            sent += static_cast<long>(n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (write(done, &sent, sizeof sent) != sizeof sent) _exit(3);
    _exit(0);
}

// A virtual X display of its own: the server's process and the display's
// name, ":N" (an empty name when it did not start).
std::pair<pid_t, std::string> StartDisplay(const std::string& xvfb)
{
    int displayPipe[2];
    if (pipe(displayPipe) != 0) return {-1, {}};
    const pid_t xserver = fork();
    if (xserver == 0) {
        close(displayPipe[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(displayPipe[1]);
        execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1024x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(displayPipe[1]);
    char number[16] = {};
    const bool started = read(displayPipe[0], number, sizeof number - 1) > 0;
    close(displayPipe[0]);
    if (!started) return {xserver, {}};
    std::string display = ":" + std::string(number);
    display.erase(display.find_last_not_of("\n ") + 1);
    return {xserver, display};
}

constexpr double kAimRatio = 0.40;  // radiodemo's CPU at most this share of CuteCom's
constexpr double kChartShare = 0.05;  // the chart's refreshes at most this share of the window's CPU

// CPU seconds this thread spent in f, the median of `runs` runs.
template <typename F>
double ThreadCpuSeconds(int runs, F f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        f();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        times.push_back(static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// What one refresh of a chart of SERIES costs while the test runs: an
// evaluation booked since the last (so the chart reads the series again),
// the reading, and the drawing at SIZE, as the timer and the paint that
// follows do; for each range it offers, the median of 21.
double RefreshSeconds(LinkSeries series, QSize size)
{
    LinkChart chart(
        &series,
        [&] {
            LinkTotalsText t;
            t.sent = QString::number(series.Totals().sent);  // a caption that changes with every booking
            return t;
        },
        nullptr);
    QImage image(size, QImage::Format_RGB32);
    double t = series.Points().back().end, worst = 0;
    for (int range = 0; range < chart.Combo_Range->count(); ++range) {
        chart.Combo_Range->setCurrentIndex(range);
        worst = std::max(worst, ThreadCpuSeconds(21, [&] {
                             t += 2;
                             series.Book(t, Echo::Matched, series.Totals().sent);
                             chart.Reload();
                             QPainter p(&image);
                             chart.Picture().Draw(&p, image.size());
                         }));
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv)
{
    bool ownDisplays = false, linkTest = false, chart = false;
    int seconds = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--own-displays")
            ownDisplays = true;
        else if (a == "--link-test")
            linkTest = true;
        else if (a == "--chart")
            linkTest = chart = true;
        else
            seconds = std::max(5, std::atoi(argv[i]));
    }
    const std::string cutecom = Which("cutecom"), xvfb = Which("Xvfb"), xdotool = Which("xdotool");
    if (cutecom.empty() || xvfb.empty() || xdotool.empty()) {
        std::printf("skipped: needs cutecom, Xvfb and xdotool (apt-get install cutecom xvfb xdotool)\n");
        return 0;
    }

    // The display, and CuteCom's when it has one of its own.
    const auto [xserver, display] = StartDisplay(xvfb);
    const auto [peerServer, peerDisplay] = ownDisplays ? StartDisplay(xvfb) : std::make_pair(pid_t(-1), display);
    if (display.empty() || peerDisplay.empty()) {
        std::printf("failed: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    // The two lines and the stream.
    int masterA = -1, slaveA = -1, masterB = -1, slaveB = -1;
    char nameA[256] = {}, nameB[256] = {};
    if (openpty(&masterA, &slaveA, nameA, nullptr, nullptr) != 0 ||
        openpty(&masterB, &slaveB, nameB, nullptr, nullptr) != 0)
        return 1;
    int go[2], done[2];
    if (pipe(go) != 0 || pipe(done) != 0) return 1;
    const pid_t feeder = fork();
    if (feeder == 0) {
        close(slaveA);
        close(slaveB);
        Feed(go[0], done[1], masterA, masterB, seconds);
    }

    // CuteCom, at its pty.
    const fs::path home = fs::temp_directory_path() / ("bench-cutecom-" + std::to_string(getpid()));
    fs::create_directories(home / ".config/CuteCom");
    std::ofstream(home / ".config/CuteCom/CuteCom5.conf")
        << "[sessions]\n1\\BaudRate=115200\n1\\DataBits=8\n1\\Device=" << nameB
        << "\n1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n1\\autoReconnect=false\n"
           "1\\name=Default\n1\\showCtrlCharacters=false\n1\\showTimestamp=false\nsize=1\n";
    const pid_t peer = Spawn({cutecom}, {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                         std::string("LD_PRELOAD=") + BENCH_PTY_SHIM, "DISPLAY=" + peerDisplay});

    // radiodemo's window, at the other.
    setenv("RADIODEMO_COM1", nameA, 1);
    QApplication app(argc, argv);
    SetMessageHook([](const MessageRecord& m) {
        std::fprintf(stderr, "message: %s\n", m.text.toUtf8().constData());
        return AnswerOk;
    });
    CreateAppWindows();
    Form1->move(700, 0);  // beside CuteCom's window, neither hiding the other
    OpenCom1At115200();
    Form1->Check_RecHex->setChecked(false);
    Form1->Check_AutoClr->setChecked(false);

    const std::string onPeer = "DISPLAY=" + peerDisplay + " " + xdotool;
    const std::string window = Run(onPeer + " search --sync --name '^CuteCom - Default$' 2>/dev/null | head -1");
    for (int i = 0; i < 20 && !HoldsDevice(peer, nameB); ++i) {
        Run(onPeer + " mousemove --window " + window + " 50 43 click 1");
        Wait(500);
    }
    auto finish = [&](int code) {
        ClosePort();
        kill(peer, SIGTERM);
        kill(feeder, SIGKILL);
        kill(xserver, SIGTERM);
        if (peerServer > 0) kill(peerServer, SIGTERM);
        while (wait(nullptr) > 0) {}
        RemoveLockOf(peer, nameB);
        fs::remove_all(home);
        std::fflush(stdout);
        std::_Exit(code);
    };
    if (Comm.handle() == INVALID_HANDLE_VALUE || !HoldsDevice(peer, nameB)) {
        std::printf("failed: %s\n", Comm.handle() == INVALID_HANDLE_VALUE ? "radiodemo did not open its port"
                                                                  : "CuteCom did not open its port");
        finish(1);
    }
    close(slaveA);
    close(slaveB);
    if (linkTest) {
        Form1->Memo_Trtt->setPlainText("LINK TEST 0123456789");
        Form1->CheckTrtt->setChecked(true);
        Form1->PanelTrttTestClick();
    }
    if (chart) {
        Form1->Data_LinkChartClick();
        Form1->LinkChartWindow()->setGeometry(700, 660, 880, 340);  // below the main window, hiding nothing
    }
    Wait(1000);

    // The stream; the first two seconds warm both up and are not counted.
    const pid_t self = getpid();
    if (write(go[1], "g", 1) != 1) finish(1);
    Wait(2000);
    const double ownStart = CpuSeconds(self), peerStart = CpuSeconds(peer);
    const long ownRssStart = RssKb(self);
    Wait((seconds - 2) * 500);
    const long ownRssHalf = RssKb(self), peerRssHalf = RssKb(peer);
    Wait((seconds - 2) * 500);
    const double own = CpuSeconds(self) - ownStart, other = CpuSeconds(peer) - peerStart;
    const long ownRssEnd = RssKb(self), peerRssEnd = RssKb(peer);
    long sent = 0;
    if (read(done[0], &sent, sizeof sent) != sizeof sent) finish(1);
    Wait(500);  // the last bytes in flight
    if (const char* shot = std::getenv("BENCH_SCREENSHOT"))  // both windows as drawn
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(shot));

    const QString lastSent = QString::fromLatin1(StreamLine(sent / kLineBytes - 1).c_str()).trimmed();
    // The memo gives the lines back with the CR LF they came with.
    const QStringList shown = Form1->Memo_Rec->ArrivedText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const bool allShown = !shown.isEmpty() && shown.last() == lastSent;
    if (!allShown) std::printf("last line sent: %s\nlast line shown: %s\n", lastSent.toLatin1().constData(),
                               shown.isEmpty() ? "(none)" : shown.last().toLatin1().constData());
    const int counted = Form1->terminalState().RxTotal;
    std::printf("stream: %ld bytes in %d s at 115200 bit/s; radiodemo counted %d and %s\n", sent, seconds, counted,
                sent == counted && allShown ? "showed the last line: every byte shown and counted" : "BYTES MISSING");
    std::printf("displays: %s\n", ownDisplays ? "one for each program" : "one for both");
    std::printf("CPU over the last %d s: radiodemo %.2f s, CuteCom %.2f s\n", seconds - 2, own, other);
    const double ratio = other > 0 ? own / other : 0.0;
    std::printf("ratio radiodemo / CuteCom: %.2f (aim: at most %.2f%s)\n", ratio, kAimRatio,
                ratio <= kAimRatio ? "" : ", MISSED");
    if (linkTest)
        std::printf("link test: %d evaluations booked while the stream ran%s\n", Form1->ErrSeries.Totals().sent,
                    chart ? ", the chart open" : "");
    if (chart) {
        // The refreshes of the run (one a second), and one of a test of a day
        // (a send every 2 s), the window's series left as it is.
        const QSize size = Form1->LinkChartWindow()->Plot->size();
        const double refresh = Form1->ErrSeries.Empty() ? 0 : RefreshSeconds(Form1->ErrSeries, size);
        LinkSeries day;
        for (int e = 0; e < 43200; ++e) day.Book(1e9 + 2.0 * e, e % 9 == 0 ? Echo::None : Echo::Matched, e);
        const double dayRefresh = RefreshSeconds(day, size);
        const double perSecond = own / (seconds - 2);  // the window's CPU seconds a second
        for (auto [what, cost] : {std::pair{"this run", refresh}, std::pair{"a day's test", dayRefresh}}) {
            const double share = perSecond > 0 ? cost / perSecond : 0;
            std::printf(
                "chart refresh (once a second, the dearest range) for %s: %.2f ms, %.2f %% of the window's CPU "
                "(floor: under %.0f %%%s)\n",
                what, cost * 1000, share * 100, kChartShare * 100, share < kChartShare ? "" : ", MISSED");
        }
    }
    std::printf("memory: radiodemo %ld kB at start, %ld kB half way, %ld kB at the end; CuteCom %ld kB half way, "
                "%ld kB at the end; ratio at the end %.2f\n",
                ownRssStart, ownRssHalf, ownRssEnd, peerRssHalf, peerRssEnd,
                peerRssEnd > 0 ? static_cast<double>(ownRssEnd) / static_cast<double>(peerRssEnd) : 0.0);
    finish(0);
}
