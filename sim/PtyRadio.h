// The virtual radio on the line: a pseudo-terminal whose slave side is the
// radio's serial port. The radio hears the host only when the host's line
// settings (speed, parity check, odd or even, as the pty's termios shows
// them) are its own, answers each command frame once it has been on the
// wire and a short turnaround has passed, paced at its baud rate (or all at
// once without pacing), and hands user data to the air.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "RadioModel.h"

namespace radiosim {

class PtyRadio {
public:
    using Clock = std::chrono::steady_clock;

    PtyRadio(RadioModel model, bool pacing);
    ~PtyRadio();
    PtyRadio(const PtyRadio&) = delete;
    PtyRadio& operator=(const PtyRadio&) = delete;

    bool ok() const { return master_ >= 0; }
    // Why the radio can no longer be reached, in a few words ("its link
    // /tmp/com1 was removed"); empty while it can. Looked at in Service: a
    // pty that failed, a link removed or made to lead elsewhere.
    const std::string& lostWhy() const { return lostWhy_; }
    const std::string& slavePath() const { return slavePath_; }
    // A symbolic link at path to the slave; an existing link there is
    // replaced, anything else there is left alone (false).
    bool Link(const std::string& path);

    // Takes what the host sent, answers and sends what is due, and frees
    // the link of what a host that ended left behind; waits at most
    // timeoutMs for something to do.
    void Service(int timeoutMs);
    // How long until the radio has something to send (at most atMost).
    int WaitMs(int atMost) const;
    int fd() const { return master_; }
    // Readable when a host opened or closed the link (or ended, which closes
    // it): a reason to call Service.
    int hostWatchFd() const { return hostWatch_; }
    // Services until stop is set.
    void Run(const std::atomic<bool>& stop);

    // Bytes from the air, to be sent to the host at the radio's pace.
    void FromAir(const Bytes& data);

    // Noise from the radio without end: a chattering device, or a radio in
    // the wrong mode. At a rate in bytes per second, at the radio's own line
    // rate (as fast as its line goes), or unpaced (as fast as the host's side
    // takes it).
    enum class Chatter { Off, AtRate, AtLineRate, Unpaced };
    void StartChatter(Chatter mode, double bytesPerSecond = 0);
    // User data from the host, for the air.
    std::function<void(const Bytes&)> onAirData;
    // Each command frame heard, before it is answered (for logs and tests).
    std::function<void(const Bytes&)> onFrame;

    RadioModel& model() { return model_; }
    // The host's line settings are the radio's: it hears the host.
    bool HostMatches() const;
    long bytesSent() const { return bytesSent_; }
    // Bytes are waiting for their time to go out.
    bool Sending() const { return !out_.empty(); }

private:
    // Clears the link's exclusivity that a host left behind when it ended
    // without closing the port; a host that has the port open is left alone.
    void FreeAbandonedLink();
    // Whether the link still leads to this radio's pty.
    bool LinkIsOurs() const;
    void CheckReachable(Clock::time_point now);
    struct Out {
        Clock::time_point due;
        std::uint8_t byte;
    };
    Clock::duration ByteTime() const;
    void Schedule(const Bytes& bytes, Clock::time_point start);
    void SendDue();
    void Answer(const Bytes& frame, Clock::time_point heard);
    void SendChatter(Clock::time_point now);
    double ChatterRate() const;  // bytes per second; 0 when unpaced

    RadioModel model_;
    bool pacing_;
    int master_ = -1;
    int slave_ = -1;  // kept open so the line never hangs up between host sessions
    int hostWatch_ = -1;      // inotify: the hosts' opens and closes of the link
    int hostOpens_ = 0;       // how many hosts have it open
    bool opensKnown_ = true;  // no event was lost
    std::string slavePath_;
    std::string link_;
    std::string lostWhy_;
    Clock::time_point linkChecked_{};
    FrameSplitter splitter_;
    std::deque<Out> out_;
    Clock::time_point lastInput_{};
    bool lineMovePending_ = false;
    Clock::time_point lineMoveAt_{};
    LineSettings lineMoveTo_;
    long bytesSent_ = 0;
    Chatter chatter_ = Chatter::Off;
    double chatterRate_ = 0;
    Clock::time_point chatterStart_{};
    long chatterSent_ = 0;
};

}  // namespace radiosim
