#include "RadioLink.h"

#include <algorithm>
#include <chrono>

#include "protocol/CmdFrame.h"
#include "serial/PortTables.h"

namespace {

using Clock = std::chrono::steady_clock;

// The radio's turnaround: a line quiet that long (and a byte's time) has done.
constexpr int kTurnaroundMs = 2;

}  // namespace

RadioLink::~RadioLink()
{
    Close();
}

bool RadioLink::Open(const std::string& port, std::string* why)
{
    Close();
    h_ = OpenCommPort(port);
    if (h_ == INVALID_HANDLE_VALUE) {
        if (why) *why = OpenFailureText(port, LastOpenFailure(), true);
        return false;
    }
    port_ = port;
    device_ = port[0] == '/' ? port : ResolveComName(port);
    gone_ = false;
    return true;
}

bool RadioLink::OpenFirstFree(std::string* why)
{
    std::string reasons;
    for (int n = 1; n <= 8; ++n) {
        std::string reason;
        if (Open("COM" + std::to_string(n), &reason)) return true;
        if (LastOpenFailure().kind != OpenFailure::Absent) reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    if (why) *why = reasons.empty() ? "no serial device is present as COM1 to COM8" : reasons;
    return false;
}

void RadioLink::Close()
{
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
}

bool RadioLink::SetLine(BYTE baudIdx, BYTE parityIdx)
{
    DCB dcb{};
    GetCommState(h_, &dcb);
    dcb.BaudRate = BaudRateForIdx(baudIdx);
    dcb.ByteSize = 8;
    dcb.StopBits = ONESTOPBIT;
    const ParitySetting parity = ParityForIdx(parityIdx);
    dcb.Parity = parity.parity;
    dcb.fParity = parity.fParity;
    if (!SetCommState(h_, &dcb)) return false;
    baudIdx_ = baudIdx;
    parityIdx_ = parityIdx;
    PurgeComm(h_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    settled_ = true;
    return true;
}

int RadioLink::WireMs(DWORD bytes) const
{
    return static_cast<int>((static_cast<long long>(bytes) * BitsPerByte(parityIdx_) * 1000 + BaudRateForIdx(baudIdx_) - 1) /
                            BaudRateForIdx(baudIdx_));
}

bool RadioLink::Receive(BYTE* out, DWORD n, int ms, DWORD* got)
{
    // The first bytes that come within ms, or what is queued already.
    // The write time-outs stay as the port was opened with.
    COMMTIMEOUTS t{};
    GetCommTimeouts(h_, &t);
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = static_cast<DWORD>(std::max(ms, 1));
    SetCommTimeouts(h_, &t);
    *got = 0;
    if (!ReadFile(h_, out, n, got, nullptr) && CommDeviceGone(h_)) gone_ = true;
    return !gone_;
}

bool RadioLink::WaitQuiet()
{
    // Whatever trails an earlier reply goes, until the line has been quiet
    // for the turnaround and a byte's time; a line that never goes quiet is
    // left after a while, and the exchange then finds its reply spoilt.
    if (settled_) return true;  // nothing has come since the line was set and purged
    // The turnaround, or at slow rates one and a half byte times: no byte of
    // a stream that goes on leaves a longer gap.
    const int quietMs = std::max(kTurnaroundMs, (3 * WireMs(1) + 1) / 2);
    const auto giveUp = Clock::now() + std::chrono::milliseconds(200 + 10 * quietMs);
    BYTE junk[256];
    while (Clock::now() < giveUp) {
        DWORD got = 0;
        if (!Receive(junk, sizeof junk, quietMs, &got)) return false;
        if (got == 0) return true;
    }
    return true;
}

bool RadioLink::Exchange(const BYTE* frame, DWORD n, DWORD expected, int replyTimeoutMs, Bytes* reply,
                         DWORD* errors)
{
    reply->clear();
    if (errors) *errors = 0;
    if (!WaitQuiet()) return false;
    DWORD lineErrors = 0;
    COMSTAT stat;
    ClearCommError(h_, &lineErrors, &stat);  // what came before the frame is no concern
    if (!settled_) PurgeComm(h_, PURGE_RXCLEAR | PURGE_TXCLEAR);  // SetLine has just purged
    DWORD written = 0;
    if (!WriteFile(h_, frame, n, &written, nullptr)) {
        gone_ = CommDeviceGone(h_) != FALSE;
        return !gone_;
    }
    settled_ = false;
    // The reply is to begin within the frame's time on the wire and the
    // wait; once it has begun, it has its own time on the wire to end.
    const auto sent = Clock::now();
    auto deadline = sent + std::chrono::milliseconds(WireMs(n) + replyTimeoutMs);
    bool begun = false;
    DWORD want = expected ? expected : 3;
    BYTE buf[64];
    while (reply->size() < want) {
        const int left =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0) break;
        DWORD got = 0;
        if (!Receive(buf, static_cast<DWORD>(std::min<std::size_t>(sizeof buf, want - reply->size())), left, &got))
            return false;
        reply->insert(reply->end(), buf, buf + got);
        if (got > 0 && !begun) {
            begun = true;
            deadline = std::max(deadline, Clock::now() + std::chrono::milliseconds(WireMs(33) + kTurnaroundMs));
        }
        // Once LEN is in, the reply's length is known.
        if (!expected && reply->size() >= 3 && (*reply)[0] == FrameSync1) want = std::max<DWORD>(want, (*reply)[2] + 4u);
    }
    if (!ClearCommError(h_, &lineErrors, &stat) && CommDeviceGone(h_)) gone_ = true;
    if (errors) *errors = lineErrors;
    return !gone_;
}

bool RadioLink::Send(const BYTE* data, DWORD n, DWORD* written)
{
    *written = 0;
    // Sent means on its way: closing the port would drop what still waits.
    if (WriteFile(h_, data, n, written, nullptr) && FlushFileBuffers(h_)) return true;
    gone_ = CommDeviceGone(h_) != FALSE;
    return false;
}
