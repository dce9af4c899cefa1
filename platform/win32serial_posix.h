// What the files of the serial layer on Linux share: the port behind a
// handle, the handles given out, and the few helpers more than one of them
// needs. win32serial_posix_open.cpp opens a port and gives it back, with the
// UUCP locks and the holders of win32serial_posix_locks.cpp;
// win32serial_posix_settings.cpp turns a DCB into termios and back;
// win32serial_posix_io.cpp reads, writes, purges, drains and waits;
// win32serial_posix_names.cpp finds the devices and what COMn reaches.
// Only those files include this one, and only they include <termios.h>.
#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include <sys/types.h>
#include <termios.h>

#include "win32serial.h"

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

namespace posixport {

using Clock = std::chrono::steady_clock;

// The handles given out and not yet closed (win32serial_posix_open.cpp).
extern std::set<CommPort*> g_ports;
extern std::mutex g_portsMutex;

// The port of a handle given out; nullptr for any other.
CommPort* Lookup(HANDLE h);

// Waits until what the driver was given has left the line (see
// win32serial_posix_io.cpp); false when bytes stayed queued, or the device
// is gone.
bool Drain(CommPort* port, bool settle);
// The driver's line error counters; false where it keeps none.
bool ReadCounters(int fd, LineErrorCounters* out);

// The rate in bit/s of a termios speed; 0 for one the layer does not offer.
DWORD RateForSpeed(speed_t speed);
// Puts the tty into the state of a Windows COM port.
bool MakeRaw(int fd);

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
// The UUCP lock file of a device: /var/lock/LCK..ttyUSB0.
std::string LockFileOf(const std::string& device);
// Writes this program's lock; false when another program's came up
// meanwhile (*holder then says whose).
bool WriteLock(const std::string& lockFile, std::string* written, LockHolder* holder);
// Takes away a lock of this program's; any other is left.
void RemoveLock(const std::string& lockFile);
// The result of a port held by the lock's holder.
PortResult HeldBy(const std::string& device, const std::string& lockFile, const LockHolder& holder);
// Whether another program holds the port; if so *held says what is known of
// it. Otherwise the flock this takes stays with fd.
bool HeldByAnother(int fd, const std::string& device, const std::string& lockFile, PortResult* held);

}  // namespace posixport
