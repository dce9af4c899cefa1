// The line's settings: a DCB put on termios and read back from it, the raw
// state a port opens in, and the read time-outs a port keeps for ReadFile.
#include "win32serial_posix.h"

namespace posixport {

namespace {

struct SpeedEntry {
    DWORD rate;
    speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

bool SpeedForRate(DWORD rate, speed_t* speed)
{
    for (const auto& e : kSpeeds) {
        if (e.rate == rate) {
            *speed = e.speed;
            return true;
        }
    }
    return false;
}

}  // namespace

DWORD RateForSpeed(speed_t speed)
{
    for (const auto& e : kSpeeds)
        if (e.speed == speed) return e.rate;
    return 0;
}

// Puts the tty into the state of a Windows COM port: no line discipline at all
// (no echo, no CR/LF rewriting, no signal characters), receiver on, modem lines
// ignored, no flow control, reads that never wait.
bool MakeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(HUPCL | CRTSCTS);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace posixport

using namespace posixport;

namespace {

// The settings that make a line: both speeds, the character size, the
// parity check, odd or even, and the stop bits. PARENB is not among them: a
// pseudo-terminal never keeps it, and a driver that refuses a parity also
// refuses its check.
bool SameLineSettings(const termios& asked, const termios& got)
{
    constexpr tcflag_t cflags = CSIZE | PARODD | CSTOPB;
    return cfgetispeed(&asked) == cfgetispeed(&got) && cfgetospeed(&asked) == cfgetospeed(&got) &&
           (asked.c_cflag & cflags) == (got.c_cflag & cflags) && (asked.c_iflag & INPCK) == (got.c_iflag & INPCK);
}

}  // namespace

BOOL GetCommState(HANDLE h, DCB* dcb)
{
    CommPort* port = Lookup(h);
    termios t{};
    if (port == nullptr || dcb == nullptr || tcgetattr(port->fd, &t) != 0) return FALSE;
    dcb->BaudRate = RateForSpeed(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: dcb->ByteSize = 5; break;
    case CS6: dcb->ByteSize = 6; break;
    case CS7: dcb->ByteSize = 7; break;
    default: dcb->ByteSize = 8; break;
    }
    if (t.c_cflag & PARENB)
        dcb->Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    else
        dcb->Parity = NOPARITY;
    dcb->fParity = (t.c_iflag & INPCK) ? 1 : 0;
    dcb->StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    return TRUE;
}

BOOL SetCommState(HANDLE h, DCB* dcb)
{
    CommPort* port = Lookup(h);
    termios t{};
    if (port == nullptr || dcb == nullptr || tcgetattr(port->fd, &t) != 0) return FALSE;

    speed_t speed;
    if (!SpeedForRate(dcb->BaudRate, &speed)) return FALSE;
    tcflag_t size;
    switch (dcb->ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return FALSE;
    }
    if (dcb->Parity > EVENPARITY) return FALSE;  // mark and space are not offered
    if (dcb->StopBits != ONESTOPBIT && dcb->StopBits != TWOSTOPBITS) return FALSE;

    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    t.c_cflag = (t.c_cflag & ~CSIZE) | size;
    t.c_cflag &= ~(PARENB | PARODD | CSTOPB);
    t.c_iflag &= ~INPCK;
    if (dcb->Parity != NOPARITY) {
        t.c_cflag |= PARENB;
        if (dcb->Parity == ODDPARITY) t.c_cflag |= PARODD;
        if (dcb->fParity) t.c_iflag |= INPCK;
    }
    if (dcb->StopBits == TWOSTOPBITS) t.c_cflag |= CSTOPB;
    // tcsetattr answers for the whole record, and some drivers refuse one
    // that asks for what they already have (a pty drops PARENB, so asking for
    // the same parity again fails). What counts is the state the line ends up
    // in: the settings asked for are there, or they are not.
    tcsetattr(port->fd, TCSANOW, &t);
    termios now{};
    if (tcgetattr(port->fd, &now) != 0 || !SameLineSettings(t, now)) return FALSE;

    port->baudRate = dcb->BaudRate;
    port->bitsPerChar = 2u + dcb->ByteSize + (dcb->Parity != NOPARITY ? 1u : 0u) +
                        (dcb->StopBits == TWOSTOPBITS ? 1u : 0u);
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* timeouts)
{
    CommPort* port = Lookup(h);
    if (port == nullptr || timeouts == nullptr) return FALSE;
    port->timeouts = *timeouts;
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts)
{
    CommPort* port = Lookup(h);
    if (port == nullptr || timeouts == nullptr) return FALSE;
    *timeouts = port->timeouts;
    return TRUE;
}
