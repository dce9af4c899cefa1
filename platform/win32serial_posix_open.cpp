// Opening a port and giving it back: the handles given out, the reasons an
// open fails, and the tty handed back with the settings it had.
#include "win32serial_posix.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

namespace posixport {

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

}  // namespace posixport

using namespace posixport;

namespace {

void ReleaseFd(int fd, bool exclusive)
{
    // The exclusive flag belongs to the tty, not to this descriptor: a pty's
    // tty lives on while its master is open, so leave it as we found it.
    if (exclusive) ioctl(fd, TIOCNXCL);
    close(fd);
}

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

// What an open that failed for reason found: the system's words for its
// error, and for a device this user may not open, the device's group.
PortResult Failure(PortFault reason, const std::string& device, int error = 0)
{
    PortResult r;
    r.reason = reason;
    r.device = device;
    r.osError = error;
    if (error != 0) r.osText = std::strerror(error);
    if (reason == PortFault::NoPermission) r.group = GroupOf(device);
    return r;
}

HANDLE FailOpen(PortResult* result, PortResult failure)
{
    if (result) *result = std::move(failure);
    return INVALID_HANDLE_VALUE;
}

PortFault FaultOfErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return PortFault::Absent;
    case EACCES:
    case EPERM: return PortFault::NoPermission;
    case EBUSY: return PortFault::Held;
    case ENOTTY: return PortFault::NotSerial;
    default: return PortFault::Other;
    }
}

// The open of CreateFileA and OpenCommPort: *result (when given) says why it
// failed.
HANDLE OpenTty(const char* name, PortResult* result)
{
    // "COMn" as the program names ports; a path names a device as it is.
    const std::string path = name[0] == '/' ? std::string(name) : ResolveComName(name);
    if (path.empty()) return FailOpen(result, Failure(PortFault::Absent, {}));

    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return FailOpen(result, Failure(FaultOfErrno(error), path, error));
    }
    if (!isatty(fd)) {
        close(fd);
        return FailOpen(result, Failure(PortFault::NotSerial, path));
    }
    // No sharing: a port that another program holds does not open, and is
    // left as it is. This one holds it by all three ways: flock against
    // every user, TIOCEXCL against programs that do not lock, the lock file
    // for those that look only at that.
    const std::string lockFile = LockFileOf(path);
    PortResult held;
    if (HeldByAnother(fd, path, lockFile, &held)) {
        close(fd);
        return FailOpen(result, std::move(held));
    }
    std::string written;
    LockHolder holder;
    if (!WriteLock(lockFile, &written, &holder)) {
        close(fd);
        return FailOpen(result, HeldBy(path, lockFile, holder));
    }
    termios found{};
    const bool foundKnown = tcgetattr(fd, &found) == 0;
    if (ioctl(fd, TIOCEXCL) != 0 || !MakeRaw(fd)) {
        const int error = errno;
        if (foundKnown) tcsetattr(fd, TCSANOW, &found);
        RemoveLock(written);
        ReleaseFd(fd, true);
        return FailOpen(result, Failure(FaultOfErrno(error), path, error));
    }
    if (result) *result = Failure(PortFault::None, path);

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

}  // namespace

HANDLE OpenCommPort(const std::string& name, PortResult* result)
{
    // A port of this layer opens with reads that never wait.
    const HANDLE h = OpenTty(name.c_str(), result);
    if (result) result->port = name;
    return h;
}

PortResult PortAvailability(const std::string& name)
{
    const std::string path = name.empty() || name[0] == '/' ? name : ResolveComName(name);
    PortResult info = Failure(PortFault::Absent, {});
    if (!path.empty()) {
        // Opened without a setting and closed again: whoever uses the port
        // finds it as it was.
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            info = Failure(FaultOfErrno(error), path, error);
        } else {
            info = Failure(isatty(fd) ? PortFault::None : PortFault::NotSerial, path);
            if (info.ok()) HeldByAnother(fd, path, LockFileOf(path), &info);
            close(fd);  // and with it the test's flock
        }
    }
    info.port = name;
    return info;
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, void* /*security*/,
                   DWORD creation, DWORD flags, HANDLE /*templateFile*/)
{
    // Only what a COM port is opened with. Why an open failed is told by
    // OpenCommPort, which a program opens its ports with.
    if (name == nullptr || access == 0 || shareMode != 0 || creation != OPEN_EXISTING || flags != 0)
        return INVALID_HANDLE_VALUE;
    return OpenTty(name, nullptr);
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
