// The virtual radio on a COM name, for tests of the program's radio side.
#pragma once

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PtyRadio.h"
#include "app/Rv_srdo.h"
#include "app/serial/PortState.h"
#include "gui_test_support.h"
#include "serial/PortTables.h"

using radiosim::Bytes;

// Every COM name leads nowhere unless a test maps it: the machine's own
// serial ports stay out of the tests.
inline void MapNoPorts()
{
    for (int n = 1; n <= 9; ++n)
        setenv(("RADIODEMO_COM" + std::to_string(n)).c_str(), "/nonexistent/radiodemo-test-port", 1);
}

inline void MapPort(int n, const std::string& path)
{
    setenv(("RADIODEMO_COM" + std::to_string(n)).c_str(), path.c_str(), 1);
}

// A radio that the test drives by hand between the two timer handlers. It
// behaves as on a line: it answers once the command has been on the wire and
// its turnaround has passed, its bytes paced at the line rate.
class SteppedRadio {
public:
    SteppedRadio(int comNumber, radiosim::RadioState state, std::vector<radiosim::Fault> faults = {})
        : radio(radiosim::RadioModel(state, std::move(faults)), true)
    {
        MapPort(comNumber, radio.slavePath());
        radio.onFrame = [this](const Bytes& f) { heard.push_back(f); };
    }
    radiosim::PtyRadio radio;
    std::vector<Bytes> heard;
};

// One tick of the send timer and one of the receive timer, with the radio
// taking the frame and its answer reaching the port in between.
inline void CommandTick(SteppedRadio* sim)
{
    const bool sends = CmdSeq.FrameDue() && Comm.handle() != INVALID_HANDLE_VALUE;
    // A frame goes out only on a line that has been quiet for about a tick.
    if (sends) std::this_thread::sleep_for(QuietBeforeFrame(Comm.baudIdx(), Comm.parityIdx()));
    Form1->Timer_SdCmdTimer();
    if (sim) {
        const long before = sim->radio.bytesSent();
        sim->radio.Service(sends ? 30 : 0);
        // The answer leaves once the command has been on the wire.
        while (sim->radio.Sending() && sim->radio.WaitMs(30) < 30) sim->radio.Service(5);
        const long answered = sim->radio.bytesSent() - before;
        if (answered > 0) {
            for (int i = 0; i < 200; ++i) {
                DWORD errors = 0;
                COMSTAT stat;
                ClearCommError(Comm.handle(), &errors, &stat);
                if (stat.cbInQue >= static_cast<DWORD>(answered)) break;
                Sleep(1);
            }
        }
    }
    Form1->Timer_RecCmdTimer();
}

// Ticks until the sequence ends (the command timers are off) or the ticks run out.
inline int RunSequence(SteppedRadio* sim, int maxTicks = 2000)
{
    int ticks = 0;
    while (Form1->Timer_RecCmd->Enabled() && ticks < maxTicks) {
        CommandTick(sim);
        ++ticks;
    }
    return ticks;
}

// A radio's time from the end of a command to its answer. Real radios take a
// few milliseconds; a loaded test machine may hold the host back for one or
// two between its write and the purge behind it, and an answer that comes
// before that purge is one no line can give.
constexpr int kTurnaroundMs = 10;

inline radiosim::RadioState WithTurnaround(radiosim::RadioState state)
{
    state.turnaroundMs = kTurnaroundMs;
    return state;
}

// A radio on its own thread, paced like a real line, for runs on real timers.
class LiveRadio {
public:
    LiveRadio(int comNumber, radiosim::RadioState state, std::vector<radiosim::Fault> faults = {})
        : radio(radiosim::RadioModel(WithTurnaround(state), std::move(faults)), true)
    {
        MapPort(comNumber, radio.slavePath());
        radio.onFrame = [this](const Bytes& f) {
            std::lock_guard<std::mutex> lock(mutex);
            heard.push_back(f);
        };
        thread = std::thread([this] { radio.Run(stop); });
    }
    ~LiveRadio() { Stop(); }
    // Stops the radio's thread; its state may be read afterwards.
    void Stop()
    {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    std::vector<Bytes> Heard()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }
    radiosim::PtyRadio radio;

private:
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<Bytes> heard;
    std::thread thread;
};

// Runs the event loop until a message dialog has been shown.
inline bool WaitForMessage(int maxMs)
{
    for (int waited = 0; g_messages.empty() && waited < maxMs; waited += 10) ProcessEventsFor(10);
    return !g_messages.empty();
}
