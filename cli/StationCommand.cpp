// station: a production station that programs every radio plugged in, until
// Ctrl-C. Each port has a thread of its own that watches its device, looks
// for a radio on it, and programs the radio found with apply's own path
// (ApplyToRadio), tests it, records it and tells the result; the main thread
// shows the ports and keeps the record's spool moving.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "Commands.h"
#include "DetectCache.h"
#include "Interrupts.h"
#include "Radio.h"
#include "Record.h"
#include "Station.h"
#include "StationTests.h"
#include "protocol/Frames.h"
#include "protocol/RadioTexts.h"
#include "protocol/Replies.h"
#include "terminal/Terminal.h"

namespace {

namespace fs = std::filesystem;

// Ctrl-C, SIGTERM and SIGHUP stop the station's looking at once, but a
// radio being programmed then is finished whole (written, read back,
// tested, recorded), as the operator who put it in expects; a second one
// stops that radio too as soon as its write steps are done, as apply's
// interrupt does. g_interrupted (--timeout's, the second signal's) is what
// Program and the link obey; the first signal only ends the looking.
std::atomic<int> g_stopSignal{0};
std::atomic<bool> g_lookStop{false};  // set by the first signal: the looks and waits end (a link's stop flag)

void OnStationSignal(int sig)
{
    g_stopSignal = sig;
    g_lookStop = true;
    HoldInterrupts();  // the next signal is every command's: it stops the radios at their next step
}

bool Stopping()
{
    return g_lookStop || g_interrupted;
}

void SleepUnlessStopping(StationClock::time_point until)
{
    while (!Stopping() && StationClock::now() < until)
        std::this_thread::sleep_until(std::min(until, StationClock::now() + std::chrono::milliseconds(20)));
}

bool OnTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

int TerminalWidth()
{
#ifndef _WIN32
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
    return 80;
}

// Whether the port's device is there: a COM name as the system lists it,
// or a path that leads to something (a pty's link to a radio that is gone
// leads nowhere).
bool DevicePresent(const std::string& port)
{
    if (port.size() > 3 && (port.compare(0, 3, "COM") == 0 || port.compare(0, 3, "com") == 0) &&
        port.find_first_not_of("0123456789", 3) == std::string::npos)
        return !ResolveComName(port).empty();
    std::error_code ec;
    return fs::exists(port, ec);
}

// The line settings of a report's baud and parity fields; false when it has none.
bool ReportedLine(const Json& fields, LineSettings* line)
{
    if (!fields.contains("baud") || !fields["baud"].is_number() || !fields.contains("parity")) return false;
    const DWORD baud = fields["baud"].get<DWORD>();
    for (int b = 0; b < SerialBaudCount; ++b) {
        if (BaudRateForIdx(static_cast<BYTE>(b)) != baud) continue;
        const int p = IndexIn(fields["parity"].get<std::string>(), kParityNames, ParityCount);
        if (p < 0) return false;
        line->baudIdx = static_cast<BYTE>(b);
        line->parityIdx = static_cast<BYTE>(p);
        line->waitFactor = WaitFactorForIdx(line->baudIdx);
        return true;
    }
    return false;
}

// Runs the operator's command (a lamp, a label printer) with the radio's
// port, ID and result in its environment, and waits for it: the next radio
// on the port waits for its label.
void RunResultCommand(const std::string& command, const std::string& port, const std::string& id, bool passed,
                      const std::string& why)
{
    if (command.empty()) return;
    const std::vector<std::pair<std::string, std::string>> vars = {{"RADIODEMO_PORT", port},
                                                                   {"RADIODEMO_ID", id},
                                                                   {"RADIODEMO_RESULT", passed ? "pass" : "fail"},
                                                                   {"RADIODEMO_ERROR", why}};
#ifdef _WIN32
    // The environment is the process's: one command at a time.
    static std::mutex running;
    const std::lock_guard<std::mutex> lock(running);
    for (const auto& [name, value] : vars) _putenv_s(name.c_str(), value.c_str());
    std::fflush(stdout);
    if (std::system(command.c_str()) == -1) std::fprintf(stderr, "radioctl: %s did not start\n", command.c_str());
#else
    // The child's own environment: setenv is not to be called beside threads.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool ours = false;
        for (const auto& v : vars) ours = ours || entry.rfind(v.first + "=", 0) == 0;
        if (!ours) env.push_back(entry);
    }
    for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string sh = "sh", dashC = "-c", text = command;
    char* argv[] = {sh.data(), dashC.data(), text.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, envp.data()) != 0) {
        std::fprintf(stderr, "radioctl: %s did not start\n", command.c_str());
        return;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
#endif
}

class Station {
public:
    Station(const Options& o, const WriteChanges& changes, const StationTests& tests, int idFrom)
        : o_(o),
          changes_(changes),
          tests_(tests),
          nextId_(idFrom),
          terminal_(!o.json && OnTerminal()),
          started_(StationClock::now())
    {
    }

    int Run()
    {
        const bool all = o_.file.ports && *o_.file.ports == "all";
        if (!all) {
            for (const std::string& port : PortsToRun(o_)) AddPort(port);
        }
        auto lastSendOn = StationClock::now();
        while (!Stopping()) {
            if (all) WatchForNewPorts();
            if (terminal_) Draw(false);
            // A server that was away is given what waited for it, though no
            // radio comes to carry it there.
            if (RecordStore* record = Record(); record && StationClock::now() - lastSendOn >= std::chrono::seconds(5)) {
                std::string why;
                record->SendOn(&why);
                lastSendOn = StationClock::now();
            }
            SleepUnlessStopping(StationClock::now() + std::chrono::milliseconds(200));
        }
        g_lookStop = true;
        // The radios under way finish, and the session is told.
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            int underWay = 0;
            for (const std::unique_ptr<Port>& p : ports_) underWay += p->state == StationState::Programming;
            stopping_ = true;
            dirty_ = true;
            if (!terminal_) std::fputs(JsonLine(Json{{"event", "stopping"}, {"under_way", underWay}}).c_str(), stdout);
            std::fflush(stdout);
        }
        for (;;) {
            bool running = false;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                for (const std::unique_ptr<Port>& p : ports_) running = running || !p->finished;
            }
            if (!running) break;
            if (terminal_) Draw(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (std::unique_ptr<Port>& p : ports_)
            if (p->thread.joinable()) p->thread.join();
        // The signal that stopped the station is now the program's, for its
        // exit status (a second one's, or --timeout's, is already).
        if (const int sig = g_stopSignal.load()) std::raise(sig);
        if (terminal_) Draw(true);
        Options own = o_;
        own.json = !terminal_ || o_.json;  // not on a terminal, the lines are JSON whatever --json says
        Report summary(own);
        summary.Aside();  // each radio has its entry
        if (!terminal_) summary.Add("event", "summary");
        summary.Add("done", counts_.done());
        summary.Add("passed", counts_.passed);
        summary.Add("failed", counts_.failed);
        summary.Add("per_hour", static_cast<long long>(counts_.PerHour(StationClock::now() - started_)));
        summary.Add("seconds",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::seconds>(StationClock::now() - started_).count()));
        std::fflush(stdout);
        return summary.Finish(InterruptedExit(), InterruptedWord());
    }

private:
    struct Port {
        std::string name;
        StationState state = StationState::Absent;
        std::string detail;
        std::string last;       // the last radio's result, shown while the port waits for the next
        bool finished = false;  // its thread has nothing more to do
        std::thread thread;
    };

    void AddPort(const std::string& name)
    {
        auto p = std::make_unique<Port>();
        p->name = name;
        Port* port = p.get();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ports_.push_back(std::move(p));
        }
        port->thread = std::thread([this, port] { Watch(port); });
    }

    // --ports all: every serial port present, and each that appears later
    // (an adapter plugged in), by its stable name, so that an adapter is the
    // same port whichever COM number it gets this time.
    void WatchForNewPorts()
    {
        // A device is described once while it stays (on Windows that asks
        // the device manager): only one that has just appeared is new. One
        // that went and came back (another adapter at ttyUSB0) is described
        // again.
        std::set<std::string> present;
        for (const std::string& device : SerialDevices()) {
            present.insert(device);
            if (devices_.count(device)) continue;
            const PortDetails d = DescribePort(device);
            const std::string name = d.stableName.empty() ? device : d.stableName;
            if (names_.insert(name).second) AddPort(name);
        }
        devices_ = present;
    }

    // One port's life: its device comes and goes, its radios come, are
    // programmed and go.
    void Watch(Port* port)
    {
        PortWatch watch;
        bool done = false;  // a radio is done on this port and is still there
        LineSettings doneLine;
        std::string doneId;
        std::string lookWhy;
        int misses = 0;  // looks in a row that the radio done did not answer
        while (!Stopping()) {
            const auto now = StationClock::now();
            const bool present = DevicePresent(port->name);
            const bool appeared = watch.Device(present, now);
            if (!present) {
                if (port->state != StationState::Absent) Show(port, StationState::Absent, "");
                done = false;
                misses = 0;
                // A stat each time: a radio plugged in is seen within a tick.
                SleepUnlessStopping(now + std::chrono::milliseconds(20));
                continue;
            }
            if (appeared) Show(port, StationState::Waiting, "");
            if (done) {
                // The same radio: it still answers where it was left with the
                // ID it has. One look it did not answer (noise on the line)
                // does not make it another radio, to be written again.
                if (StillThere(port->name, doneLine, doneId)) {
                    misses = 0;
                    SleepUnlessStopping(now + PortWatch::StillThereEvery);
                    continue;
                }
                if (++misses < PortWatch::GoneAfterMisses) continue;
                done = false;
                if (!Stopping()) Show(port, StationState::Waiting, "");
                continue;
            }
            const bool full = watch.FullScanDue(now);
            LineSettings found;
            std::string why;
            if (!Look(port->name, full, &found, &why)) {
                watch.Looked(full, now);
                if (why != lookWhy) Show(port, StationState::Waiting, why);
                lookWhy = why;
                SleepUnlessStopping(now + PortWatch::LookEvery);
                continue;
            }
            lookWhy.clear();
            Show(port, StationState::Programming, PortSettingsText(found.baudIdx, found.parityIdx));
            done = ProgramRadio(port, found, &doneLine, &doneId);
            misses = 0;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        port->finished = true;
    }

    // The settings a radio is likely at on this port, each once: where the
    // detect cache last found one, the profile's (where a radio programmed
    // here is), and the first probe's (--baud, --parity; 9600 without parity).
    std::vector<LineSettings> LikelyLines(const RadioLink& link) const
    {
        std::vector<LineSettings> lines;
        auto add = [&lines](LineSettings s) {
            s.waitFactor = WaitFactorForIdx(s.baudIdx);
            for (const LineSettings& l : lines)
                if (l.baudIdx == s.baudIdx && l.parityIdx == s.parityIdx) return;
            lines.push_back(s);
        };
        LineSettings cached;
        if (o_.useCache && CachedLine(link, &cached)) add(cached);
        const LineSettings first = FirstProbe(o_);
        if (changes_.baudIndex >= 0 || changes_.parityIndex >= 0) {
            LineSettings profile = first;
            if (changes_.baudIndex >= 0) profile.baudIdx = static_cast<BYTE>(changes_.baudIndex);
            if (changes_.parityIndex >= 0) profile.parityIdx = static_cast<BYTE>(changes_.parityIndex);
            add(profile);
        }
        add(first);
        return lines;
    }

    // Looks for a radio on the port: at the likely settings, one probe
    // each, or with full, the whole detection. *why: a port that does not
    // open.
    bool Look(const std::string& name, bool full, LineSettings* found, std::string* why)
    {
        Options own = o_;
        own.port = name;
        RadioLink link;
        if (OpenPort(own, &link, why) != ExitDone) return false;
        link.SetStop(&g_lookStop);
        why->clear();
        if (full) {
            Sequencer seq = CommandSequencer(own);
            const std::vector<LineSettings> likely = LikelyLines(link);
            const Sequencer::Event e = link.RunDetection(seq, FirstProbe(own), false, {}, true,
                                                         likely.empty() ? nullptr : &likely.front());
            if (e != Sequencer::Event::Found) return false;
            *found = seq.line();
            return true;
        }
        for (const LineSettings& s : LikelyLines(link)) {
            Sequencer seq = CommandSequencer(own, 1);
            if (link.RunDetection(seq, s, false, {}, true) == Sequencer::Event::Found) {
                *found = seq.line();
                return true;
            }
            if (link.Gone() || Stopping()) return false;
        }
        return false;
    }

    // Whether the radio done on the port is still there. One that passed
    // answers where it was left with the ID it has (read with one probe). One
    // that failed may not be read at all (that may be why it failed) and may
    // hold any settings a cut-off write left: any radio that answers a probe
    // there or at the likely settings is it, until it is taken out.
    bool StillThere(const std::string& name, const LineSettings& line, const std::string& id)
    {
        Options own = o_;
        own.port = name;
        RadioLink link;
        std::string why;
        if (OpenPort(own, &link, &why) != ExitDone) return false;
        link.SetStop(&g_lookStop);
        if (!id.empty()) {
            Sequencer seq = CommandSequencer(own, 1);
            const Sequencer::Event e = link.RunDetection(seq, line, false);
            if (Stopping()) return true;  // not gone: the session ends
            return e == Sequencer::Event::ReadDone && IdText(seq.params().IdAsRead, IdForm::Hex) == id;
        }
        std::vector<LineSettings> lines = {line};
        for (const LineSettings& l : LikelyLines(link)) lines.push_back(l);
        for (const LineSettings& l : lines) {
            Sequencer seq = CommandSequencer(own, 1);
            if (link.RunDetection(seq, l, false, {}, true) == Sequencer::Event::Found) return true;
            if (Stopping()) return true;
            if (link.Gone()) return false;
        }
        return false;
    }

    // The ID the next radio is given: from the record's sequence of the
    // profile's line, so that no station gives one twice, or counted here
    // when no record is kept. -1 and why when none is to be had.
    int TakeId(std::string* why)
    {
        const std::lock_guard<std::mutex> lock(idMutex_);
        if (nextId_ < 0) return -1;
        int id = nextId_;
        if (RecordStore* record = Record()) {
            if (!record->TakeIds(IdLineOf(o_), nextId_, 1, IdNumberCount - 1, false, &id, why)) return -2;
        } else if (id >= IdNumberCount) {
            *why = "--id-from: the IDs went past 9999";
            return -2;
        }
        nextId_ = id + 1;
        return id;
    }

    // The radio found at found: programmed with the profile, read back,
    // tested, recorded and told. Answers whether it counts as done on the
    // port (a result was had), with where it now answers and its ID.
    bool ProgramRadio(Port* port, const LineSettings& found, LineSettings* line, std::string* id)
    {
        Options own = o_;
        own.port = port->name;
        // The detection starts where the look found the radio.
        own.baudIdx = found.baudIdx;
        own.parityIdx = found.parityIdx;
        own.json = !terminal_ || o_.json;
        Report r(own);
        std::string why;
        int code = ExitDone;
        bool used = false;
        const int given = TakeId(&why);
        if (given == -2) {
            r.Add("port", port->name);
            code = r.Stop(ExitRadioFailed, "no ID for the radio: " + why);
        } else {
            code = ApplyToRadio(own, changes_, given, false, r, &used);
            why = r.error();
        }
        *line = found;
        const bool moved = ReportedLine(r.Fields(), line);  // where the radio answers now
        if (code == ExitDone) code = RunStationTests(own, tests_, *line, r, &why);
        const bool written = r.notes().value("written", false);
        if (!written && (code == ExitNoRadio || code == ExitPort || g_interrupted)) {
            // Gone before anything was sent to change it (or stopped
            // then): no result, and no entry but for an ID it was to take.
            if (given < 0) r.Aside();
            r.Record(&code, &why);
            Show(port, StationState::Waiting, "");
            return false;
        }
        r.Record(&code, &why);
        const Json fields = r.Fields();
        const bool passed = code == ExitDone;
        const std::string held = fields.contains("id") && fields["id"].is_string() ? fields["id"].get<std::string>()
                                                                                   : "";
        *id = passed ? held : "";  // a failed radio: any that answers where it was is it
        if (!moved) *line = found;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            (passed ? counts_.passed : counts_.failed)++;
        }
        Result(port, r, code, why, passed);
        RunResultCommand(passed ? o_.station.onPass : o_.station.onFail, port->name, held, passed, why);
        return true;
    }

    // A port's new state: a JSON line of its own, or the terminal's line.
    void Show(Port* port, StationState state, const std::string& detail)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        port->state = state;
        port->detail = detail;
        dirty_ = true;
        if (terminal_) return;  // drawn by the main thread
        Json line{{"event", StationStateName(state)}, {"port", port->name}};
        if (!detail.empty()) line[state == StationState::Programming ? "found_at" : "why"] = detail;
        std::fputs(JsonLine(line).c_str(), stdout);
        std::fflush(stdout);
    }

    // A radio's result: its report as one JSON line, as apply's, with the
    // event first; on a terminal its port's line and the bell.
    void Result(Port* port, const Report& r, int code, const std::string& why, bool passed)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        port->state = passed ? StationState::Passed : StationState::Failed;
        const Json fields = r.Fields();
        if (passed) {
            std::string detail = "ID " + fields.value("id", std::string("?"));
            if (fields.contains("field_strength"))
                detail += "  " + std::to_string(fields["field_strength"].get<int>()) + " dBm";
            if (fields.contains("link_success")) detail += "  link " + fields["link_success"].dump() + "%";
            port->detail = detail;
        } else {
            port->detail = why;
        }
        port->last = (passed ? "PASS  " : "FAIL  ") + port->detail;
        dirty_ = true;
        if (terminal_) {
            std::fputs("\a", stdout);  // the operator hears it without looking
            return;
        }
        Json line{{"event", passed ? "pass" : "fail"}};
        for (const auto& [key, value] : fields.items()) line[key] = value;
        line["ok"] = passed;
        if (!passed) {
            line["error"] = why;
            line["exit"] = code;
        }
        std::fputs(JsonLine(line).c_str(), stdout);
        std::fflush(stdout);
    }

    // One line a port, and the counts, drawn over the last drawing.
    void Draw(bool last)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Only a change is drawn, and the counts once a second: a terminal
        // over a slow line is not kept busy.
        const auto now = StationClock::now();
        if (!dirty_ && !last && now - drawnAt_ < std::chrono::seconds(1)) return;
        dirty_ = false;
        drawnAt_ = now;
        const int width = TerminalWidth() - 1;
        std::string text;
        if (drawn_ > 0) text += "\033[" + std::to_string(drawn_) + "A";
        for (const std::unique_ptr<Port>& p : ports_)
            text += "\r\033[K" +
                    PortLineText(p->name, p->state,
                                 p->detail.empty() && !p->last.empty() ? "last: " + p->last : p->detail, width) +
                    "\n";
        text += "\r\033[K" + CountsText(counts_, StationClock::now() - started_) +
                (stopping_ && !last ? "  finishing the radios under way (again: stop them after their write steps)"
                                    : "") +
                "\n";
        drawn_ = last ? 0 : static_cast<int>(ports_.size()) + 1;
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }

    const Options& o_;
    const WriteChanges changes_;
    const StationTests tests_;
    int nextId_;
    std::mutex idMutex_;
    const bool terminal_;
    const StationClock::time_point started_;
    std::mutex mutex_;  // the ports' states, the counts, stdout
    std::vector<std::unique_ptr<Port>> ports_;
    std::set<std::string> devices_, names_;  // --ports all: the devices present, the ports watched
    StationCounts counts_;
    int drawn_ = 0;  // the lines drawn last, to go back over
    bool dirty_ = true;
    bool stopping_ = false;  // the first signal came
    StationClock::time_point drawnAt_{};
};

}  // namespace

int StationCommand(const Options& o)
{
    const Profile profile = ProfileOf(o, "station");
    const WriteChanges changes = ProfileChanges(profile);
    const int idFrom = IdFromOption(o, profile);
    StationTests tests;
    std::string why;
    if (!o.station.test.empty() && !ParseFieldStrengthTest(o.station.test, &tests, &why)) Usage(why);
    if (!o.station.linkTest.empty() && !ParseLinkTest(o.station.linkTest, &tests, &why)) Usage(why);
    if (!o.file.ports) Usage("station takes --ports all or --ports LIST: the ports of its fixtures");
#ifdef _WIN32
    // The lines refresh in place with the terminal's escapes.
    if (OnTerminal()) {
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        if (GetConsoleMode(out, &mode)) SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
#endif
    std::signal(SIGINT, OnStationSignal);
    std::signal(SIGTERM, OnStationSignal);
#ifndef _WIN32
    std::signal(SIGHUP, OnStationSignal);
#endif
    Station station(o, changes, tests, idFrom);
    return station.Run();
}
