#include "RadioLink.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "PortTexts.h"
#include "serial/LineSend.h"
#include "serial/PortTables.h"
#include "terminal/Terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

// The radio's turnaround: a line quiet that long (and a byte's time) has done.
constexpr int kTurnaroundMs = 2;

// The longest sleep between two looks at the line while nothing comes and
// the sequencer has nothing to do: a bound, should its deadline be far.
constexpr std::chrono::milliseconds kLookAtLeastEvery(100);

}  // namespace

bool RadioLink::Open(const std::string& port, std::string* why)
{
    gone_ = false;
    if (port.empty()) {
        if (why) *why = "no port named";
        return false;
    }
    // A device path is taken from the working directory, as any tool takes
    // it; "COMn" names a port as the window does.
    std::string path = port;
#ifndef _WIN32
    if (ComPortNumber(port) == 0 && port[0] != '/') {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(port, ec);
        if (!ec) path = absolute.string();
    }
#endif
    PortResult result = port_.Open(path);
    if (!result.ok()) {
        result.port = port;  // told by the name as it was given
        if (why) *why = PortResultText(result);
        return false;
    }
    name_ = port;
    device_ = port_.device();
    return true;
}

bool RadioLink::OpenFirstFree(std::string* why)
{
    gone_ = false;
    const PortResult result = port_.OpenFirstFree();
    if (!result.ok()) {
        if (why) *why = PortResultText(result);
        return false;
    }
    name_ = port_.name();
    device_ = port_.device();
    return true;
}

bool RadioLink::SetLine(BYTE baudIdx, BYTE parityIdx)
{
    port_.SetSettings(baudIdx, parityIdx);
    if (!port_.ApplySettings()) return false;
    settled_ = true;
    return true;
}

Sequencer::Event RadioLink::RunDetection(Sequencer& seq, const LineSettings& from, bool write, const WriteRequest& w,
                                         bool untilFound, const LineSettings* firstTry)
{
    using Event = Sequencer::Event;
    SequencerLink link(seq, port_, frames_.get());
    seq.BeginDetection(from, write, w, SeqClock::now(), firstTry);
    link.SetLineForProbe();
    settled_ = false;
    stopped_ = false;
    while (seq.running() && !gone_) {
        if (stop_ && *stop_ && seq.mode() != Sequencer::Mode::Write) {
            stopped_ = true;
            break;
        }
        link.SendTick();
        const Event e = link.ReceiveTick();
        if (gone_) break;
        switch (e) {
        case Event::Found:
            if (!untilFound) break;
            seq.Stop();
            return e;
        case Event::ReadDone:
        case Event::WriteDone:
        case Event::Failed:
        case Event::NoRadio: return e;
        default: break;
        }
        // Asleep until bytes come (a reply is judged as soon as it is
        // whole) or the sequencer has something to do on its own: a radio
        // that stays mute costs no processor time while it is waited for.
        // A microsecond more: woken, it finds the deadline passed.
        const auto now = SeqClock::now();
        const auto until = std::min(seq.NextDeadline(), now + kLookAtLeastEvery);
        const auto waitUs = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count() + 1;
        if (until > now && port_.IsOpen()) WaitCommInput(port_.handle(), static_cast<DWORD>(waitUs));
    }
    seq.Stop();
    return Event::None;
}

int RadioLink::WireMs(DWORD bytes) const
{
    const long long rate = BaudRateForIdx(baudIdx());
    return static_cast<int>((static_cast<long long>(bytes) * BitsPerByte(parityIdx()) * 1000 + rate - 1) / rate);
}

bool RadioLink::Receive(BYTE* out, DWORD n, int ms, DWORD* got)
{
    // The first bytes that come within ms, or what is queued already.
    // The write time-outs stay as the port was opened with.
    COMMTIMEOUTS t{};
    GetCommTimeouts(port_.handle(), &t);
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = static_cast<DWORD>(std::max(ms, 1));
    SetCommTimeouts(port_.handle(), &t);
    *got = 0;
    // A read that fails may be a passing fault; one that brings nothing may
    // be a device gone (Wine answers a hung-up tty so): the port tells.
    const bool read = ReadFile(port_.handle(), out, n, got, nullptr) != FALSE;
    if ((!read || *got == 0) && CommDeviceGone(port_.handle())) gone_ = true;
    return !gone_;
}

bool RadioLink::GatherEcho(std::chrono::steady_clock::time_point until, std::string* got,
                           const std::function<bool()>& goOn)
{
    using Clock = std::chrono::steady_clock;
    auto lastByte = Clock::time_point{};
    while (goOn() && Clock::now() < until && (got->empty() || Clock::now() - lastByte < EchoPause)) {
        BYTE buf[1024];
        DWORD n = 0;
        if (!Receive(buf, sizeof buf, 20, &n)) return false;
        if (n > 0) {
            got->append(reinterpret_cast<const char*>(buf), n);
            lastByte = Clock::now();
        }
    }
    return true;
}

bool RadioLink::WaitQuiet(int giveUpMs, int quietForMs)
{
    // Whatever trails an earlier reply goes, until the line has been quiet
    // for the turnaround and a byte's time; a line that never goes quiet is
    // left after a while, and the exchange then finds its reply spoilt.
    if (settled_) return true;  // nothing has come since the line was set and purged
    // The turnaround, or at slow rates one and a half byte times: no byte of
    // a stream that goes on leaves a longer gap.
    const int quietMs = quietForMs ? quietForMs : std::max(kTurnaroundMs, (3 * WireMs(1) + 1) / 2);
    const auto giveUp = Clock::now() + std::chrono::milliseconds(giveUpMs ? giveUpMs : 200 + 10 * quietMs);
    BYTE junk[256];
    while (Clock::now() < giveUp) {
        DWORD got = 0;
        if (!Receive(junk, sizeof junk, quietMs, &got)) return false;
        if (got == 0) return true;
        if (frames_) frames_->BytesDropped(junk, got, port_.line());
    }
    return true;
}

bool RadioLink::ExchangeAfterWait(const BYTE* frame, DWORD n, int ms, DWORD keep, Bytes* reply, DWORD* queued)
{
    reply->clear();
    *queued = 0;
    if (!WaitQuiet()) return false;
    port_.Queued();  // what came before the frame is no concern
    if (!settled_) port_.Purge(PURGE_RXCLEAR | PURGE_TXCLEAR);
    DWORD written = 0;
    if (frames_) frames_->FrameSent(frame, n, port_.line());
    if (!port_.Write(frame, n, &written)) return !gone_;
    settled_ = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    *queued = port_.Queued();
    if (gone_) return false;
    if (*queued > keep) {
        port_.Purge(PURGE_RXCLEAR);
        return true;
    }
    reply->resize(*queued);
    reply->resize(port_.Read(reply->data(), *queued));
    if (frames_ && !reply->empty()) frames_->ReplyTaken(reply->data(), static_cast<DWORD>(reply->size()), port_.line());
    return !gone_;
}

bool RadioLink::Send(const BYTE* data, DWORD n, DWORD* written)
{
    *written = 0;
    stopped_ = false;
    LineSend send;
    send.Start(std::string(reinterpret_cast<const char*>(data), n));
    for (;;) {
        *written += send.Turn(port_);
        if (!send.going()) break;
        if (stop_ && *stop_) {
            stopped_ = true;
            return false;
        }
        // A turn a tick, as the window's: the driver holds far more than a
        // tick of the line's bytes, so the line never waits for the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(TrttTickMs));
    }
    settled_ = false;
    if (send.state() != LineSend::State::Done) return false;  // gave up, or gone (PortGone said so)
    // Sent means on its way: closing the port would drop what still waits.
    if (FlushFileBuffers(port_.handle())) return true;
    gone_ = CommDeviceGone(port_.handle()) != FALSE;
    return false;
}
