// Who holds a port: the UUCP lock files that serial programs write, the
// flock that /proc/locks names the holder of, and the exclusive mode of a
// tty; and this program's own lock, written when it opens a port and taken
// away when it gives it back.
#include "win32serial_posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace posixport {

namespace {

// UUCP lock files, as minicom, picocom and the other serial programs write
// them: /var/lock/LCK..ttyUSB0 (a device below /dev by its path there, '/'
// as '_'), holding the owner's PID as ten ASCII digits and a newline.
const char* const kLockDir = "/var/lock";

}  // namespace

std::string LockFileOf(const std::string& device)
{
    char real[PATH_MAX];
    std::string path = realpath(device.c_str(), real) ? std::string(real) : device;
    if (path.compare(0, 5, "/dev/") == 0) path = path.substr(5);
    else path = path.substr(path.rfind('/') + 1);
    std::replace(path.begin(), path.end(), '/', '_');
    return std::string(kLockDir) + "/LCK.." + path;
}

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

// The failure of a port held by the lock's holder: its PID and program when
// it runs, or the lock and why its holder is unknown.
PortResult HeldBy(const std::string& device, const std::string& lockFile, const LockHolder& holder)
{
    PortResult held;
    held.reason = PortFault::Held;
    held.device = device;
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
bool HeldByAnother(int fd, const std::string& device, const std::string& lockFile, PortResult* held)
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

}  // namespace posixport
