#include "win32serial.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

struct CommPort {
    int fd = -1;
    DWORD baudRate = 9600;
    unsigned bitsPerChar = 10;  // start, 8 data, stop; more with parity or two stops
    LineErrorCounters counters;
    bool gone = false;           // the device has gone away (unplugged, hung up)
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};  // reads never wait, unless told to
    DWORD injectedErrors = 0;    // a test's line error, reported once...
    DWORD injectedAtQueued = 0;  // ...by the first ClearCommError that finds this much queued
    termios found{};             // the line as it was before the port opened, put back on close
    bool foundKnown = false;
    std::string lockFile;        // the UUCP lock this port wrote, removed on close
    // When the last byte handed to the driver is out on the line at its
    // rate, and whether the far side has sent anything since: see Drain.
    std::chrono::steady_clock::time_point lineFreeAt{};
    bool heardSinceWrite = true;
    DWORD inQueueSeen = 0;  // bytes queued as ClearCommError last told, less those read or purged since
};

HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

namespace {

// Every handle given out and not yet closed; a handle that is not here (closed
// twice, never opened, INVALID_HANDLE_VALUE) makes every call fail.
// Ports may be used from several threads, each its own port (a program that
// programs radios side by side): the set is guarded, a port is not.
std::set<CommPort*> g_ports;
std::mutex g_portsMutex;

CommPort* Lookup(HANDLE h)
{
    const std::lock_guard<std::mutex> lock(g_portsMutex);
    return g_ports.count(h) ? h : nullptr;
}

// The errors with which a tty says that its device is no more: a USB adapter
// pulled out, a line hung up, the far side of a pty closed.
bool IsGoneError(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

// A failed call: notes whether it failed because the device is gone.
void NoteFailure(CommPort* port)
{
    if (IsGoneError(errno)) port->gone = true;
}

// A hung-up tty reads as if nothing were queued; poll tells the difference.
bool HungUp(CommPort* port)
{
    pollfd p{port->fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) port->gone = true;
    return port->gone;
}

using Clock = std::chrono::steady_clock;

Clock::duration ByteTime(const CommPort* port)
{
    return std::chrono::microseconds(1000000LL * port->bitsPerChar / std::max<DWORD>(port->baudRate, 1));
}

// The driver took n more bytes: they leave the line one byte time after
// another, behind whatever it still held.
void NoteWritten(CommPort* port, DWORD n)
{
    if (n == 0) return;
    const auto now = Clock::now();
    port->lineFreeAt = std::max(port->lineFreeAt, now) + ByteTime(port) * static_cast<int>(n);
    port->heardSinceWrite = false;
}

// A line that stopped taking bytes sends nothing more of what it holds, and
// what was purged is sent no more: no wait for it makes sense.
void NoteNothingOnItsWay(CommPort* port)
{
    port->lineFreeAt = Clock::now();
}

// How many bytes at most are on their way beyond the driver's queue: a
// USB adapter's own buffer, or the far side of a pty, which has no queue a
// port can see. Their line time bounds the wait for them, so that a pty
// nobody reads holds a close only that long.
constexpr int kBeyondQueueBytes = 512;

// A drain that sees no byte leave for this long has a stalled line (flow
// control held, a device that stopped).
constexpr auto kDrainStall = std::chrono::seconds(1);

// After its last byte, the line is left alone a moment longer, unless the far
// side has answered since (then it has what was sent): a pty has no line, so
// its bytes are at the far end at once, but that program takes them only
// when it next wakes, and takes them at the settings the line has then.
constexpr auto kSettle = std::chrono::milliseconds(50);

// Waits until what the driver was given has left the line: its queue empty,
// then the line time of the last bytes (and, with settle, kSettle more).
// Bounded by the line's rate: the bytes still queued at a byte time each,
// kBeyondQueueBytes more and kSettle; and a queue that stops going down ends
// the wait after kDrainStall. False when bytes stayed queued, or the device
// is gone.
bool Drain(CommPort* port, bool settle)
{
    const auto start = Clock::now();
    const auto byteTime = ByteTime(port);
    int left = 0;
    if (ioctl(port->fd, TIOCOUTQ, &left) != 0) left = 0;
    const auto bound = start + byteTime * (std::max(left, 0) + kBeyondQueueBytes) + kSettle;
    int before = left;
    auto lastProgress = start;
    while (left > 0) {
        if (HungUp(port)) return false;
        const auto now = Clock::now();
        if (left < before) lastProgress = now;
        before = left;
        if (now >= bound || now - lastProgress > kDrainStall) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(2), bound - now));
        if (ioctl(port->fd, TIOCOUTQ, &left) != 0) left = 0;
    }
    if (port->gone) return false;
    auto until = std::min(port->lineFreeAt, Clock::now() + byteTime * kBeyondQueueBytes);
    if (settle && !port->heardSinceWrite && until + kSettle > start) until += kSettle;
    until = std::min(until, bound);
    if (until > Clock::now()) std::this_thread::sleep_until(until);
    return true;
}

struct SpeedEntry {
    DWORD rate;
    speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

bool SpeedForRate(DWORD rate, speed_t* speed)
{
    for (const auto& e : kSpeeds) {
        if (e.rate == rate) {
            *speed = e.speed;
            return true;
        }
    }
    return false;
}

DWORD RateForSpeed(speed_t speed)
{
    for (const auto& e : kSpeeds)
        if (e.speed == speed) return e.rate;
    return 0;
}

bool ReadCounters(int fd, LineErrorCounters* out)
{
    serial_icounter_struct ic{};
    if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
    out->parity = static_cast<std::uint32_t>(ic.parity);
    out->frame = static_cast<std::uint32_t>(ic.frame);
    out->overrun = static_cast<std::uint32_t>(ic.overrun) + static_cast<std::uint32_t>(ic.buf_overrun);
    out->brk = static_cast<std::uint32_t>(ic.brk);
    return true;
}

// Puts the tty into the state of a Windows COM port: no line discipline at all
// (no echo, no CR/LF rewriting, no signal characters), receiver on, modem lines
// ignored, no flow control, reads that never wait.
bool MakeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(HUPCL | CRTSCTS);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// UUCP lock files, as minicom, picocom and the other serial programs write
// them: /var/lock/LCK..ttyUSB0 (a device below /dev by its path there, '/'
// as '_'), holding the owner's PID as ten ASCII digits and a newline.
const char* const kLockDir = "/var/lock";

std::string LockFileOf(const std::string& device)
{
    char real[PATH_MAX];
    std::string path = realpath(device.c_str(), real) ? std::string(real) : device;
    if (path.compare(0, 5, "/dev/") == 0) path = path.substr(5);
    else path = path.substr(path.rfind('/') + 1);
    std::replace(path.begin(), path.end(), '/', '_');
    return std::string(kLockDir) + "/LCK.." + path;
}

// What a lock file says of who holds the port.
struct LockHolder {
    enum class Kind {
        None,     // no lock file
        Ours,     // this program's own
        Running,  // a program that runs: the port is held
        Stale,    // a program that has ended (a crash): it holds nothing
        Unknown,  // a holder that cannot be known: the port is held all the same
    } kind = Kind::None;
    pid_t pid = 0;
    LockProblem problem = LockProblem::None;  // for Unknown
};

LockProblem ProblemOfMode(mode_t mode)
{
    if (S_ISLNK(mode)) return LockProblem::Symlink;
    if (S_ISFIFO(mode)) return LockProblem::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return LockProblem::Device;
    return S_ISREG(mode) ? LockProblem::None : LockProblem::NotAFile;
}

// The PID of a lock's text: ten digits (blanks before them), then a line end
// or a blank and what some programs add (their name, the user's). 0 for
// anything else: garbage, nothing, the binary PIDs of old programs, or a
// number with more behind it ("12abc" is no PID 12).
pid_t PidOfLockText(const char* text, std::size_t n)
{
    std::size_t i = 0;
    while (i < n && text[i] == ' ') ++i;
    long long pid = 0;
    std::size_t digits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        pid = pid * 10 + (text[i] - '0');
        if (pid > INT_MAX) return 0;
    }
    if (digits == 0 || pid <= 0) return 0;
    if (i < n && text[i] != '\n' && text[i] != ' ' && text[i] != '\t') return 0;
    return static_cast<pid_t>(pid);
}

// Reads the lock at lockFile without waiting on it and without following a
// link: the lock directory is open to every user, and what another user
// plants there (a FIFO would hold a plain open for good, a link would lead
// elsewhere) is no lock, but is taken as one of a holder nobody knows.
LockHolder ReadLock(const std::string& lockFile)
{
    using Kind = LockHolder::Kind;
    auto unknown = [](LockProblem why) { return LockHolder{Kind::Unknown, 0, why}; };
    struct stat st {};
    if (lstat(lockFile.c_str(), &st) != 0) return errno == ENOENT ? LockHolder{} : unknown(LockProblem::Unreadable);
    // A device is not even opened: opening one may do something.
    if (ProblemOfMode(st.st_mode) != LockProblem::None) return unknown(ProblemOfMode(st.st_mode));
    const int fd = open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return unknown(errno == ELOOP ? LockProblem::Symlink : LockProblem::Unreadable);
    }
    // What was opened is what was looked at, not a node put there since.
    if (fstat(fd, &st) != 0 || ProblemOfMode(st.st_mode) != LockProblem::None) {
        close(fd);
        return unknown(ProblemOfMode(st.st_mode) != LockProblem::None ? ProblemOfMode(st.st_mode)
                                                                      : LockProblem::Unreadable);
    }
    char text[64];
    ssize_t n;
    do n = read(fd, text, sizeof text);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) return unknown(LockProblem::Unreadable);
    const pid_t pid = PidOfLockText(text, static_cast<std::size_t>(n));
    if (pid == 0) return unknown(LockProblem::NotAPid);
    if (pid == getpid()) return {Kind::Ours, pid, LockProblem::None};
    const bool running = kill(pid, 0) == 0 || errno == EPERM;
    return {running ? Kind::Running : Kind::Stale, pid, LockProblem::None};
}

// The name of a running program, as the kernel keeps it; empty when unknown.
std::string ProgramOf(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The PID that holds an flock on the file open at fd, from /proc/locks; 0
// when none is found.
pid_t FlockHolder(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:7 0 EOF"; a waiter's line has "->".
        char type[16] = {}, pid[16] = {};
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (line.find("->") != std::string::npos) continue;
        if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %15s %x:%x:%lu", type, pid, &major, &minor, &inode) != 5)
            continue;
        if (std::strcmp(type, "FLOCK") != 0 || inode != st.st_ino || major != major(st.st_dev) ||
            minor != minor(st.st_dev))
            continue;
        return static_cast<pid_t>(std::atoi(pid));
    }
    return 0;
}

void RemoveLocksAtExit();

// Writes this program's lock, over a stale one. When the lock directory is
// not there or not writable the port is used all the same: the lock is a
// courtesy to other programs, and flock and TIOCEXCL hold the port anyway.
// False only when another program's lock came up meanwhile (*holder then
// says whose): the port is that program's.
bool WriteLock(const std::string& lockFile, std::string* written, LockHolder* holder)
{
    written->clear();
    *holder = ReadLock(lockFile);
    // Only a regular file whose PID has ended is taken away.
    if (holder->kind == LockHolder::Kind::Stale) unlink(lockFile.c_str());
    const int fd = open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno != EEXIST) return true;
        *holder = ReadLock(lockFile);
        // A stale lock of another user, which this one may not remove, holds
        // nothing all the same.
        return holder->kind != LockHolder::Kind::Running && holder->kind != LockHolder::Kind::Unknown;
    }
    static const bool removedAtExit = std::atexit(RemoveLocksAtExit) == 0;
    (void)removedAtExit;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool ok = n > 0 && write(fd, text, static_cast<std::size_t>(n)) == n;
    if (close(fd) != 0 || !ok) {
        unlink(lockFile.c_str());
        return true;
    }
    *written = lockFile;
    return true;
}

void RemoveLock(const std::string& lockFile)
{
    if (!lockFile.empty() && ReadLock(lockFile).kind == LockHolder::Kind::Ours) unlink(lockFile.c_str());
}

// A program that ends with ports still open leaves no lock behind: a stale
// lock holds nothing, but once its PID is given to another program it would.
void RemoveLocksAtExit()
{
    const std::lock_guard<std::mutex> lock(g_portsMutex);
    for (CommPort* port : g_ports) RemoveLock(port->lockFile);
}

// Another program holds the tty exclusively (TIOCEXCL). Root opens such a
// tty all the same; this says so, so that root does not take it either.
bool ExclusiveElsewhere(int fd)
{
#ifdef TIOCGEXCL
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    (void)fd;
    return false;
#endif
}

// The failure of a port held by the lock's holder: its PID and program when
// it runs, or the lock and why its holder is unknown.
OpenFailureInfo HeldBy(const std::string& device, const std::string& lockFile, const LockHolder& holder)
{
    OpenFailureInfo held{OpenFailure::Held, device, 0, {}};
    if (holder.kind == LockHolder::Kind::Unknown) {
        held.lockFile = lockFile;
        held.lockProblem = holder.problem;
    } else if (holder.pid != 0) {
        held.holderPid = holder.pid;
        held.holderProgram = ProgramOf(holder.pid);
    }
    return held;
}

// Whether another program holds the port: by a UUCP lock file, by flock
// (whose holder /proc/locks names), or exclusively (which root could open
// past); if so *held says what is known of it. The flock this takes
// otherwise stays with fd: the port is then this program's until fd is
// closed.
bool HeldByAnother(int fd, const std::string& device, const std::string& lockFile, OpenFailureInfo* held)
{
    const LockHolder holder = ReadLock(lockFile);
    if (holder.kind == LockHolder::Kind::Running || holder.kind == LockHolder::Kind::Unknown) {
        *held = HeldBy(device, lockFile, holder);
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Held by this very program through another handle, it has no PID
        // to name that would tell the user anything.
        LockHolder byFlock;
        byFlock.pid = FlockHolder(fd);
        if (byFlock.pid == getpid()) byFlock.pid = 0;
        *held = HeldBy(device, lockFile, byFlock);
        return true;
    }
    if (ExclusiveElsewhere(fd)) {
        *held = HeldBy(device, lockFile, {});
        return true;
    }
    return false;
}

void ReleaseFd(int fd, bool exclusive)
{
    // The exclusive flag belongs to the tty, not to this descriptor: a pty's
    // tty lives on while its master is open, so leave it as we found it.
    if (exclusive) ioctl(fd, TIOCNXCL);
    close(fd);
}

// "ttyUSB12" with prefix "ttyUSB" gives 12; -1 when the name does not match.
long DeviceNumber(const std::string& entry, const std::string& prefix)
{
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return -1;
    long n = 0;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        if (entry[i] < '0' || entry[i] > '9' || n > 1000000) return -1;
        n = n * 10 + (entry[i] - '0');
    }
    return n;
}

// An on-board ttyS node exists for every possible UART; only those whose
// driver found a chip report a port type other than 0 (unknown).
bool IsRealUart(const std::string& sysTtyDir, const std::string& entry)
{
    std::ifstream type(sysTtyDir + "/" + entry + "/type");
    int value = 0;
    return static_cast<bool>(type >> value) && value != 0;
}

// The settings that make a line: both speeds, the character size, the
// parity check, odd or even, and the stop bits. PARENB is not among them: a
// pseudo-terminal never keeps it, and a driver that refuses a parity also
// refuses its check.
bool SameLineSettings(const termios& asked, const termios& got)
{
    constexpr tcflag_t cflags = CSIZE | PARODD | CSTOPB;
    return cfgetispeed(&asked) == cfgetispeed(&got) && cfgetospeed(&asked) == cfgetospeed(&got) &&
           (asked.c_cflag & cflags) == (got.c_cflag & cflags) && (asked.c_iflag & INPCK) == (got.c_iflag & INPCK);
}

}  // namespace

std::vector<std::string> SerialDevices(const std::string& devDir, const std::string& sysTtyDir)
{
    std::vector<std::string> entries;
    if (DIR* d = opendir(devDir.c_str())) {
        while (dirent* e = readdir(d)) entries.emplace_back(e->d_name);
        closedir(d);
    }
    std::vector<std::string> result;
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        std::vector<std::pair<long, std::string>> group;
        for (const auto& entry : entries) {
            long n = DeviceNumber(entry, prefix);
            if (n < 0) continue;
            if (std::strcmp(prefix, "ttyS") == 0 && !IsRealUart(sysTtyDir, entry)) continue;
            group.emplace_back(n, entry);
        }
        std::sort(group.begin(), group.end());
        for (const auto& g : group) result.push_back(devDir + "/" + g.second);
    }
    return result;
}

namespace {

// The first line of a sysfs attribute; empty when there is none.
std::string Attribute(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The link in dir (by-id, by-path) that leads to the device; empty when none does.
std::string LinkTo(const std::string& dir, const std::string& device)
{
    std::string found;
    DIR* d = opendir(dir.c_str());
    if (!d) return found;
    char real[PATH_MAX];
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string link = dir + "/" + e->d_name;
        if (realpath(link.c_str(), real) && device == real && (found.empty() || link < found)) found = link;
    }
    closedir(d);
    return found;
}

}  // namespace

PortDetails DescribePort(const std::string& device, const std::string& devDir, const std::string& sysTtyDir)
{
    PortDetails details;
    char real[PATH_MAX];
    const std::string path = realpath(device.c_str(), real) ? std::string(real) : device;
    details.byId = LinkTo(devDir + "/serial/by-id", path);
    details.byPath = LinkTo(devDir + "/serial/by-path", path);
    details.stableName = !details.byId.empty() ? details.byId : !details.byPath.empty() ? details.byPath : path;
    // From the tty up to the USB device that carries it: the first that has
    // a vendor ID.
    std::string dir = sysTtyDir + "/" + path.substr(path.rfind('/') + 1) + "/device";
    if (!realpath(dir.c_str(), real)) return details;
    for (dir = real; dir.size() > 1; dir = dir.substr(0, dir.rfind('/'))) {
        details.vendorId = Attribute(dir + "/idVendor");
        if (details.vendorId.empty()) continue;
        details.productId = Attribute(dir + "/idProduct");
        details.manufacturer = Attribute(dir + "/manufacturer");
        details.product = Attribute(dir + "/product");
        details.serial = Attribute(dir + "/serial");
        break;
    }
    return details;
}

PortDetails DescribePort(const std::string& device)
{
    return DescribePort(device, "/dev", "/sys/class/tty");
}

std::string ResolveComName(const std::string& name, const std::vector<std::string>& devices)
{
    const unsigned n = ComPortNumber(name);
    if (n == 0) return {};
    std::string var = "RADIODEMO_COM" + std::to_string(n);
    if (const char* mapped = std::getenv(var.c_str())) return mapped;
    return n <= devices.size() ? devices[n - 1] : std::string{};
}

std::vector<std::string> SerialDevices()
{
    return SerialDevices("/dev", "/sys/class/tty");
}

std::string ResolveComName(const std::string& name)
{
    return ResolveComName(name, SerialDevices());
}

DWORD CommErrorsFromCounters(const LineErrorCounters& before, const LineErrorCounters& now)
{
    DWORD errors = 0;
    if (now.parity - before.parity != 0) errors |= CE_RXPARITY;
    if (now.frame - before.frame != 0) errors |= CE_FRAME;
    if (now.overrun - before.overrun != 0) errors |= CE_OVERRUN;
    if (now.brk - before.brk != 0) errors |= CE_BREAK;
    return errors;
}

namespace {

thread_local OpenFailureInfo g_lastOpenFailure;  // of the thread's last open

// The name of the group a device belongs to: which group gives a user the
// right to open it differs between systems (dialout, uucp, tty).
std::string GroupOf(const std::string& device)
{
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) return {};
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(4096);
    if (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->gr_name;
}

OpenFailureInfo Failure(OpenFailure kind, const std::string& device, int error = 0)
{
    return {kind, device, error, kind == OpenFailure::NoPermission ? GroupOf(device) : std::string()};
}

HANDLE FailOpen(OpenFailure kind, const std::string& device, int error = 0)
{
    g_lastOpenFailure = Failure(kind, device, error);
    return INVALID_HANDLE_VALUE;
}

OpenFailure FailureOfErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return OpenFailure::Absent;
    case EACCES:
    case EPERM: return OpenFailure::NoPermission;
    case EBUSY: return OpenFailure::Held;
    case ENOTTY: return OpenFailure::NotSerial;
    default: return OpenFailure::Other;
    }
}

}  // namespace

OpenFailureInfo LastOpenFailure()
{
    return g_lastOpenFailure;
}

std::string SystemErrorText(int error)
{
    return std::strerror(error);
}

HANDLE OpenCommPort(const std::string& name)
{
    // A port of this layer opens with reads that never wait.
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

OpenFailureInfo PortAvailability(const std::string& name)
{
    const std::string path = name.empty() || name[0] == '/' ? name : ResolveComName(name);
    if (path.empty()) return Failure(OpenFailure::Absent, {});
    // Opened without a setting and closed again: whoever uses the port
    // finds it as it was.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return Failure(FailureOfErrno(error), path, error);
    }
    OpenFailureInfo info = Failure(OpenFailure::None, path);
    if (!isatty(fd)) info = Failure(OpenFailure::NotSerial, path);
    else HeldByAnother(fd, path, LockFileOf(path), &info);
    close(fd);  // and with it the test's flock
    return info;
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, void* /*security*/,
                   DWORD creation, DWORD flags, HANDLE /*templateFile*/)
{
    if (name == nullptr || access == 0 || shareMode != 0 || creation != OPEN_EXISTING || flags != 0)
        return FailOpen(OpenFailure::Other, {}, EINVAL);
    // "COMn" as the program names ports; a path names a device as it is.
    const std::string path = name[0] == '/' ? std::string(name) : ResolveComName(name);
    if (path.empty()) return FailOpen(OpenFailure::Absent, {});

    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return FailOpen(FailureOfErrno(error), path, error);
    }
    if (!isatty(fd)) {
        close(fd);
        return FailOpen(OpenFailure::NotSerial, path);
    }
    // No sharing: a port that another program holds does not open, and is
    // left as it is. This one holds it by all three ways: flock against
    // every user, TIOCEXCL against programs that do not lock, the lock file
    // for those that look only at that.
    const std::string lockFile = LockFileOf(path);
    OpenFailureInfo held;
    if (HeldByAnother(fd, path, lockFile, &held)) {
        close(fd);
        g_lastOpenFailure = held;
        return INVALID_HANDLE_VALUE;
    }
    std::string written;
    LockHolder holder;
    if (!WriteLock(lockFile, &written, &holder)) {
        close(fd);
        g_lastOpenFailure = HeldBy(path, lockFile, holder);
        return INVALID_HANDLE_VALUE;
    }
    termios found{};
    const bool foundKnown = tcgetattr(fd, &found) == 0;
    if (ioctl(fd, TIOCEXCL) != 0 || !MakeRaw(fd)) {
        const int error = errno;
        if (foundKnown) tcsetattr(fd, TCSANOW, &found);
        RemoveLock(written);
        ReleaseFd(fd, true);
        return FailOpen(FailureOfErrno(error), path, error);
    }
    g_lastOpenFailure = {};

    auto* port = new CommPort;
    port->fd = fd;
    port->found = found;
    port->foundKnown = foundKnown;
    port->lockFile = written;
    termios t{};
    if (tcgetattr(fd, &t) == 0 && RateForSpeed(cfgetospeed(&t)) != 0)
        port->baudRate = RateForSpeed(cfgetospeed(&t));
    ReadCounters(fd, &port->counters);
    {
        const std::lock_guard<std::mutex> lock(g_portsMutex);
        g_ports.insert(port);
    }
    return port;
}

BOOL CloseHandle(HANDLE h)
{
    {
        const std::lock_guard<std::mutex> lock(g_portsMutex);
        if (g_ports.erase(h) == 0) return FALSE;
    }
    // What was written goes out at the settings it was written at before the
    // port is given back at others. Only what a stalled line still holds
    // after its time (see Drain) is dropped, so that closing cannot hang.
    if (!Drain(h, true)) tcflush(h->fd, TCOFLUSH);
    // The port is given back as it was found: the line settings another
    // program (or the console) set stay theirs.
    if (h->foundKnown) tcsetattr(h->fd, TCSANOW, &h->found);
    // The lock goes while the port is still held: once the device is
    // released, a new pty may come up under the same name at once, and its
    // program must not find this program's lock on it.
    RemoveLock(h->lockFile);
    ReleaseFd(h->fd, true);
    delete h;
    return TRUE;
}

BOOL CloseCommPort(HANDLE h)
{
    return CloseHandle(h);  // the port's locks go with it
}

BOOL GetCommState(HANDLE h, DCB* dcb)
{
    CommPort* port = Lookup(h);
    termios t{};
    if (port == nullptr || dcb == nullptr || tcgetattr(port->fd, &t) != 0) return FALSE;
    dcb->BaudRate = RateForSpeed(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: dcb->ByteSize = 5; break;
    case CS6: dcb->ByteSize = 6; break;
    case CS7: dcb->ByteSize = 7; break;
    default: dcb->ByteSize = 8; break;
    }
    if (t.c_cflag & PARENB)
        dcb->Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    else
        dcb->Parity = NOPARITY;
    dcb->fParity = (t.c_iflag & INPCK) ? 1 : 0;
    dcb->StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    return TRUE;
}

BOOL SetCommState(HANDLE h, DCB* dcb)
{
    CommPort* port = Lookup(h);
    termios t{};
    if (port == nullptr || dcb == nullptr || tcgetattr(port->fd, &t) != 0) return FALSE;

    speed_t speed;
    if (!SpeedForRate(dcb->BaudRate, &speed)) return FALSE;
    tcflag_t size;
    switch (dcb->ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return FALSE;
    }
    if (dcb->Parity > EVENPARITY) return FALSE;  // mark and space are not offered
    if (dcb->StopBits != ONESTOPBIT && dcb->StopBits != TWOSTOPBITS) return FALSE;

    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    t.c_cflag = (t.c_cflag & ~CSIZE) | size;
    t.c_cflag &= ~(PARENB | PARODD | CSTOPB);
    t.c_iflag &= ~INPCK;
    if (dcb->Parity != NOPARITY) {
        t.c_cflag |= PARENB;
        if (dcb->Parity == ODDPARITY) t.c_cflag |= PARODD;
        if (dcb->fParity) t.c_iflag |= INPCK;
    }
    if (dcb->StopBits == TWOSTOPBITS) t.c_cflag |= CSTOPB;
    // tcsetattr answers for the whole record, and some drivers refuse one
    // that asks for what they already have (a pty drops PARENB, so asking for
    // the same parity again fails). What counts is the state the line ends up
    // in: the settings asked for are there, or they are not.
    tcsetattr(port->fd, TCSANOW, &t);
    termios now{};
    if (tcgetattr(port->fd, &now) != 0 || !SameLineSettings(t, now)) return FALSE;

    port->baudRate = dcb->BaudRate;
    port->bitsPerChar = 2u + dcb->ByteSize + (dcb->Parity != NOPARITY ? 1u : 0u) +
                        (dcb->StopBits == TWOSTOPBITS ? 1u : 0u);
    return TRUE;
}

BOOL PurgeComm(HANDLE h, DWORD flags)
{
    CommPort* port = Lookup(h);
    if (port == nullptr) return FALSE;
    bool ok = true;
    if (flags & (PURGE_RXCLEAR | PURGE_RXABORT)) {
        ok = tcflush(port->fd, TCIFLUSH) == 0 && ok;
        port->inQueueSeen = 0;
    }
    if (flags & (PURGE_TXCLEAR | PURGE_TXABORT)) {
        ok = tcflush(port->fd, TCOFLUSH) == 0 && ok;
        NoteNothingOnItsWay(port);  // what was dropped has no line time left to wait for
    }
    return ok ? TRUE : FALSE;
}

BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat)
{
    if (errors) *errors = 0;
    if (stat) *stat = COMSTAT{};
    CommPort* port = Lookup(h);
    if (port == nullptr) return FALSE;

    LineErrorCounters now;
    if (ReadCounters(port->fd, &now)) {
        if (errors) *errors = CommErrorsFromCounters(port->counters, now);
        port->counters = now;
    }
    int inQueue = 0;
    int outQueue = 0;
    // A port that has gone away (an adapter pulled out) fails here and shows
    // nothing queued; CommDeviceGone then tells it from a passing failure.
    if (ioctl(port->fd, TIOCINQ, &inQueue) != 0) {
        NoteFailure(port);
        return FALSE;
    }
    if (inQueue == 0 && HungUp(port)) return FALSE;
    if (ioctl(port->fd, TIOCOUTQ, &outQueue) != 0) outQueue = 0;
    port->inQueueSeen = inQueue > 0 ? static_cast<DWORD>(inQueue) : 0;
    if (stat) {
        stat->cbInQue = inQueue > 0 ? static_cast<DWORD>(inQueue) : 0;
        stat->cbOutQue = outQueue > 0 ? static_cast<DWORD>(outQueue) : 0;
    }
    if (port->injectedErrors != 0 && inQueue >= 0 && static_cast<DWORD>(inQueue) >= port->injectedAtQueued) {
        if (errors) *errors |= port->injectedErrors;
        port->injectedErrors = 0;
    }
    return TRUE;
}

BOOL InjectCommErrors(HANDLE h, DWORD errors, DWORD whenQueued)
{
    CommPort* port = Lookup(h);
    if (port == nullptr) return FALSE;
    port->injectedErrors = errors;
    port->injectedAtQueued = whenQueued;
    return TRUE;
}

namespace {

// Takes what is queued, up to toRead bytes, without waiting. False when the
// device is gone or the read failed.
bool ReadQueuedBytes(CommPort* port, unsigned char* out, DWORD toRead, DWORD* got)
{
    while (*got < toRead) {
        const ssize_t n = ::read(port->fd, out + *got, toRead - *got);
        if (n > 0) {
            *got += static_cast<DWORD>(n);
            port->heardSinceWrite = true;
            port->inQueueSeen -= std::min(port->inQueueSeen, static_cast<DWORD>(n));
        } else if (n == 0) {
            // A raw tty with VMIN=VTIME=0 answers 0 when nothing is queued,
            // and so does a hung-up one.
            return !HungUp(port);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            return true;
        } else {
            NoteFailure(port);
            return false;
        }
    }
    return true;
}

}  // namespace

BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* timeouts)
{
    CommPort* port = Lookup(h);
    if (port == nullptr || timeouts == nullptr) return FALSE;
    port->timeouts = *timeouts;
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts)
{
    CommPort* port = Lookup(h);
    if (port == nullptr || timeouts == nullptr) return FALSE;
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, void* /*overlapped*/)
{
    if (read) *read = 0;
    CommPort* port = Lookup(h);
    if (port == nullptr || (buffer == nullptr && toRead > 0)) return FALSE;
    auto* out = static_cast<unsigned char*>(buffer);
    DWORD got = 0;
    const COMMTIMEOUTS& t = port->timeouts;
    bool ok = ReadQueuedBytes(port, out, toRead, &got);

    // MAXDWORD, 0, 0: what is queued, at once. MAXDWORD, MAXDWORD, C: what is
    // queued, or else the first bytes to come within C ms. Otherwise: until
    // toRead bytes are in, within multiplier x toRead + constant ms in all
    // (no limit when both are 0) and, once bytes came, within the interval
    // between two of them (no limit when 0).
    const bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                           t.ReadTotalTimeoutConstant == 0;
    const bool firstBytes = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD;
    if (ok && !immediate && got < toRead && !(firstBytes && got > 0)) {
        using Clock = std::chrono::steady_clock;
        const std::uint64_t total = firstBytes ? t.ReadTotalTimeoutConstant
                                               : std::uint64_t{t.ReadTotalTimeoutMultiplier} * toRead +
                                                     t.ReadTotalTimeoutConstant;
        const bool bounded = firstBytes || total > 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(total);
        const bool interval = !firstBytes && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
        while (ok && got < toRead) {
            // Waited to the microsecond: a deadline of a few milliseconds
            // is not to be rounded up to the next one.
            std::int64_t waitUs = -1;
            if (bounded) {
                waitUs = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
                if (waitUs <= 0) break;
            }
            if (interval && got > 0) {
                const std::int64_t gapUs = std::int64_t{t.ReadIntervalTimeout} * 1000;
                waitUs = waitUs < 0 ? gapUs : std::min(waitUs, gapUs);
            }
            timespec ts{static_cast<time_t>(waitUs / 1000000), static_cast<long>(waitUs % 1000000) * 1000};
            pollfd p{port->fd, POLLIN, 0};
            const int r = ppoll(&p, 1, waitUs < 0 ? nullptr : &ts, nullptr);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) break;
            if (r == 0) {
                if (interval && got > 0) break;  // the bytes stopped coming
                continue;                        // the deadline is looked at above
            }
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                port->gone = true;
                ok = false;
                break;
            }
            const DWORD before = got;
            ok = ReadQueuedBytes(port, out, toRead, &got);
            if (firstBytes && got > before) break;
        }
    }
    if (read) *read = got;
    return ok ? TRUE : FALSE;
}

BOOL FlushFileBuffers(HANDLE h)
{
    CommPort* port = Lookup(h);
    if (port == nullptr) return FALSE;
    // Until the driver has sent all it holds and its last bytes have had
    // their time on the line, or it has sent nothing for a second.
    return Drain(port, false) ? TRUE : FALSE;
}

BOOL WaitCommInput(HANDLE h, DWORD timeoutUs)
{
    CommPort* port = Lookup(h);
    if (port == nullptr) return FALSE;
    const auto deadline = Clock::now() + std::chrono::microseconds(timeoutUs);
    for (;;) {
        int queued = 0;
        if (ioctl(port->fd, TIOCINQ, &queued) != 0) {
            NoteFailure(port);
            return FALSE;
        }
        if (queued > 0 && static_cast<DWORD>(queued) > port->inQueueSeen) return TRUE;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return TRUE;
        if (queued > 0) {
            // poll would answer at once for what is queued already: the
            // rest of a reply is looked for a byte time later, or a quarter
            // of a millisecond at the slower rates, so that a reply is taken
            // soon after its last byte whatever the rate.
            const Clock::duration step = std::min<Clock::duration>(ByteTime(port), std::chrono::microseconds(250));
            std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::microseconds(left), step));
            continue;
        }
        timespec ts{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        pollfd p{port->fd, POLLIN, 0};
        const int r = ppoll(&p, 1, &ts, nullptr);
        if (r < 0 && errno != EINTR) return FALSE;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            port->gone = true;
            return FALSE;
        }
    }
}

BOOL DrainComm(HANDLE h)
{
    CommPort* port = Lookup(h);
    return port != nullptr && Drain(port, true) ? TRUE : FALSE;
}

BOOL CommDeviceGone(HANDLE h)
{
    CommPort* port = Lookup(h);
    return port != nullptr && port->gone ? TRUE : FALSE;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, void* /*overlapped*/)
{
    if (written) *written = 0;
    CommPort* port = Lookup(h);
    if (port == nullptr || (buffer == nullptr && toWrite > 0)) return FALSE;

    // A device that takes nothing for a second will not take the rest: the
    // write gives up then, and never waits longer without progress.
    constexpr auto kStall = std::chrono::seconds(1);
    auto deadline = std::chrono::steady_clock::now() + kStall;

    const auto* in = static_cast<const unsigned char*>(buffer);
    DWORD done = 0;
    bool ok = true;
    while (done < toWrite) {
        const ssize_t n = ::write(port->fd, in + done, toWrite - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            deadline = std::chrono::steady_clock::now() + kStall;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            NoteFailure(port);
            ok = false;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ok = false;
            break;
        }
        pollfd p{port->fd, POLLOUT, 0};
        const int r = poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) port->gone = true;
            ok = false;
            break;
        }
    }
    NoteWritten(port, done);
    if (!ok) NoteNothingOnItsWay(port);
    if (written) *written = done;
    return ok ? TRUE : FALSE;
}

BOOL WriteCommAvailable(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written)
{
    if (written) *written = 0;
    CommPort* port = Lookup(h);
    if (port == nullptr || (buffer == nullptr && toWrite > 0)) return FALSE;
    const auto* in = static_cast<const unsigned char*>(buffer);
    DWORD done = 0;
    while (done < toWrite) {
        const ssize_t n = ::write(port->fd, in + done, toWrite - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN) {
            NoteFailure(port);
            if (written) *written = done;
            return FALSE;
        } else {
            break;  // the driver holds all it will for now
        }
    }
    NoteWritten(port, done);
    if (written) *written = done;
    // A hung-up line takes nothing and says so only through poll.
    return done == 0 && toWrite > 0 && HungUp(port) ? FALSE : TRUE;
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
