// A pseudo-terminal standing in for a serial device: the test holds the
// master side, the code under test opens the slave side as COM1.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class Pty {
public:
    explicit Pty(const char* comName = "COM1")
    {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
        // The line starts at two stop bits, which the radio does not run at:
        // a port that left the stop bits as it found them shows.
        termios t{};
        if (tcgetattr(slave, &t) == 0) {
            t.c_cflag |= CSTOPB;
            tcsetattr(slave, TCSANOW, &t);
        }
        // The slave node stays usable while the master is open; whoever
        // tests it opens it anew.
        close(slave);
        path_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // A program the test starts must not hold the line open: the test
        // pulls the adapter out by closing the master.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        var_ = std::string("RADIODEMO_") + comName;
        setenv(var_.c_str(), path_.c_str(), 1);
    }
    ~Pty()
    {
        if (!var_.empty()) unsetenv(var_.c_str());
        CloseMaster();
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0; }
    int master() const { return master_; }
    const std::string& path() const { return path_; }
    void CloseMaster()
    {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

    // The slave's settings, as the master side sees them.
    termios Settings() const
    {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }

    void Send(const std::vector<unsigned char>& bytes) const
    {
        if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    }

    // What arrives at the master within the time given.
    std::vector<unsigned char> Receive(int waitMs = 200, std::size_t expected = 0) const
    {
        std::vector<unsigned char> out;
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN)) break;
            unsigned char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
            if (expected && out.size() >= expected) break;
        }
        return out;
    }

private:
    int master_ = -1;
    std::string path_;
    std::string var_;
};
