/*
 * Words a PortResult in English for the user. PortResultText answers an open port with an empty
 * string and a failed scan with a line for each scanned port; otherwise it sets the port's name
 * before ReasonText, which leaves a held port to HeldText. HeldText also serves callers that want
 * the holder alone.
 */
#include "PortTexts.h"

namespace {

const char* LockProblemText(LockProblem problem)
{
    switch (problem) {
    case LockProblem::None: break;
    case LockProblem::NotAPid: return "it holds no PID";
    case LockProblem::Unreadable: return "it cannot be read";
    case LockProblem::Symlink: return "a symbolic link, not a lock file";
    case LockProblem::Fifo: return "a FIFO, not a lock file";
    case LockProblem::Device: return "a device, not a lock file";
    case LockProblem::NotAFile: return "not a regular file";
    }
    // Never null, since HeldText appends the result to a std::string.
    return "";
}

// What stops the port, after "COMn: ".
std::string ReasonText(const PortResult& r)
{
    switch (r.reason) {
    // PortResultText answers these two itself before it calls here.
    case PortFault::None:
    case PortFault::NoFreePort: break;
    case PortFault::Absent: return "no such device";
    case PortFault::NoPermission:
        // Joining the device's group helps only where that group is there
        // for serial devices; a device of another group may be closed to
        // users on purpose (a console).
        if (r.group == "dialout")
            return "permission denied; join the dialout group (sudo usermod -aG dialout $USER) and log in again";
        if (!r.group.empty()) return "permission denied (the device belongs to the group " + r.group + ")";
        return "permission denied";
    case PortFault::Held: return HeldText(r);
    case PortFault::NotSerial: return "not a serial device";
    // With no system text the number stands in: osError 5 gives "system error 5".
    case PortFault::Other: return r.osText.empty() ? "system error " + std::to_string(r.osError) : r.osText;
    }
    return {};
}

}  // namespace

std::string HeldText(const PortResult& r)
{
    // Comes before the PID test: a lock problem is told even where holderPid is 0.
    if (r.lockProblem != LockProblem::None)
        return "locked by " + r.lockFile + ", holder unknown (" + LockProblemText(r.lockProblem) + ")";
    if (r.holderPid == 0) return "held by another program";
    return "held by another program (PID " + std::to_string(r.holderPid) +
           (r.holderProgram.empty() ? "" : ", " + r.holderProgram) + ")";
}

std::string PortResultText(const PortResult& r)
{
    if (r.reason == PortFault::None) return {};
    if (r.reason == PortFault::NoFreePort) {
        if (r.scanned.empty()) return "No serial device is present as COM1 to COM8";
        std::string lines;
        // Calls itself for each port; the newline goes between entries, so none trails.
        for (const PortResult& port : r.scanned) lines += (lines.empty() ? "" : "\n") + PortResultText(port);
        return lines;
    }
    return r.portAndDevice() + ": " + ReasonText(r);
}
