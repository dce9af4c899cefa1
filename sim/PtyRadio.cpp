#include "PtyRadio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "serial/PortTables.h"

namespace radiosim {

namespace {

// Bytes that start like a frame but stop coming are user data after all.
constexpr auto kFrameGap = std::chrono::milliseconds(30);

DWORD RateOfSpeed(speed_t s)
{
    switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

}  // namespace

PtyRadio::PtyRadio(RadioModel model, bool pacing) : model_(std::move(model)), pacing_(pacing)
{
    char name[PATH_MAX] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    slavePath_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // A fresh line: raw, at the radio's own settings, until a host sets it.
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    // The hosts' opens and closes of the link, counted: a host killed a
    // moment ago must not find the link exclusive when the next program
    // opens it right after, and a host that holds the link, locked or not,
    // keeps what it set.
    hostWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (hostWatch_ >= 0 && inotify_add_watch(hostWatch_, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        close(hostWatch_);
        hostWatch_ = -1;
    }
}

PtyRadio::~PtyRadio()
{
    if (hostWatch_ >= 0) close(hostWatch_);
    // A link that another radio has made its own since is left to it.
    if (!link_.empty() && LinkIsOurs()) unlink(link_.c_str());
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

bool PtyRadio::Link(const std::string& path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return false;
        unlink(path.c_str());
    }
    if (symlink(slavePath_.c_str(), path.c_str()) != 0) return false;
    link_ = path;
    return true;
}

bool PtyRadio::LinkIsOurs() const
{
    char target[PATH_MAX];
    const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)) == slavePath_;
}

void PtyRadio::CheckReachable(Clock::time_point now)
{
    if (!lostWhy_.empty() || link_.empty() || now - linkChecked_ < std::chrono::milliseconds(200)) return;
    linkChecked_ = now;
    struct stat st{};
    if (lstat(link_.c_str(), &st) != 0)
        lostWhy_ = "its link " + link_ + " was removed";
    else if (!LinkIsOurs())
        lostWhy_ = "its link " + link_ + " now leads elsewhere (another radiosim took it?)";
}

bool PtyRadio::HostMatches() const
{
    termios t{};
    if (tcgetattr(master_, &t) != 0) return false;
    const LineSettings& own = model_.state().line;
    if (RateOfSpeed(cfgetospeed(&t)) != BaudRateForIdx(static_cast<BYTE>(own.baudIdx))) return false;
    const ParitySetting parity = ParityForIdx(static_cast<BYTE>(own.parityIdx));
    const bool check = (t.c_iflag & INPCK) != 0;
    if (check != (parity.fParity != 0)) return false;
    if (parity.parity == ODDPARITY && !(t.c_cflag & PARODD)) return false;
    if (parity.parity == EVENPARITY && (t.c_cflag & PARODD)) return false;
    return true;
}

PtyRadio::Clock::duration PtyRadio::ByteTime() const
{
    const LineSettings& s = model_.state().line;
    const long long rate = BaudRateForIdx(static_cast<BYTE>(s.baudIdx));
    return std::chrono::microseconds(1000000LL * BitsPerByte(static_cast<BYTE>(s.parityIdx)) / rate);
}

void PtyRadio::Schedule(const Bytes& bytes, Clock::time_point start)
{
    if (!out_.empty()) start = std::max(start, out_.back().due);
    const auto step = pacing_ ? ByteTime() : Clock::duration::zero();
    Clock::time_point due = start;
    for (std::uint8_t b : bytes) {
        due += step;
        out_.push_back({due, b});
    }
}

void PtyRadio::FromAir(const Bytes& data)
{
    Schedule(data, Clock::now());
    SendDue();
}

void PtyRadio::Answer(const Bytes& frame, Clock::time_point heard)
{
    if (onFrame) onFrame(frame);
    const Reply r = model_.Answer(frame);
    // Paced or not, the radio takes its turnaround before it answers; without
    // pacing its bytes then go out all at once.
    auto start = heard + std::chrono::milliseconds(model_.state().turnaroundMs);
    start += std::chrono::milliseconds(r.extraDelayMs);
    Schedule(r.bytes, start);
    if (r.startChatter) StartChatter(pacing_ ? Chatter::AtLineRate : Chatter::Unpaced);
    if (r.moveLine) {
        lineMovePending_ = true;
        lineMoveAt_ = out_.empty() ? start : out_.back().due;
        lineMoveTo_ = r.newLine;
    }
}

void PtyRadio::StartChatter(Chatter mode, double bytesPerSecond)
{
    chatter_ = mode;
    chatterRate_ = bytesPerSecond;
    chatterStart_ = Clock::now();
    chatterSent_ = 0;
}

double PtyRadio::ChatterRate() const
{
    switch (chatter_) {
    case Chatter::AtRate: return chatterRate_;
    case Chatter::AtLineRate: return 1e9 / static_cast<double>(std::chrono::nanoseconds(ByteTime()).count());
    default: return 0;
    }
}

void PtyRadio::SendChatter(Clock::time_point now)
{
    if (chatter_ == Chatter::Off) return;
    std::uint8_t noise[512];
    std::fill(std::begin(noise), std::end(noise), 0xA5);  // never the start of a frame
    long n = static_cast<long>(sizeof noise);
    if (chatter_ != Chatter::Unpaced) {
        const double elapsed = std::chrono::duration<double>(now - chatterStart_).count();
        n = std::min(n, static_cast<long>(elapsed * ChatterRate()) - chatterSent_);
    }
    if (n <= 0) return;
    const ssize_t w = write(master_, noise, static_cast<std::size_t>(n));
    if (w > 0) bytesSent_ += w;
    // Paced noise is on the wire whether the host takes it or not.
    chatterSent_ += chatter_ == Chatter::Unpaced ? std::max<long>(w, 0) : n;
}

void PtyRadio::SendDue()
{
    const auto now = Clock::now();
    SendChatter(now);
    std::uint8_t buf[512];
    std::size_t n = 0;
    while (!out_.empty() && out_.front().due <= now && n < sizeof buf) {
        buf[n++] = out_.front().byte;
        out_.pop_front();
    }
    if (n > 0) {
        // A host that does not read loses what does not fit, as on a wire.
        const ssize_t w = write(master_, buf, n);
        if (w > 0) bytesSent_ += w;
    }
    if (lineMovePending_ && lineMoveAt_ <= now && (out_.empty() || out_.front().due > lineMoveAt_)) {
        model_.MoveLine(lineMoveTo_);
        lineMovePending_ = false;
    }
}

int PtyRadio::WaitMs(int atMost) const
{
    const auto now = Clock::now();
    auto wait = std::chrono::milliseconds(atMost);
    auto until = [&](Clock::time_point t) {
        const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - now);
        wait = std::min(wait, std::max(d, std::chrono::milliseconds(0)));
    };
    if (!out_.empty()) until(out_.front().due);
    if (lineMovePending_) until(lineMoveAt_);
    if (splitter_.pending()) until(lastInput_ + kFrameGap);
    if (chatter_ != Chatter::Off) wait = std::min(wait, std::chrono::milliseconds(1));
    return static_cast<int>(wait.count());
}

void PtyRadio::Service(int timeoutMs)
{
    if (!ok()) return;
    pollfd waits[2] = {{master_, POLLIN, 0}, {hostWatch_, POLLIN, 0}};
    const int r = poll(waits, 2, WaitMs(timeoutMs));
    const pollfd& p = waits[0];
    const auto now = Clock::now();
    FreeAbandonedLink();  // at once when a host opened or closed the link
    CheckReachable(now);
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) && lostWhy_.empty())
        lostWhy_ = "its pty " + slavePath_ + " failed";
    if (r > 0 && (p.revents & POLLIN)) {
        std::uint8_t buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        // The radio holds the slave open itself, so a host that closes the
        // line is no hang-up; any other failure means the pty is gone.
        if (n < 0 && errno != EAGAIN && errno != EINTR && lostWhy_.empty())
            lostWhy_ = "its pty " + slavePath_ + " failed: " + std::strerror(errno);
        if (n > 0) {
            // At other settings than its own the radio hears only noise.
            if (HostMatches()) {
                splitter_.Feed(buf, static_cast<std::size_t>(n));
                lastInput_ = now;
            }
        }
    }
    std::vector<FrameSplitter::Piece> pieces = splitter_.Take();
    if (splitter_.pending() && now - lastInput_ >= kFrameGap) {
        for (auto& piece : splitter_.Flush()) pieces.push_back(std::move(piece));
    }
    for (const auto& piece : pieces) {
        if (piece.isFrame) {
            // The command is heard once its last byte has been on the wire,
            // paced or not: no radio answers a command before the host could
            // have sent it, nor before the host's purge that follows it.
            const auto heard = now + ByteTime() * static_cast<int>(piece.bytes.size());
            Answer(piece.bytes, heard);
        } else if (onAirData) {
            onAirData(piece.bytes);
        }
    }
    SendDue();
}

void PtyRadio::Run(const std::atomic<bool>& stop)
{
    while (!stop.load()) Service(50);
}

void PtyRadio::FreeAbandonedLink()
{
    // Every open of the link by a host, and the release of what it opened
    // (a close, or the end of the process, kill -9 included), is an event:
    // their difference is how many hosts have the link open now.
    if (hostWatch_ >= 0) {
        alignas(inotify_event) char events[4096];
        ssize_t n;
        while ((n = read(hostWatch_, events, sizeof events)) > 0) {
            for (char* at = events; at < events + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                if (e->mask & IN_OPEN) ++hostOpens_;
                if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) --hostOpens_;
                if (e->mask & IN_Q_OVERFLOW) opensKnown_ = false;
                at += sizeof(inotify_event) + e->len;
            }
        }
    }
#ifdef TIOCGEXCL
    // A host that ends without closing its port (killed, crashed) leaves the
    // terminal exclusive: the flag belongs to the terminal, not to the
    // process, and would keep every later program of the user out. Once no
    // host has the link open, the flag goes. Without the count (no inotify,
    // or events lost) the lock tells instead: a host of ours holds its lock
    // while it holds the port, and locks before it sets the flag.
    int exclusive = 0;
    if (ioctl(slave_, TIOCGEXCL, &exclusive) != 0 || !exclusive) return;
    if (hostWatch_ >= 0 && opensKnown_) {
        if (hostOpens_ <= 0) ioctl(slave_, TIOCNXCL);
        return;
    }
    if (flock(slave_, LOCK_EX | LOCK_NB) != 0) return;  // a host has it
    ioctl(slave_, TIOCNXCL);
    flock(slave_, LOCK_UN);
#endif
}

}  // namespace radiosim
