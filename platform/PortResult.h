// What became of asking for a port, the one way the core tells it: a reason,
// the system's own error where the system gave one, and the facts that a
// text for a person needs (which port, which device, who holds it). The
// words are the program's: the window says it in its language, radioctl in
// English. Nothing here is meant to be shown as it is.
#pragma once

#include <string>
#include <vector>

enum class PortFault {
    None,          // it opened, or it is free
    Absent,        // no device behind the name
    NoPermission,  // the device is there, but this user may not open it
    Held,          // another program has it open
    NotSerial,     // the name leads to something that is no serial device
    NoFreePort,    // the scan of COM1 to COM8 found none that opens (see scanned)
    Other,         // the system refused for another reason (see osError)
};

// Why the holder of a UUCP lock file is not known: what is at the lock's
// path is no lock another program could have written (the lock directory
// is open to every user), or says no PID.
enum class LockProblem {
    None,
    NotAPid,     // a regular file, but its text is no PID (garbage, empty, binary)
    Unreadable,  // it cannot be read
    Symlink,     // a symbolic link
    Fifo,        // a FIFO
    Device,      // a device node
    NotAFile,    // something else that is no regular file (a socket, a folder)
};

struct PortResult {
    PortFault reason = PortFault::None;
    // The system's error number (errno; GetLastError on Windows) where the
    // failure came with one, and the system's own words for it, which a
    // text for Other passes on.
    int osError = 0;
    std::string osText{};
    std::string port{};    // the name asked for: "COM2", or a device path
    std::string device{};  // what the name reached, when it reached one
    std::string group{};   // for NoPermission: the group the device belongs to, when known
    // For Held: the holder's PID and program, where known; or, for a lock
    // file whose holder is not known, that file and why.
    int holderPid = 0;
    std::string holderProgram{};
    std::string lockFile{};
    LockProblem lockProblem = LockProblem::None;
    // For NoFreePort: each port of the scan that is there but did not open,
    // in the scan's order (empty: none is there).
    std::vector<PortResult> scanned{};

    bool ok() const { return reason == PortFault::None; }
    // The port as a line about it names it, in either language: "COM2
    // (/dev/ttyUSB0)", the device in brackets where the name does not say it.
    std::string portAndDevice() const { return device.empty() || device == port ? port : port + " (" + device + ")"; }
};
