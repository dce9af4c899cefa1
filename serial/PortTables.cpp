#include "PortTables.h"

#include <algorithm>
#include <cstring>

namespace {

struct BaudEntry {
    DWORD rate;
    const char* text;
};

// Entry 8 lies beyond the combo box and repeats the fastest rate.
constexpr BaudEntry kBauds[] = {
    {1200, "1200"},   {2400, "2400"},   {4800, "4800"},     {9600, "9600"},   {19200, "19200"},
    {38400, "38400"}, {57600, "57600"}, {115200, "115200"}, {115200, "115200"},
};
constexpr BaudEntry kDefaultBaud = {9600, "9600"};

const BaudEntry& BaudEntryFor(BYTE idx)
{
    return idx < sizeof kBauds / sizeof kBauds[0] ? kBauds[idx] : kDefaultBaud;
}

}  // namespace

DWORD BaudRateForIdx(BYTE baudIdx)
{
    return BaudEntryFor(baudIdx).rate;
}

int BaudIdxForRate(long rate)
{
    for (int i = 0; i < BaudTableSize; ++i)
        if (static_cast<long>(BaudRateForIdx(static_cast<BYTE>(i))) == rate) return i;
    return -1;
}

const char* BaudTextForIdx(BYTE baudIdx)
{
    return BaudEntryFor(baudIdx).text;
}

BYTE WaitFactorForIdx(BYTE baudIdx)
{
    return baudIdx < 4 ? static_cast<BYTE>(8 - baudIdx) : 4;
}

BYTE ProbeWaitFactorForIdx(BYTE baudIdx)
{
    return baudIdx < 4 ? static_cast<BYTE>(7 - baudIdx) : 3;
}

ParitySetting ParityForIdx(BYTE parityIdx)
{
    switch (parityIdx) {
    case 1: return {ODDPARITY, 1, 'O'};
    case 2: return {EVENPARITY, 1, 'E'};
    default: return {NOPARITY, 0, 'N'};
    }
}

std::string PortSettingsText(BYTE baudIdx, BYTE parityIdx)
{
    return std::string(BaudTextForIdx(baudIdx)) + "-" + ParityForIdx(parityIdx).letter + "-1";
}

int BitsPerByte(BYTE parityIdx)
{
    return ParityForIdx(parityIdx).parity == NOPARITY ? 10 : 11;
}

std::chrono::microseconds WireTime(DWORD n, BYTE baudIdx, BYTE parityIdx)
{
    return std::chrono::microseconds(static_cast<long long>(n) * BitsPerByte(parityIdx) * 1000000LL /
                                     BaudRateForIdx(baudIdx));
}

std::chrono::microseconds QuietBeforeFrame(BYTE baudIdx, BYTE parityIdx)
{
    const std::chrono::microseconds byteAndAHalf(BitsPerByte(parityIdx) * 1500000LL / BaudRateForIdx(baudIdx));
    return std::max(std::chrono::microseconds(9000), byteAndAHalf);
}

void SettleProbe(BYTE* baudIdx, BYTE* parityIdx, BYTE* waitFactor)
{
    if (*parityIdx <= 2) return;
    *baudIdx = static_cast<BYTE>(*baudIdx + 1);
    if (*baudIdx > 7) *baudIdx = 0;
    *parityIdx = 0;
    *waitFactor = ProbeWaitFactorForIdx(*baudIdx);
}

std::vector<ProbeSetting> ProbeOrder(BYTE baudIdx, BYTE parityIdx, int count)
{
    std::vector<ProbeSetting> order;
    BYTE waitFactor = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) parityIdx = static_cast<BYTE>(parityIdx + 1);
        SettleProbe(&baudIdx, &parityIdx, &waitFactor);
        order.push_back({baudIdx, parityIdx});
    }
    return order;
}

std::string HeldText(const OpenFailureInfo& failure, bool english)
{
    if (failure.lockProblem != LockProblem::None) {
        const char* why = "";
        switch (failure.lockProblem) {
        case LockProblem::None: break;
        case LockProblem::NotAPid: why = english ? "it holds no PID" : "其中没有PID"; break;
        case LockProblem::Unreadable: why = english ? "it cannot be read" : "无法读取"; break;
        case LockProblem::Symlink: why = english ? "a symbolic link, not a lock file" : "是符号链接,不是锁文件"; break;
        case LockProblem::Fifo: why = english ? "a FIFO, not a lock file" : "是FIFO,不是锁文件"; break;
        case LockProblem::Device: why = english ? "a device, not a lock file" : "是设备,不是锁文件"; break;
        case LockProblem::NotAFile: why = english ? "not a regular file" : "不是普通文件"; break;
        }
        return english ? "locked by " + failure.lockFile + ", holder unknown (" + why + ")"
                       : "被" + failure.lockFile + "锁定,占用者不明(" + why + ")";
    }
    std::string who;
    if (failure.holderPid != 0)
        who = "PID " + std::to_string(failure.holderPid) +
              (failure.holderProgram.empty() ? "" : (english ? ", " : ",") + failure.holderProgram);
    if (english) return "held by another program" + (who.empty() ? "" : " (" + who + ")");
    return "已被其他程序占用" + (who.empty() ? "" : "(" + who + ")");
}

std::string PortNameOf(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "COM0";
    const std::string name = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    const unsigned n = ComPortNumber(name);
    return n ? "COM" + std::to_string(n) : name;
}

std::string OpenFailureText(const std::string& comName, const OpenFailureInfo& failure, bool english)
{
    const bool named = failure.device.empty() || failure.device == comName;
    const std::string where = comName + (named ? "" : " (" + failure.device + ")") + ": ";
    switch (failure.kind) {
    case OpenFailure::None: return {};
    case OpenFailure::Absent: return where + (english ? "no such device" : "设备不存在");
    case OpenFailure::NoPermission:
        // Joining the device's group helps only where that group is there
        // for serial devices; a device of another group may be closed to
        // users on purpose (a console).
        if (failure.group == "dialout")
            return where + (english ? "permission denied; join the dialout group (sudo usermod -aG dialout $USER) "
                                      "and log in again"
                                    : "没有权限;请加入dialout组(sudo usermod -aG dialout $USER)后重新登录");
        if (!failure.group.empty())
            return where + (english ? "permission denied (the device belongs to the group " + failure.group + ")"
                                    : "没有权限(该设备属于" + failure.group + "组)");
        return where + (english ? "permission denied" : "没有权限");
    case OpenFailure::Held: return where + HeldText(failure, english);
    case OpenFailure::NotSerial: return where + (english ? "not a serial device" : "不是串口设备");
    case OpenFailure::Other: break;
    }
    return where + SystemErrorText(failure.error);
}

std::string ScanFailureText(const std::vector<PortOpenFailure>& failed, bool english)
{
    if (failed.empty()) return english ? "No serial device is present as COM1 to COM8" : "COM1至COM8都没有串口设备";
    std::string text;
    for (const PortOpenFailure& f : failed) text += (text.empty() ? "" : "\n") + OpenFailureText(f.name, f.failure, english);
    return text;
}

std::string AdapterText(const PortDetails& d)
{
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "  ") + part; };
    if (!d.vendorId.empty()) add(d.vendorId + ":" + d.productId);
    for (const std::string* s : {&d.manufacturer, &d.product, &d.friendlyName})
        if (!s->empty()) add(*s);
    if (!d.serial.empty()) add("serial " + d.serial);
    for (const std::string* s : {&d.byId, &d.byPath})
        if (!s->empty()) add(*s);
    return text;
}
