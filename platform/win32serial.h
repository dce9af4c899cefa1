// The Win32 serial calls the radio code is written against: open "COMn" with
// CreateFileA, change the line settings through a DCB, purge the queues, ask
// ClearCommError how many bytes are queued and read exactly those.
//
// On Windows they are the system's own, from <windows.h>. Elsewhere this layer
// gives those calls the meanings the radio code relies on, on top of a Linux
// tty opened in raw mode (the win32serial_posix* files, the only ones of the
// core that include <termios.h>). Either way the additions at the end of this
// header come from this layer.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "PortResult.h"

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LPCSTR = const char*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// An open port. Handles are only ever compared with INVALID_HANDLE_VALUE and
// passed back to the calls below; the layer checks every handle it is given.
struct CommPort;
using HANDLE = CommPort*;
extern HANDLE const INVALID_HANDLE_VALUE;

// CreateFileA arguments. Only read/write access, no sharing, OPEN_EXISTING and
// no flags are meaningful for a COM port; everything else is refused.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;

// DCB values.
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE TWOSTOPBITS = 2;

// The settings record. Only the fields the program changes are kept; flow
// control and line signals stay as the port was opened (none, raw).
struct DCB {
    DWORD DCBlength = sizeof(DCB);
    DWORD BaudRate = 0;
    BYTE ByteSize = 0;
    BYTE Parity = NOPARITY;
    BYTE StopBits = ONESTOPBIT;
    DWORD fParity = 0;  // the parity check: on only together with a parity
};

// PurgeComm flags.
constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

// ClearCommError error word.
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;

constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

// Read and write time-outs in milliseconds. OpenCommPort sets MAXDWORD, 0, 0
// for the reads: ReadFile returns at once with what is queued.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout = 0;
    DWORD ReadTotalTimeoutMultiplier = 0;
    DWORD ReadTotalTimeoutConstant = 0;
    DWORD WriteTotalTimeoutMultiplier = 0;
    DWORD WriteTotalTimeoutConstant = 0;
};

struct COMSTAT {
    DWORD cbInQue = 0;   // bytes waiting to be read
    DWORD cbOutQue = 0;  // bytes not yet sent
};

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, void* security,
                   DWORD creation, DWORD flags, HANDLE templateFile);
BOOL GetCommState(HANDLE h, DCB* dcb);
BOOL SetCommState(HANDLE h, DCB* dcb);
BOOL PurgeComm(HANDLE h, DWORD flags);
BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat);
BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* timeouts);
BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts);
// Reads up to toRead bytes as the port's read time-outs say; with those a
// port opens with, it takes what is queued and never waits.
BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
// Synchronous: returns once the driver has taken every byte, or fails once
// the device has taken nothing for a second (*written tells how far it got).
BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped);
// Waits until the driver has sent what it was given and its last bytes have
// had their time on the line; fails when the device sends nothing for a
// second.
BOOL FlushFileBuffers(HANDLE h);
// Lets what was written leave the line first, at the settings it was written
// at, but no longer than the bytes still queued take at the line's rate and
// a margin: a stalled line (flow control, a pty nobody reads) gets the rest
// dropped. Then the port is given back with the settings it had when it
// opened.
BOOL CloseHandle(HANDLE h);
void Sleep(DWORD milliseconds);

#endif  // _WIN32

// ---- this layer's additions, on every system ------------------------------

// Opens a port for reading and writing, alone: "COMn" as the system names it
// (on Linux, as ResolveComName says), or a device path. Its read time-outs
// are MAXDWORD, 0, 0, so that ReadFile takes what is queued and never waits.
// *result (when given) tells why it did not open, or has the reason None.
HANDLE OpenCommPort(const std::string& name, PortResult* result = nullptr);

// Closes a port OpenCommPort opened, and lets go of this program's claim on
// it (on Windows a named mutex, which keeps a second program off the port
// under Wine as Windows itself does); on Linux the same as CloseHandle.
BOOL CloseCommPort(HANDLE h);

// Whether a port could be opened now, found without changing it: no line
// setting, no exclusivity and no lock is put on it (reason None: it is
// free). A port held exclusively by another program is held for root too;
// on Linux so is one whose UUCP lock file names a program that runs.
PortResult PortAvailability(const std::string& name);

// Hands the driver what it takes of the bytes without waiting for the line,
// for a sender that comes back for the rest at its next tick: *written tells
// how many it took, perhaps none. False only when the call failed (the device
// gone). On Windows, where a port's driver takes bytes only as fast as they
// leave, it waits up to about 10 ms for them.
BOOL WriteCommAvailable(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written);

// Waits until what was written has left the line, as CloseHandle on Linux
// does before it gives a port back: no longer than the bytes still queued
// take at the line's rate and a margin, and no longer than a second in which
// none of them leaves. False when bytes stayed queued. On Windows, where
// CloseHandle drops what is queued and a port keeps settings put back on it
// at once, a port is drained with this before its settings are put back.
BOOL DrainComm(HANDLE h);

// Sleeps until bytes come in that the last ClearCommError on h did not count
// (less what was read or purged since), or until timeoutUs have passed; it
// may come back sooner. For a program that looks at the line only when
// there is something to see. False when the device is gone. On Windows,
// where a port opened for synchronous calls cannot be waited on with a
// time-out, it sleeps a millisecond.
BOOL WaitCommInput(HANDLE h, DWORD timeoutUs);

// Whether a call on h failed because the device is gone (a USB adapter
// pulled out, a hung-up line), as opposed to having no data yet.
BOOL CommDeviceGone(HANDLE h);

// A seam for tests: a pty raises no line errors, so a test tells the port that
// one happened. The next ClearCommError on h that finds at least whenQueued
// bytes queued reports errors in its error word, once. Not on Windows, where
// it fails.
BOOL InjectCommErrors(HANDLE h, DWORD errors, DWORD whenQueued = 0);

// n of a name "COMn" (letter case aside) with n >= 1; 0 for any other name.
inline unsigned ComPortNumber(const std::string& name)
{
    if (name.size() < 4) return 0;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
    unsigned n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 100000) return 0;
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return n;
}

// The device that a name "COMn" reaches, empty when there is none or the name
// is not of the form COMn with n >= 1. On Windows the port of that name when
// the system lists it (\\.\COMn); elsewhere the path in RADIODEMO_COMn when
// that is set, otherwise the n-th serial device present (USB ttyUSB*, then
// ttyACM*, then on-board ttyS* ports backed by real hardware).
std::string ResolveComName(const std::string& name);
// The same against a list of the devices present, taken once for many names.
std::string ResolveComName(const std::string& name, const std::vector<std::string>& devices);

// The names COM10 and above that reach a device present, in order.
inline std::vector<std::string> HighComNames(const std::vector<std::string>& devices)
{
    std::vector<std::string> names;
    for (int n = 10; n <= 256; ++n)
        if (!ResolveComName("COM" + std::to_string(n), devices).empty()) names.push_back("COM" + std::to_string(n));
    return names;
}

// Serial devices present, in the order COM names count them: on Windows the
// names the system lists in its serial-port registry key (COM3, ...).
std::vector<std::string> SerialDevices();

// What is known of the device behind a port, for telling adapters apart:
// on Linux its stable names (the links udev keeps for it under
// /dev/serial/by-id and by-path, which stay the same from one plug-in to the
// next) and, for a USB adapter, its vendor and product IDs, maker, product
// and serial number as sysfs has them; on Windows the device's friendly name.
// Empty where nothing is known (a pty, an on-board port).
struct PortDetails {
    std::string byId, byPath;
    std::string vendorId, productId, manufacturer, product, serial;
    std::string friendlyName;
    // The name that finds this device again: by-id, else by-path, else the
    // device itself.
    std::string stableName;
};
PortDetails DescribePort(const std::string& device);
#ifndef _WIN32
// The same from a made-up tree, for trying the enumeration.
std::vector<std::string> SerialDevices(const std::string& devDir, const std::string& sysTtyDir);
PortDetails DescribePort(const std::string& device, const std::string& devDir, const std::string& sysTtyDir);

// Line error counters as the driver keeps them (TIOCGICOUNT).
struct LineErrorCounters {
    std::uint32_t parity = 0, frame = 0, overrun = 0, brk = 0;
};
// The error word for the change of the counters between two readings. The
// counters are free-running, so the difference is taken modulo 2^32.
DWORD CommErrorsFromCounters(const LineErrorCounters& before, const LineErrorCounters& now);
#endif

