/*
 * Turns a port result into text for the user. PortResultText picks the form: nothing for success,
 * the port's name with a reason for a single fault, or, for a scan, one line per port, made by
 * calling itself. The reason comes from a switch on the fault, with helpers for permissions and
 * held ports, and the language is looked up anew on each call.
 */
#include "PortTexts.h"

#include "app/vcl/texts.h"

namespace {

struct Words {
    const char* english;
    const char* chinese;
};

std::string Say(const Words& w)
{
    return LangText(w.english, w.chinese);
}

// Why the holder of a lock file is not known, by LockProblem.
const Words kLockProblems[] = {
    {"", ""},
    {"it holds no PID", "其中没有PID"},
    {"it cannot be read", "无法读取"},
    {"a symbolic link, not a lock file", "是符号链接,不是锁文件"},
    {"a FIFO, not a lock file", "是FIFO,不是锁文件"},
    {"a device, not a lock file", "是设备,不是锁文件"},
    {"not a regular file", "不是普通文件"},
};

std::string HeldWords(const PortResult& r)
{
    const bool english = LangEnglish == 1;
    if (r.lockProblem != LockProblem::None) {
        // The enum's value is the index, so the table must keep the order of LockProblem; its
        // empty first entry stands for None, which the test above keeps out.
        const std::string why = Say(kLockProblems[static_cast<int>(r.lockProblem)]);
        return english ? "locked by " + r.lockFile + ", holder unknown (" + why + ")"
                       : "被" + r.lockFile + "锁定,占用者不明(" + why + ")";
    }
    const std::string held = LangText("held by another program", "已被其他程序占用");
    // A PID of 0 means the holder is unknown. With PID 812 and program "term" the English text
    // becomes "held by another program (PID 812, term)"; without a program name the PID stands
    // alone.
    if (r.holderPid == 0) return held;
    std::string who = "PID " + std::to_string(r.holderPid);
    if (!r.holderProgram.empty()) who += LangText(", ", ",") + r.holderProgram;
    return english ? held + " (" + who + ")" : held + "(" + who + ")";
}

std::string PermissionWords(const std::string& group)
{
    // Joining the device's group helps only where that group is there for
    // serial devices; a device of another group may be closed to users on
    // purpose (a console).
    if (group == "dialout")
        return LangText("permission denied; join the dialout group (sudo usermod -aG dialout $USER) and log in again",
                        "没有权限;请加入dialout组(sudo usermod -aG dialout $USER)后重新登录");
    if (group.empty()) return LangText("permission denied", "没有权限");
    return LangEnglish == 1 ? "permission denied (the device belongs to the group " + group + ")"
                            : "没有权限(该设备属于" + group + "组)";
}

std::string ReasonWords(const PortResult& r)
{
    switch (r.reason) {
    case PortFault::None:
    // PortResultText handles NoFreePort itself, so neither case has a reason to give; both leave
    // the switch for the empty text below.
    case PortFault::NoFreePort: break;
    case PortFault::Absent: return LangText("no such device", "设备不存在");
    case PortFault::NoPermission: return PermissionWords(r.group);
    case PortFault::Held: return HeldWords(r);
    case PortFault::NotSerial: return LangText("not a serial device", "不是串口设备");
    // The system's own words, in the system's language.
    case PortFault::Other: return r.osText.empty() ? "system error " + std::to_string(r.osError) : r.osText;
    }
    return {};
}

}  // namespace

std::string PortResultText(const PortResult& r)
{
    if (r.ok()) return {};
    if (r.reason != PortFault::NoFreePort) return r.portAndDevice() + ": " + ReasonWords(r);
    if (r.scanned.empty()) return LangText("No serial device is present as COM1 to COM8", "COM1至COM8都没有串口设备");
    std::string lines;
    // The break goes before each line except the first, so the text has no trailing newline.
    for (const PortResult& port : r.scanned) lines += (lines.empty() ? "" : "\n") + PortResultText(port);
    return lines;
}
