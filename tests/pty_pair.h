// A null-modem pair of ptys, as users link two programs without hardware
// (socat PTY PTY): the code under test opens one end as COMn, the test reads
// the other end at a rate of its own choosing, as a far side that drains the
// line steadily. The pair swallows tens of KB at once and hands back room in
// bursts, which is what a long send has to ride out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

class PtyPair {
public:
    explicit PtyPair(const char* comName = "COM1")
    {
        char dirTemplate[] = "/tmp/radiodemo-pair-XXXXXX";
        if (!mkdtemp(dirTemplate)) return;
        dir_ = dirTemplate;
        const std::string near = dir_ + "/near", far = dir_ + "/far";
        socat_ = fork();
        if (socat_ == 0) {
            const std::string a = "PTY,raw,echo=0,link=" + near, b = "PTY,raw,echo=0,link=" + far;
            execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (socat_ < 0) return;
        namespace fs = std::filesystem;
        for (int i = 0; i < 500 && !(fs::exists(near) && fs::exists(far)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::error_code ec;
        nearPath_ = fs::canonical(near, ec).string();
        if (ec) return;
        far_ = open(far.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        var_ = std::string("RADIODEMO_") + comName;
        setenv(var_.c_str(), nearPath_.c_str(), 1);
    }
    ~PtyPair()
    {
        StopReading();
        if (!var_.empty()) unsetenv(var_.c_str());
        if (far_ >= 0) close(far_);
        if (socat_ > 0) {
            kill(socat_, SIGTERM);
            waitpid(socat_, nullptr, 0);
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return far_ >= 0; }
    // The near end, as COMn reaches it.
    const std::string& nearPath() const { return nearPath_; }

    // Reads the far end in the background at bytesPerSecond on average: a
    // reader held up by a loaded machine catches up, as a real far side's
    // UART would have kept receiving.
    void StartReading(double bytesPerSecond)
    {
        StopReading();
        stop_ = false;
        reader_ = std::thread([this, bytesPerSecond] {
            const auto start = std::chrono::steady_clock::now();
            std::size_t read = 0;
            while (!stop_) {
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const auto due = static_cast<std::size_t>(elapsed * bytesPerSecond);
                char buf[4096];
                std::size_t want = due > read ? due - read : 0;
                if (want > sizeof buf) want = sizeof buf;
                const ssize_t n = want ? ::read(far_, buf, want) : 0;
                if (n > 0) {
                    read += static_cast<std::size_t>(n);
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.append(buf, static_cast<std::size_t>(n));
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
        });
    }
    void StopReading()
    {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    std::string received() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    std::size_t receivedSize() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_.size();
    }

private:
    std::string dir_, nearPath_, var_;
    pid_t socat_ = -1;
    int far_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{true};
    mutable std::mutex mutex_;
    std::string received_;
};
