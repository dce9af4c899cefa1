// What goes over the line: the reads and their time-outs, the writes, the
// purges, the queues and line errors ClearCommError tells, and the waits for
// input and for what was written to leave the line.
#include "win32serial_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace posixport {

namespace {

// The errors with which a tty says that its device is no more: a USB adapter
// pulled out, a line hung up, the far side of a pty closed.
bool IsGoneError(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

// A failed call: notes whether it failed because the device is gone.
void NoteFailure(CommPort* port)
{
    if (IsGoneError(errno)) port->gone = true;
}

// A hung-up tty reads as if nothing were queued; poll tells the difference.
bool HungUp(CommPort* port)
{
    pollfd p{port->fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) port->gone = true;
    return port->gone;
}

Clock::duration ByteTime(const CommPort* port)
{
    return std::chrono::microseconds(1000000LL * port->bitsPerChar / std::max<DWORD>(port->baudRate, 1));
}

// The driver took n more bytes: they leave the line one byte time after
// another, behind whatever it still held.
void NoteWritten(CommPort* port, DWORD n)
{
    if (n == 0) return;
    const auto now = Clock::now();
    port->lineFreeAt = std::max(port->lineFreeAt, now) + ByteTime(port) * static_cast<int>(n);
    port->heardSinceWrite = false;
}

// A line that stopped taking bytes sends nothing more of what it holds, and
// what was purged is sent no more: no wait for it makes sense.
void NoteNothingOnItsWay(CommPort* port)
{
    port->lineFreeAt = Clock::now();
}

// How many bytes at most are on their way beyond the driver's queue: a
// USB adapter's own buffer, or the far side of a pty, which has no queue a
// port can see. Their line time bounds the wait for them, so that a pty
// nobody reads holds a close only that long.
constexpr int kBeyondQueueBytes = 512;

// A drain that sees no byte leave for this long has a stalled line (flow
// control held, a device that stopped).
constexpr auto kDrainStall = std::chrono::seconds(1);

// After its last byte, the line is left alone a moment longer, unless the far
// side has answered since (then it has what was sent): a pty has no line, so
// its bytes are at the far end at once, but that program takes them only
// when it next wakes, and takes them at the settings the line has then.
constexpr auto kSettle = std::chrono::milliseconds(50);

}  // namespace

// Waits until what the driver was given has left the line: its queue empty,
// then the line time of the last bytes (and, with settle, kSettle more).
// Bounded by the line's rate: the bytes still queued at a byte time each,
// kBeyondQueueBytes more and kSettle; and a queue that stops going down ends
// the wait after kDrainStall. False when bytes stayed queued, or the device
// is gone.
bool Drain(CommPort* port, bool settle)
{
    const auto start = Clock::now();
    const auto byteTime = ByteTime(port);
    int left = 0;
    if (ioctl(port->fd, TIOCOUTQ, &left) != 0) left = 0;
    const auto bound = start + byteTime * (std::max(left, 0) + kBeyondQueueBytes) + kSettle;
    int before = left;
    auto lastProgress = start;
    while (left > 0) {
        if (HungUp(port)) return false;
        const auto now = Clock::now();
        if (left < before) lastProgress = now;
        before = left;
        if (now >= bound || now - lastProgress > kDrainStall) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(2), bound - now));
        if (ioctl(port->fd, TIOCOUTQ, &left) != 0) left = 0;
    }
    if (port->gone) return false;
    auto until = std::min(port->lineFreeAt, Clock::now() + byteTime * kBeyondQueueBytes);
    if (settle && !port->heardSinceWrite && until + kSettle > start) until += kSettle;
    until = std::min(until, bound);
    if (until > Clock::now()) std::this_thread::sleep_until(until);
    return true;
}

bool ReadCounters(int fd, LineErrorCounters* out)
{
    serial_icounter_struct ic{};
    if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
    out->parity = static_cast<std::uint32_t>(ic.parity);
    out->frame = static_cast<std::uint32_t>(ic.frame);
    out->overrun = static_cast<std::uint32_t>(ic.overrun) + static_cast<std::uint32_t>(ic.buf_overrun);
    out->brk = static_cast<std::uint32_t>(ic.brk);
    return true;
}

}  // namespace posixport

using namespace posixport;

DWORD CommErrorsFromCounters(const LineErrorCounters& before, const LineErrorCounters& now)
{
    DWORD errors = 0;
    if (now.parity - before.parity != 0) errors |= CE_RXPARITY;
    if (now.frame - before.frame != 0) errors |= CE_FRAME;
    if (now.overrun - before.overrun != 0) errors |= CE_OVERRUN;
    if (now.brk - before.brk != 0) errors |= CE_BREAK;
    return errors;
}

BOOL PurgeComm(HANDLE h, DWORD flags)
{
    CommPort* port = Lookup(h);
    if (port == nullptr) return FALSE;
    bool ok = true;
    if (flags & (PURGE_RXCLEAR | PURGE_RXABORT)) {
        ok = tcflush(port->fd, TCIFLUSH) == 0 && ok;
        port->inQueueSeen = 0;
    }
    if (flags & (PURGE_TXCLEAR | PURGE_TXABORT)) {
        ok = tcflush(port->fd, TCOFLUSH) == 0 && ok;
        NoteNothingOnItsWay(port);  // what was dropped has no line time left to wait for
    }
    return ok ? TRUE : FALSE;
}

BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat)
{
    if (errors) *errors = 0;
    if (stat) *stat = COMSTAT{};
    CommPort* port = Lookup(h);
    if (port == nullptr) return FALSE;

    LineErrorCounters now;
    if (ReadCounters(port->fd, &now)) {
        if (errors) *errors = CommErrorsFromCounters(port->counters, now);
        port->counters = now;
    }
    int inQueue = 0;
    int outQueue = 0;
    // A port that has gone away (an adapter pulled out) fails here and shows
    // nothing queued; CommDeviceGone then tells it from a passing failure.
    if (ioctl(port->fd, TIOCINQ, &inQueue) != 0) {
        NoteFailure(port);
        return FALSE;
    }
    if (inQueue == 0 && HungUp(port)) return FALSE;
    if (ioctl(port->fd, TIOCOUTQ, &outQueue) != 0) outQueue = 0;
    port->inQueueSeen = inQueue > 0 ? static_cast<DWORD>(inQueue) : 0;
    if (stat) {
        stat->cbInQue = inQueue > 0 ? static_cast<DWORD>(inQueue) : 0;
        stat->cbOutQue = outQueue > 0 ? static_cast<DWORD>(outQueue) : 0;
    }
    if (port->injectedErrors != 0 && inQueue >= 0 && static_cast<DWORD>(inQueue) >= port->injectedAtQueued) {
        if (errors) *errors |= port->injectedErrors;
        port->injectedErrors = 0;
    }
    return TRUE;
}

BOOL InjectCommErrors(HANDLE h, DWORD errors, DWORD whenQueued)
{
    CommPort* port = Lookup(h);
    if (port == nullptr) return FALSE;
    port->injectedErrors = errors;
    port->injectedAtQueued = whenQueued;
    return TRUE;
}

namespace {

// Takes what is queued, up to toRead bytes, without waiting. False when the
// device is gone or the read failed.
bool ReadQueuedBytes(CommPort* port, unsigned char* out, DWORD toRead, DWORD* got)
{
    while (*got < toRead) {
        const ssize_t n = ::read(port->fd, out + *got, toRead - *got);
        if (n > 0) {
            *got += static_cast<DWORD>(n);
            port->heardSinceWrite = true;
            port->inQueueSeen -= std::min(port->inQueueSeen, static_cast<DWORD>(n));
        } else if (n == 0) {
            // A raw tty with VMIN=VTIME=0 answers 0 when nothing is queued,
            // and so does a hung-up one.
            return !HungUp(port);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            return true;
        } else {
            NoteFailure(port);
            return false;
        }
    }
    return true;
}

}  // namespace

BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, void* /*overlapped*/)
{
    if (read) *read = 0;
    CommPort* port = Lookup(h);
    if (port == nullptr || (buffer == nullptr && toRead > 0)) return FALSE;
    auto* out = static_cast<unsigned char*>(buffer);
    DWORD got = 0;
    const COMMTIMEOUTS& t = port->timeouts;
    bool ok = ReadQueuedBytes(port, out, toRead, &got);

    // MAXDWORD, 0, 0: what is queued, at once. MAXDWORD, MAXDWORD, C: what is
    // queued, or else the first bytes to come within C ms. Otherwise: until
    // toRead bytes are in, within multiplier x toRead + constant ms in all
    // (no limit when both are 0) and, once bytes came, within the interval
    // between two of them (no limit when 0).
    const bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                           t.ReadTotalTimeoutConstant == 0;
    const bool firstBytes = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD;
    if (ok && !immediate && got < toRead && !(firstBytes && got > 0)) {
        using Clock = std::chrono::steady_clock;
        const std::uint64_t total = firstBytes ? t.ReadTotalTimeoutConstant
                                               : std::uint64_t{t.ReadTotalTimeoutMultiplier} * toRead +
                                                     t.ReadTotalTimeoutConstant;
        const bool bounded = firstBytes || total > 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(total);
        const bool interval = !firstBytes && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
        while (ok && got < toRead) {
            // Waited to the microsecond: a deadline of a few milliseconds
            // is not to be rounded up to the next one.
            std::int64_t waitUs = -1;
            if (bounded) {
                waitUs = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
                if (waitUs <= 0) break;
            }
            if (interval && got > 0) {
                const std::int64_t gapUs = std::int64_t{t.ReadIntervalTimeout} * 1000;
                waitUs = waitUs < 0 ? gapUs : std::min(waitUs, gapUs);
            }
            timespec ts{static_cast<time_t>(waitUs / 1000000), static_cast<long>(waitUs % 1000000) * 1000};
            pollfd p{port->fd, POLLIN, 0};
            const int r = ppoll(&p, 1, waitUs < 0 ? nullptr : &ts, nullptr);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) break;
            if (r == 0) {
                if (interval && got > 0) break;  // the bytes stopped coming
                continue;                        // the deadline is looked at above
            }
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                port->gone = true;
                ok = false;
                break;
            }
            const DWORD before = got;
            ok = ReadQueuedBytes(port, out, toRead, &got);
            if (firstBytes && got > before) break;
        }
    }
    if (read) *read = got;
    return ok ? TRUE : FALSE;
}

BOOL FlushFileBuffers(HANDLE h)
{
    CommPort* port = Lookup(h);
    if (port == nullptr) return FALSE;
    // Until the driver has sent all it holds and its last bytes have had
    // their time on the line, or it has sent nothing for a second.
    return Drain(port, false) ? TRUE : FALSE;
}

BOOL WaitCommInput(HANDLE h, DWORD timeoutUs)
{
    CommPort* port = Lookup(h);
    if (port == nullptr) return FALSE;
    const auto deadline = Clock::now() + std::chrono::microseconds(timeoutUs);
    for (;;) {
        int queued = 0;
        if (ioctl(port->fd, TIOCINQ, &queued) != 0) {
            NoteFailure(port);
            return FALSE;
        }
        if (queued > 0 && static_cast<DWORD>(queued) > port->inQueueSeen) return TRUE;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return TRUE;
        if (queued > 0) {
            // poll would answer at once for what is queued already: the
            // rest of a reply is looked for a byte time later, or a quarter
            // of a millisecond at the slower rates, so that a reply is taken
            // soon after its last byte whatever the rate.
            const Clock::duration step = std::min<Clock::duration>(ByteTime(port), std::chrono::microseconds(250));
            std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::microseconds(left), step));
            continue;
        }
        timespec ts{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        pollfd p{port->fd, POLLIN, 0};
        const int r = ppoll(&p, 1, &ts, nullptr);
        if (r < 0 && errno != EINTR) return FALSE;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            port->gone = true;
            return FALSE;
        }
    }
}

BOOL DrainComm(HANDLE h)
{
    CommPort* port = Lookup(h);
    return port != nullptr && Drain(port, true) ? TRUE : FALSE;
}

BOOL CommDeviceGone(HANDLE h)
{
    CommPort* port = Lookup(h);
    return port != nullptr && port->gone ? TRUE : FALSE;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, void* /*overlapped*/)
{
    if (written) *written = 0;
    CommPort* port = Lookup(h);
    if (port == nullptr || (buffer == nullptr && toWrite > 0)) return FALSE;

    // A device that takes nothing for a second will not take the rest: the
    // write gives up then, and never waits longer without progress.
    constexpr auto kStall = std::chrono::seconds(1);
    auto deadline = std::chrono::steady_clock::now() + kStall;

    const auto* in = static_cast<const unsigned char*>(buffer);
    DWORD done = 0;
    bool ok = true;
    while (done < toWrite) {
        const ssize_t n = ::write(port->fd, in + done, toWrite - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            deadline = std::chrono::steady_clock::now() + kStall;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            NoteFailure(port);
            ok = false;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ok = false;
            break;
        }
        pollfd p{port->fd, POLLOUT, 0};
        const int r = poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) port->gone = true;
            ok = false;
            break;
        }
    }
    NoteWritten(port, done);
    if (!ok) NoteNothingOnItsWay(port);
    if (written) *written = done;
    return ok ? TRUE : FALSE;
}

BOOL WriteCommAvailable(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written)
{
    if (written) *written = 0;
    CommPort* port = Lookup(h);
    if (port == nullptr || (buffer == nullptr && toWrite > 0)) return FALSE;
    const auto* in = static_cast<const unsigned char*>(buffer);
    DWORD done = 0;
    while (done < toWrite) {
        const ssize_t n = ::write(port->fd, in + done, toWrite - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN) {
            NoteFailure(port);
            if (written) *written = done;
            return FALSE;
        } else {
            break;  // the driver holds all it will for now
        }
    }
    NoteWritten(port, done);
    if (written) *written = done;
    // A hung-up line takes nothing and says so only through poll.
    return done == 0 && toWrite > 0 && HungUp(port) ? FALSE : TRUE;
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
