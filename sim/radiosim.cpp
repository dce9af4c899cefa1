// radiosim: a virtual radio data modem on a pseudo-terminal.
//
//   radiosim [--link PATH] [STATION OPTIONS] [--link2 PATH [STATION OPTIONS] | --echo]
//            [--no-pacing] [--verbose] [AIR OPTIONS]
//
// Prints the path of each radio's serial port (the pty's slave) and runs
// until SIGINT or SIGTERM (status 0), or until its parent process ends, a
// hang-up, its link or pty is gone (each said on stderr, status not 0). The second
// station starts with the first one's settings as given before --link2; the
// station options after --link2 are its own.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include <unistd.h>

#include <fstream>
#include <memory>

#include <poll.h>

#include "AirLink.h"
#include "PtyRadio.h"
#include "serial/PortTables.h"
#include "terminal/HexText.h"

using namespace radiosim;

namespace {

std::atomic<int> g_signal{0};  // the signal that ends the run; 0 while none came

void OnSignal(int sig)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
}

// A crash says what it was before the system ends the program as it would
// have: a radio that vanishes without a word is the one fault no test names.
void OnFatal(int sig)
{
    char line[64] = "radiosim: ended by signal ";
    std::size_t n = std::strlen(line);
    if (sig >= 10) line[n++] = static_cast<char>('0' + sig / 10);
    line[n++] = static_cast<char>('0' + sig % 10);
    line[n++] = '\n';
    (void)!write(2, line, n);
    std::signal(sig, SIG_DFL);
    raise(sig);
}

// The usage, on stderr with the problem and status 2, or when asked for
// (no problem) on stdout with status 0.
[[noreturn]] void Usage(const char* problem)
{
    if (problem) std::fprintf(stderr, "radiosim: %s\n", problem);
    std::fprintf(problem ? stderr : stdout,
                 "usage: radiosim [--link PATH] [STATION OPTIONS]\n"
                 "                [--link2 PATH [STATION OPTIONS] | --echo]\n"
                 "                [--no-pacing] [--verbose] [--lost P] [--shorten P] [--corrupt P]\n"
                 "                [--lengthen P] [--seed N] [--stats PATH]\n"
                 "       radiosim --help | --version\n"
                 "station options (after --link2 they are the second station's):\n"
                 "  --baud RATE --parity none|odd|even --model N --firmware X.Y --channel N\n"
                 "  --air-code N --id HHHH (the two ID bytes in hex: 1234, 1a34)\n"
                 "  --field-strength N --power 0..10 --bad-register R\n"
                 "  --after-reply HEX|frame (bytes behind every reply, or the reply once more)\n"
                 "  --test-reply-bytes N (7..33: length of the test commands' replies)\n"
                 "  --turnaround MS (from a command's end to its answer; 2 by default)\n"
                 "  --slow MS (how much later a slow fault's reply comes; 500 by default)\n"
                 "  --chatter BYTES_PER_S|line|unpaced (noise without end)\n"
                 "  --fault KIND[:CMD][@N]\n"
                 "faults: silent bad-checksum short wrong-ack extra flood slow stray chatter\n"
                 "stations on different channels or air rates do not hear each other\n");
    std::exit(problem ? 2 : 0);
}

long Number(const char* text, long lo, long hi, const char* what)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || v < lo || v > hi) Usage((std::string("bad ") + what).c_str());
    return v;
}

double Rate(const char* text)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= 0 && v <= 1)) Usage("a fault rate is a number from 0 to 1");
    return v;
}

// Rewritten whole each time, so a reader never sees half a file.
void WriteStats(const std::string& path, const std::string& text)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp);
        out << text << "\n";
    }
    std::rename(tmp.c_str(), path.c_str());
}

// "55aa00" as bytes; false for anything but pairs of hex digits.
bool ParseHex(const std::string& text, Bytes* out)
{
    if (text.empty() || text.size() % 2 != 0) return false;
    out->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
        out->push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

struct Station {
    RadioState state;
    std::vector<Fault> faults;
    PtyRadio::Chatter chatter = PtyRadio::Chatter::Off;
    double chatterRate = 0;
};

// One of the options that describe a station; false when a is none of them.
bool StationOption(const std::string& a, const std::function<const char*()>& value, Station* st)
{
    RadioState& state = st->state;
    if (a == "--baud") {
        state.line.baudIdx = BaudIdxForRate(Number(value(), 1, 1000000, "baud rate"));
        if (state.line.baudIdx < 0) {
            const std::string rates = std::string(BaudTextForIdx(0)) + " to " + BaudTextForIdx(BaudTableSize - 1);
            Usage(("the radio runs at " + rates + " bit/s").c_str());
        }
    } else if (a == "--parity") {
        const std::string p = value();
        if (p == "none" || p == "N") state.line.parityIdx = 0;
        else if (p == "odd" || p == "O") state.line.parityIdx = 1;
        else if (p == "even" || p == "E") state.line.parityIdx = 2;
        else Usage("parity is none, odd or even");
    } else if (a == "--model") {
        state.model = static_cast<std::uint8_t>(Number(value(), 0, 255, "model code"));
    } else if (a == "--firmware") {
        const char* v = value();
        int major = 0, minor = 0;
        if (std::sscanf(v, "%d.%d", &major, &minor) != 2 || major < 0 || major > 15 || minor < 0 || minor > 15)
            Usage("the firmware version is MAJOR.MINOR, each 0 to 15");
        state.version = static_cast<std::uint8_t>(major << 4 | minor);
    } else if (a == "--channel") {
        state.channel = static_cast<std::uint8_t>(Number(value(), 0, 255, "channel"));
    } else if (a == "--air-code") {
        state.airCode = static_cast<std::uint8_t>(Number(value(), 0, 255, "air-rate code"));
    } else if (a == "--id") {
        // Hex, so that IDs a radio may hold but no BCD can say (1a34) can be given.
        Bytes id;
        if (!ParseHex(value(), &id) || id.size() != 2) Usage("the ID is two bytes in hex, such as 1234 or 1a34");
        state.id[0] = id[0];
        state.id[1] = id[1];
    } else if (a == "--field-strength") {
        state.fieldStrength = static_cast<std::uint8_t>(Number(value(), 0, 255, "field strength"));
    } else if (a == "--power") {
        state.power = static_cast<std::uint8_t>(Number(value(), 0, 10, "power level"));
    } else if (a == "--bad-register") {
        state.badRegister = static_cast<int>(Number(value(), 0, RegisterCount - 1, "register"));
    } else if (a == "--after-reply") {
        const std::string v = value();
        if (v == "frame")
            state.replyTwice = true;
        else if (!ParseHex(v, &state.afterReply))
            Usage("--after-reply takes hex bytes (55aa00) or frame");
    } else if (a == "--turnaround") {
        state.turnaroundMs = static_cast<int>(Number(value(), 0, 1000, "turnaround"));
    } else if (a == "--slow") {
        state.slowMs = static_cast<int>(Number(value(), 0, 10000, "lateness of the slow fault"));
    } else if (a == "--test-reply-bytes") {
        state.testReplyBytes =
            static_cast<int>(Number(value(), MinTestReplyBytes, MaxTestReplyBytes, "test reply length"));
    } else if (a == "--chatter") {
        const std::string v = value();
        if (v == "line") {
            st->chatter = PtyRadio::Chatter::AtLineRate;
        } else if (v == "unpaced") {
            st->chatter = PtyRadio::Chatter::Unpaced;
        } else {
            st->chatter = PtyRadio::Chatter::AtRate;
            st->chatterRate = static_cast<double>(Number(v.c_str(), 1, 1000000, "chatter rate"));
        }
    } else if (a == "--fault") {
        Fault f;
        if (!ParseFault(value(), &f)) Usage("unknown fault");
        st->faults.push_back(f);
    } else {
        return false;
    }
    return true;
}

// Two radios hear each other only on the same channel at the same air rate.
bool SameAir(PtyRadio& a, PtyRadio& b)
{
    const RadioState& x = a.model().state();
    const RadioState& y = b.model().state();
    return x.channel == y.channel && x.airCode == y.airCode;
}

std::string Hex(const Bytes& b)
{
    return BytesToHexText(b.data(), static_cast<int>(b.size()));
}

}  // namespace

int main(int argc, char** argv)
try {
    Station stations[2];
    Station* current = &stations[0];
    std::string link;
    bool pacing = true;
    bool verbose = false;
    std::string link2;
    bool echo = false;
    AirFaults air;
    std::string statsPath;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) Usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (StationOption(a, value, current)) continue;
        if (a == "--link") {
            link = value();
        } else if (a == "--link2") {
            link2 = value();
            stations[1] = stations[0];
            current = &stations[1];
        } else if (a == "--no-pacing") {
            pacing = false;
        } else if (a == "--echo") {
            echo = true;
        } else if (a == "--lost") {
            air.lost = Rate(value());
        } else if (a == "--shorten") {
            air.shorten = Rate(value());
        } else if (a == "--corrupt") {
            air.corrupt = Rate(value());
        } else if (a == "--lengthen") {
            air.lengthen = Rate(value());
        } else if (a == "--seed") {
            air.seed = static_cast<std::uint32_t>(Number(value(), 0, 0xFFFFFFFFL, "seed"));
        } else if (a == "--stats") {
            statsPath = value();
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--help" || a == "-h") {
            Usage(nullptr);
        } else if (a == "--version") {
            // Once this option set the radio's firmware version: a script
            // that still gives one is told so rather than ending "ok".
            if (i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0])))
                Usage("--version takes no value; the radio's firmware version is --firmware X.Y");
            std::printf("radiosim %s\n", RADIODEMO_VERSION);
            return 0;
        } else {
            Usage(("unknown option " + a).c_str());
        }
    }

    // Ends with the program that started it, looked for at each turn of the
    // loop (at least every 50 ms). Not by PR_SET_PDEATHSIG: that comes when
    // the thread that started it ends, and a starter's thread may end long
    // before the starter does.
    const pid_t parent = getppid();
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    // A reader of its output or of its log (--verbose) that goes away ends
    // nothing: the radio goes on for its hosts, and what it says is lost.
    std::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, OnFatal);

    if (!link2.empty() && echo) Usage("--link2 and --echo are two kinds of far station: choose one");
    if (air.lost + air.shorten + air.corrupt + air.lengthen > 1) Usage("the fault rates add up to more than 1");

    PtyRadio radio(RadioModel(stations[0].state, stations[0].faults), pacing);
    std::unique_ptr<PtyRadio> radio2;
    if (!link2.empty()) radio2 = std::make_unique<PtyRadio>(RadioModel(stations[1].state, stations[1].faults), pacing);
    if (!radio.ok() || (radio2 && !radio2->ok())) {
        std::perror("radiosim: openpty");
        return 1;
    }
    for (auto [r, path] : {std::pair{&radio, link}, std::pair{radio2.get(), link2}}) {
        if (r && !path.empty() && !r->Link(path)) {
            std::fprintf(stderr, "radiosim: cannot make the link %s (something that is no link is there?)\n",
                         path.c_str());
            return 1;
        }
    }
    radio.StartChatter(stations[0].chatter, stations[0].chatterRate);
    if (radio2) radio2->StartChatter(stations[1].chatter, stations[1].chatterRate);
    std::printf("%s\n", link.empty() ? radio.slavePath().c_str() : link.c_str());
    if (radio2) std::printf("%s\n", link2.c_str());
    std::fflush(stdout);
    if (verbose) {
        radio.onFrame = [](const Bytes& f) { std::fprintf(stderr, "radiosim: heard %s\n", Hex(f).c_str()); };
        if (radio2)
            radio2->onFrame = [](const Bytes& f) { std::fprintf(stderr, "radiosim: 2 heard %s\n", Hex(f).c_str()); };
    }

    // The far side of the air: the second station, or the echo station, or
    // nobody (what the radio sends goes nowhere). The echo station is tuned
    // as the first radio is, whatever was last written to it.
    const AirFaults none;
    AirLink outbound(echo ? none : air, [&](const Bytes& b) {
        if (radio2) radio2->FromAir(b);
    });
    std::unique_ptr<AirLink> back;
    std::unique_ptr<EchoStation> echoStation;
    if (radio2) {
        back = std::make_unique<AirLink>(none, [&](const Bytes& b) { radio.FromAir(b); });
        radio2->onAirData = [&](const Bytes& b) {
            if (SameAir(radio, *radio2)) back->Send(b, AirRateOf(radio2->model().state().airCode));
        };
    } else if (echo) {
        back = std::make_unique<AirLink>(air, [&](const Bytes& b) { radio.FromAir(b); });
        echoStation = std::make_unique<EchoStation>(
            [&](const Bytes& b) { back->Send(b, AirRateOf(radio.model().state().airCode)); });
    }
    radio.onAirData = [&](const Bytes& b) {
        if (echoStation)
            echoStation->Receive(b);
        else if (!radio2 || SameAir(radio, *radio2))
            outbound.Send(b, AirRateOf(radio.model().state().airCode));
    };
    AirLink& faulty = echo ? *back : outbound;
    std::string lastStats;

    std::string lost;
    while (g_signal == 0 && getppid() == parent && lost.empty()) {
        int wait = radio.WaitMs(50);
        wait = outbound.WaitMs(wait);
        if (radio2) wait = radio2->WaitMs(wait);
        if (back) wait = back->WaitMs(wait);
        if (echoStation) wait = echoStation->WaitMs(wait);
        pollfd p[4] = {{radio.fd(), POLLIN, 0},
                       {radio2 ? radio2->fd() : -1, POLLIN, 0},
                       {radio.hostWatchFd(), POLLIN, 0},
                       {radio2 ? radio2->hostWatchFd() : -1, POLLIN, 0}};
        poll(p, 4, wait);
        radio.Service(0);
        if (radio2) radio2->Service(0);
        outbound.Service();
        if (back) back->Service();
        if (echoStation) echoStation->Service();
        if (!statsPath.empty() && faulty.StatsText() != lastStats) {
            lastStats = faulty.StatsText();
            WriteStats(statsPath, lastStats);
        }
        lost = radio.lostWhy();
        if (lost.empty() && radio2 && !radio2->lostWhy().empty()) lost = "the second station: " + radio2->lostWhy();
    }
    if (!lastStats.empty()) std::fprintf(stderr, "radiosim: %s\n", lastStats.c_str());
    // Every end says why; only the ones asked for end with status 0.
    const int sig = g_signal;
    if (sig == SIGINT || sig == SIGTERM) {
        std::fprintf(stderr, "radiosim: stopped (%s)\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
        return 0;
    }
    if (sig == SIGHUP) {
        std::fprintf(stderr, "radiosim: hung up (SIGHUP): its terminal or session ended\n");
        return 128 + SIGHUP;
    }
    if (!lost.empty()) {
        std::fprintf(stderr, "radiosim: ending: %s\n", lost.c_str());
        return 1;
    }
    std::fprintf(stderr, "radiosim: ending: the program that started it (PID %ld) has ended\n",
                 static_cast<long>(parent));
    return 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "radiosim: ended by an error: %s\n", e.what());
    return 70;
}
