// radiosim: a virtual radio data modem on a pseudo-terminal.
//
//   radiosim [--link PATH] [--baud RATE] [--parity none|odd|even] [--model N]
//            [--version X.Y] [--channel N] [--air-code N] [--id DDDD]
//            [--no-pacing] [--fault KIND[:CMD][@N]]... [--verbose]
//
// Prints the path of the radio's serial port (the pty's slave) and runs until
// SIGINT or SIGTERM, or until its parent process ends.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

#include "PtyRadio.h"

using namespace radiosim;

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int)
{
    g_stop = true;
}

[[noreturn]] void Usage(const char* problem)
{
    if (problem) std::fprintf(stderr, "radiosim: %s\n", problem);
    std::fprintf(stderr,
                 "usage: radiosim [--link PATH] [--baud RATE] [--parity none|odd|even]\n"
                 "                [--model N] [--version X.Y] [--channel N] [--air-code N]\n"
                 "                [--id DDDD] [--no-pacing] [--fault KIND[:CMD][@N]]... [--verbose]\n"
                 "faults: silent bad-checksum short wrong-ack extra flood slow\n");
    std::exit(2);
}

long Number(const char* text, long lo, long hi, const char* what)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || v < lo || v > hi) Usage((std::string("bad ") + what).c_str());
    return v;
}

std::string Hex(const Bytes& b)
{
    std::string s;
    char buf[4];
    for (std::uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    RadioState state;
    std::vector<Fault> faults;
    std::string link;
    bool pacing = true;
    bool verbose = false;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) Usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (a == "--link") {
            link = value();
        } else if (a == "--baud") {
            state.line.baudIdx = BaudIdxOf(static_cast<int>(Number(value(), 1, 1000000, "baud rate")));
            if (state.line.baudIdx < 0) Usage("the radio runs at 1200 to 115200 bit/s");
        } else if (a == "--parity") {
            const std::string p = value();
            if (p == "none" || p == "N") state.line.parityIdx = 0;
            else if (p == "odd" || p == "O") state.line.parityIdx = 1;
            else if (p == "even" || p == "E") state.line.parityIdx = 2;
            else Usage("parity is none, odd or even");
        } else if (a == "--model") {
            state.model = static_cast<std::uint8_t>(Number(value(), 0, 255, "model code"));
        } else if (a == "--version") {
            const char* v = value();
            int major = 0, minor = 0;
            if (std::sscanf(v, "%d.%d", &major, &minor) != 2 || major < 0 || major > 15 || minor < 0 || minor > 15)
                Usage("version is MAJOR.MINOR, each 0 to 15");
            state.version = static_cast<std::uint8_t>(major << 4 | minor);
        } else if (a == "--channel") {
            state.channel = static_cast<std::uint8_t>(Number(value(), 0, 255, "channel"));
        } else if (a == "--air-code") {
            state.airCode = static_cast<std::uint8_t>(Number(value(), 0, 255, "air-rate code"));
        } else if (a == "--id") {
            const std::string id = value();
            if (id.size() != 4 || id.find_first_not_of("0123456789") != std::string::npos)
                Usage("the ID is four digits");
            state.id[0] = static_cast<std::uint8_t>((id[0] - '0') << 4 | (id[1] - '0'));
            state.id[1] = static_cast<std::uint8_t>((id[2] - '0') << 4 | (id[3] - '0'));
        } else if (a == "--no-pacing") {
            pacing = false;
        } else if (a == "--fault") {
            Fault f;
            if (!ParseFault(value(), &f)) Usage("unknown fault");
            faults.push_back(f);
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--help" || a == "-h") {
            Usage(nullptr);
        } else {
            Usage(("unknown option " + a).c_str());
        }
    }

    // Ends with the program that started it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const pid_t parent = getppid();
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);

    PtyRadio radio(RadioModel(state, faults), pacing);
    if (!radio.ok()) {
        std::perror("radiosim: openpty");
        return 1;
    }
    if (!link.empty() && !radio.Link(link)) {
        std::fprintf(stderr, "radiosim: cannot make the link %s (something that is no link is there?)\n",
                     link.c_str());
        return 1;
    }
    std::printf("%s\n", link.empty() ? radio.slavePath().c_str() : link.c_str());
    std::fflush(stdout);
    if (verbose) {
        radio.onFrame = [](const Bytes& f) { std::fprintf(stderr, "radiosim: heard %s\n", Hex(f).c_str()); };
    }
    while (!g_stop && getppid() == parent) radio.Service(50);
    return 0;
}
