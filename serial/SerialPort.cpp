#include "SerialPort.h"

#include <algorithm>
#include <chrono>

PortResult SerialPort::Open(const std::string& name)
{
    Close();
    PortResult result;
    h_ = OpenCommPort(name, &result);
    if (h_ == INVALID_HANDLE_VALUE) return result;
#ifdef _WIN32
    // Windows keeps a port's settings from one handle to the next, and
    // CloseHandle leaves them: they are taken before the port is set up,
    // and put back when it is let go. (On Linux the serial layer gives the
    // tty back as it found it.) Every program sets its own time-outs.
    found_ = {};
    found_.DCBlength = sizeof found_;
    foundKnown_ = GetCommState(h_, &found_) != FALSE;
#endif
    name_ = name;
    const unsigned n = ComPortNumber(name);
    number_ = n <= 255 ? static_cast<BYTE>(n) : 0;
    device_ = n ? ResolveComName(name) : name;
    return result;
}

PortResult SerialPort::OpenFirstFree()
{
    PortResult none;
    none.reason = PortFault::NoFreePort;
    for (int n = 1; n <= 8; ++n) {
        PortResult result = Open("COM" + std::to_string(n));
        if (result.ok()) {
            SetSettings(3, 0);  // 9600 without parity
            return result;
        }
        if (result.reason != PortFault::Absent) none.scanned.push_back(std::move(result));
    }
    return none;
}

void SerialPort::Close()
{
#ifdef _WIN32
    // What was written leaves at the settings it was written at: only then
    // are the port's own put back (on Linux, CloseHandle does both).
    if (h_ != INVALID_HANDLE_VALUE) {
        DrainComm(h_);
        if (foundKnown_) SetCommState(h_, &found_);
    }
#endif
    if (h_ != INVALID_HANDLE_VALUE) CloseCommPort(h_);
    h_ = INVALID_HANDLE_VALUE;
    number_ = 0;
}

bool SerialPort::ApplySettings()
{
    GetCommState(h_, &dcb_);
    dcb_.ByteSize = 8;
    dcb_.BaudRate = BaudRateForIdx(line_.baudIdx);
    line_.waitFactor = WaitFactorForIdx(line_.baudIdx);
    dcb_.StopBits = ONESTOPBIT;
    const ParitySetting parity = ParityForIdx(line_.parityIdx);
    dcb_.Parity = parity.parity;
    dcb_.fParity = parity.fParity;
    if (SetCommState(h_, &dcb_)) {
        Purge(PURGE_RXCLEAR | PURGE_TXCLEAR);
        return true;
    }
    const std::string name = name_;
    Close();
    if (listener_) listener_->PortRefused(name);
    return false;
}

void SerialPort::SetProbeSettings(const LineSettings& probe)
{
    if (drops_ && IsOpen()) TellDropped();  // what came at the last probe's settings
    line_ = probe;
    GetCommState(h_, &dcb_);
    dcb_.ByteSize = 8;
    if (line_.baudIdx < BaudTableSize) dcb_.BaudRate = BaudRateForIdx(line_.baudIdx);
    const ParitySetting parity = ParityForIdx(line_.parityIdx);
    dcb_.Parity = parity.parity;
    dcb_.fParity = parity.fParity;
    SetCommState(h_, &dcb_);
    Purge(PURGE_TXCLEAR | PURGE_RXCLEAR);
}

std::string SerialPort::SettingsText() const
{
    // A probe beyond the table left the rate as the port had it.
    const std::string baud =
        line_.baudIdx < BaudTableSize || dcb_.BaudRate == 0 ? BaudTextForIdx(line_.baudIdx) : std::to_string(dcb_.BaudRate);
    return baud + "-" + ParityForIdx(line_.parityIdx).letter + "-1";
}

bool SerialPort::Lost()
{
    if (h_ == INVALID_HANDLE_VALUE || !CommDeviceGone(h_)) return false;
    const std::string name = name_;
    Close();
    if (listener_) listener_->PortGone(name);
    return true;
}

DWORD SerialPort::Queued(DWORD* errors)
{
    DWORD word = 0;
    COMSTAT stat;
    if (!ClearCommError(h_, &word, &stat)) {
        Lost();
        stat.cbInQue = 0;
    }
    if (errors) *errors = word;
    return stat.cbInQue;
}

DWORD SerialPort::Read(BYTE* buffer, DWORD n)
{
    DWORD got = 0;
    if (!ReadFile(h_, buffer, n, &got, nullptr)) Lost();
    return got;
}

bool SerialPort::Write(const void* data, DWORD n, DWORD* written)
{
    *written = 0;
    if (WriteFile(h_, data, n, written, nullptr)) return true;
    Lost();
    return false;
}

DWORD SerialPort::WriteAvailable(const void* data, DWORD n)
{
    DWORD written = 0;
    if (!WriteCommAvailable(h_, data, n, &written)) Lost();
    return written;
}

DWORD SerialPort::OutQueued()
{
    DWORD word = 0;
    COMSTAT stat;
    if (!ClearCommError(h_, &word, &stat)) {
        Lost();
        return 0;
    }
    return stat.cbOutQue;
}

void SerialPort::Purge(DWORD flags)
{
    if (drops_ && (flags & PURGE_RXCLEAR) && IsOpen()) TellDropped();
    PurgeComm(h_, flags);
}

void SerialPort::TellDropped()
{
    // Only what is queued now: a line that keeps sending does not hold the
    // purge up.
    DWORD left = Queued();
    BYTE buffer[256];
    while (left > 0 && IsOpen()) {
        const DWORD got = Read(buffer, std::min<DWORD>(left, sizeof buffer));
        if (got == 0) break;
        drops_->BytesDropped(buffer, got, line_);
        left -= std::min(left, got);
    }
}

void SerialPort::SendFrame(const BYTE* frame, DWORD count)
{
    Purge(PURGE_TXCLEAR);
    // What came in before the frame is dropped behind it while the frame is
    // still on its way: no reply can have begun before its last bit left. A
    // program held up longer than that after the write (a loaded machine)
    // may have the reply's first bytes queued already, and keeps them: the
    // purge would throw away the beginning of the very reply it waits for.
    const auto start = std::chrono::steady_clock::now();
    DWORD written = 0;
    if (!Write(frame, count, &written) && !IsOpen()) return;
    if (std::chrono::steady_clock::now() - start < WireTime(count, line_.baudIdx, line_.parityIdx))
        Purge(PURGE_RXCLEAR);
}
