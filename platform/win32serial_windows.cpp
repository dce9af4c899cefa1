// This layer's additions on Windows, where the serial calls themselves are
// the system's.
#include "win32serial.h"

#include <setupapi.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace {

// The system's own words for an error number; empty when it has none.
std::string SystemWords(DWORD error)
{
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                   sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s;
}

PortResult Failure(PortFault reason, const std::string& device, DWORD error = 0)
{
    PortResult r;
    r.reason = reason;
    r.device = device;
    r.osError = static_cast<int>(error);
    if (error != 0) r.osText = SystemWords(error);
    return r;
}

HANDLE FailOpen(PortResult* result, PortResult failure)
{
    if (result) *result = std::move(failure);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

namespace {

// "COMn" as the system names it; above COM9 only the device namespace
// reaches a port, and it reaches COM1 to COM9 as well.
std::string DevicePath(const std::string& name)
{
    return ComPortNumber(name) != 0 ? "\\\\.\\" + name : name;
}

// Why CreateFileA could not open the port at path.
PortResult FailureOfOpen(DWORD error, const std::string& path)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return Failure(PortFault::Absent, {}, error);
    case ERROR_ACCESS_DENIED:  // what a port held by another program answers
    case ERROR_SHARING_VIOLATION: return Failure(PortFault::Held, path, error);
    default: return Failure(PortFault::Other, path, error);
    }
}

// Windows itself refuses a second open of a port; Wine opens it again, and
// two programs would then take each other's replies. So an open port is
// also claimed by a named mutex. CloseCommPort lets the claim go with the
// port; a program that ends without closing its port loses the claim all the
// same, as the system closes its handles, however it ends.
std::mutex g_claimsMutex;
std::map<HANDLE, HANDLE> g_claims;  // an open port, and its claim

// One name for one port, however it was spelt ("com3", "\\.\COM3"):
// a kernel object's name may hold no backslash after its namespace.
std::string ClaimName(const std::string& path)
{
    std::string device = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
    const unsigned n = ComPortNumber(device);
    if (n != 0) device = "COM" + std::to_string(n);
    for (char& c : device) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "Global\\radiodemo-port-" + device;
}

bool ClaimedElsewhere(const std::string& path)
{
    HANDLE claim = OpenMutexA(SYNCHRONIZE, FALSE, ClaimName(path).c_str());
    if (claim == nullptr) return false;
    CloseHandle(claim);
    return true;
}

// Claims the port at path for this handle: false when another handle has it.
// A claim the system cannot make (no such namespace) holds nothing back: the
// port's own refusal is all there is then, as before.
bool Claim(const std::string& path, HANDLE* claim)
{
    *claim = CreateMutexA(nullptr, FALSE, ClaimName(path).c_str());
    if (*claim != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(*claim);
        *claim = nullptr;
        return false;
    }
    return true;
}

// The open of OpenCommPort, at the device path: *result (when given) says
// why it failed.
HANDLE OpenClaimed(const std::string& path, PortResult* result)
{
    HANDLE claim = nullptr;
    if (!Claim(path, &claim)) return FailOpen(result, Failure(PortFault::Held, path));
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (claim) CloseHandle(claim);
        return FailOpen(result, FailureOfOpen(error, path));
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) {
        CloseHandle(h);
        if (claim) CloseHandle(claim);
        return FailOpen(result, Failure(PortFault::NotSerial, path));
    }
    // Reads take what is queued and never wait. A write may take its bytes'
    // time at the slowest rate (12 bits of 10 ms at 1200 bit/s) and a second
    // more, and then gives up: a device that stops taking bytes never holds
    // the program for good.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 10, 1000};
    SetCommTimeouts(h, &timeouts);
    if (claim) {
        const std::lock_guard<std::mutex> lock(g_claimsMutex);
        g_claims[h] = claim;
    }
    if (result) *result = Failure(PortFault::None, path);
    return h;
}

}  // namespace

HANDLE OpenCommPort(const std::string& name, PortResult* result)
{
    const HANDLE h = OpenClaimed(DevicePath(name), result);
    if (result) result->port = name;
    return h;
}

BOOL CloseCommPort(HANDLE h)
{
    {
        const std::lock_guard<std::mutex> lock(g_claimsMutex);
        const auto claim = g_claims.find(h);
        if (claim != g_claims.end()) {
            CloseHandle(claim->second);
            g_claims.erase(claim);
        }
    }
    return CloseHandle(h);
}

PortResult PortAvailability(const std::string& name)
{
    // Opened alone and closed again, nothing set: a port keeps its settings
    // between handles, and they stay as they were.
    const std::string path = DevicePath(name);
    PortResult info = Failure(PortFault::Held, path);
    if (!ClaimedElsewhere(path)) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            info = FailureOfOpen(GetLastError(), path);
        } else {
            DCB dcb{};
            dcb.DCBlength = sizeof dcb;
            info = Failure(GetCommState(h, &dcb) ? PortFault::None : PortFault::NotSerial, path);
            CloseHandle(h);
        }
    }
    info.port = name;
    return info;
}

BOOL CommDeviceGone(HANDLE h)
{
    // Asking for the modem lines changes nothing on the port; it fails once
    // the device behind the handle has gone.
    DWORD status = 0;
    if (h == INVALID_HANDLE_VALUE || GetCommModemStatus(h, &status)) return FALSE;
    switch (GetLastError()) {
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_NOT_READY:  // Wine's answer once the tty behind a port has hung up
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL WaitCommInput(HANDLE h, DWORD timeoutUs)
{
    // Asking what is queued (ClearCommError) would take the line errors
    // from the caller's next asking; a short sleep keeps the caller off the
    // processor all the same.
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    if (timeoutUs >= 1000) Sleep(1);
    return TRUE;
}

BOOL DrainComm(HANDLE h)
{
    // FlushFileBuffers waits for as long as the line holds the bytes back
    // (flow control held, a device that stopped): it is called only once the
    // driver's queue, watched going down at the line's rate, is empty, and
    // has then only what the UART itself still holds to wait for.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return FALSE;
    const ULONGLONG rate = dcb.BaudRate != 0 ? dcb.BaudRate : 9600;
    const ULONGLONG bits = 2u + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1u : 0u) + (dcb.StopBits != ONESTOPBIT ? 1u : 0u);
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(h, &errors, &stat)) return FALSE;
    const ULONGLONG start = GetTickCount64();
    const ULONGLONG bound = start + (stat.cbOutQue + 512ull) * bits * 1000 / rate + 50;
    DWORD before = stat.cbOutQue;
    ULONGLONG lastProgress = start;
    while (stat.cbOutQue > 0) {
        const ULONGLONG now = GetTickCount64();
        if (stat.cbOutQue < before) lastProgress = now;
        before = stat.cbOutQue;
        if (now >= bound || now - lastProgress > 1000) return FALSE;
        Sleep(2);
        if (!ClearCommError(h, &errors, &stat)) return FALSE;
    }
    return FlushFileBuffers(h);
}

BOOL WriteCommAvailable(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written)
{
    // A write time-out cuts the write short and counts what the driver took;
    // the port's own time-outs come back afterwards.
    COMMTIMEOUTS saved{};
    const bool haveSaved = GetCommTimeouts(h, &saved) != FALSE;
    COMMTIMEOUTS brief = saved;
    brief.WriteTotalTimeoutMultiplier = 0;
    brief.WriteTotalTimeoutConstant = 10;
    if (haveSaved) SetCommTimeouts(h, &brief);
    DWORD done = 0;
    const BOOL ok = WriteFile(h, buffer, toWrite, &done, nullptr);
    if (haveSaved) SetCommTimeouts(h, &saved);
    if (written) *written = done;
    return ok || GetLastError() == ERROR_TIMEOUT || GetLastError() == WAIT_TIMEOUT ? TRUE : FALSE;
}

BOOL InjectCommErrors(HANDLE, DWORD, DWORD)
{
    return FALSE;
}

std::vector<std::string> SerialDevices()
{
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char value[256];
        DWORD valueSize = sizeof value;
        BYTE data[256];
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG r = RegEnumValueA(key, i, value, &valueSize, nullptr, &type, data, &dataSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        data[dataSize] = 0;
        const std::string name(reinterpret_cast<const char*>(data));
        if (ComPortNumber(name) != 0) names.push_back(name);
    }
    RegCloseKey(key);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ComPortNumber(a) < ComPortNumber(b); });
    return names;
}

std::string ResolveComName(const std::string& name, const std::vector<std::string>& devices)
{
    const unsigned n = ComPortNumber(name);
    if (n == 0) return {};
    for (const std::string& d : devices)
        if (ComPortNumber(d) == n) return "\\\\.\\" + d;
    return {};
}

std::string ResolveComName(const std::string& name)
{
    return ResolveComName(name, SerialDevices());
}

PortDetails DescribePort(const std::string& device)
{
    // The device's friendly name ("USB Serial Port (COM3)"), from the
    // devices of the ports class whose PortName is this one.
    PortDetails details;
    const std::string name = device.rfind("\\\\.\\", 0) == 0 ? device.substr(4) : device;
    details.stableName = name;  // Windows keeps an adapter's COM number
    static const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    HDEVINFO set = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return details;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; details.friendlyName.empty() && SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        char portName[64] = {};
        DWORD size = sizeof portName - 1, type = 0;
        const bool named = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(portName), &size) ==
                               ERROR_SUCCESS &&
                           type == REG_SZ;
        RegCloseKey(key);
        if (!named || _stricmp(portName, name.c_str()) != 0) continue;
        char friendly[256] = {};
        if (SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(friendly),
                                              sizeof friendly - 1, nullptr))
            details.friendlyName = friendly;
    }
    SetupDiDestroyDeviceInfoList(set);
    return details;
}
