// radiosim as a program, on a link at the path given, as if its adapter were
// plugged in there: it tells every frame it hears on stderr, into a log. It
// is this process's own child, since radiosim ends when its parent does: it
// must not be started through a shell that ends at once.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class RadiosimProcess {
public:
    RadiosimProcess(const std::string& link, const std::string& options, const std::string& log) : log_(log)
    {
        std::vector<std::string> args = {RADIOSIM_EXE, "--verbose", "--link", link};
        std::istringstream words(options);
        for (std::string w; words >> w;) args.push_back(w);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open("/dev/null", O_WRONLY);
            const int err = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
            execv(RADIOSIM_EXE, argv.data());
            _exit(127);
        }
        // The link is there once radiosim listens; a loaded machine may
        // take a while to start it.
        for (int i = 0; i < 1000 && !std::filesystem::is_symlink(link); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RadiosimProcess(const RadiosimProcess&) = delete;
    RadiosimProcess& operator=(const RadiosimProcess&) = delete;
    ~RadiosimProcess() { Stop(); }
    // The radio is gone, as if its adapter were pulled out.
    void Stop()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // The frames it heard so far, one "radiosim: heard ..." line each.
    int Heard() const { return Count({"heard"}); }
    // The parameter write frames among them (channel, ID, air rate, serial
    // settings).
    int HeardWrites() const
    {
        return Count({"heard 55 AA 03 03 ", "heard 55 AA 04 09 ", "heard 55 AA 03 07 ", "heard 55 AA 03 0F "});
    }

private:
    int Count(std::initializer_list<const char*> words) const
    {
        std::ifstream in(log_);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            for (const char* w : words) n += line.find(w) != std::string::npos;
        return n;
    }
    std::string log_;
    pid_t pid_ = -1;
};
