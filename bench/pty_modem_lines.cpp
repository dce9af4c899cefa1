// Preloaded into the peer terminal by bench_vs_cutecom, and only there: a
// pseudo-terminal has no modem lines, and a program that asks for them on
// opening (TIOCMGET) takes the refusal for a broken port and closes it again.
// Where the system refuses the modem-line calls on a pty, this answers them as
// a cable without handshake lines would; every other call goes through as is.
#include <cerrno>
#include <cstdarg>

#include <dlfcn.h>
#include <sys/ioctl.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    using Real = int (*)(int, unsigned long, ...);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const int r = real(fd, request, arg);
    if (r == 0 || (errno != ENOTTY && errno != EINVAL)) return r;
    switch (request) {
    case TIOCMGET:
        *static_cast<int*>(arg) = TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
        return 0;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
        return 0;
    default:
        return r;
    }
}
