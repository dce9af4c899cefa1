// radioctl's files: one read whole with a bound, one written whole or not at all.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

// A file's text, "-" standard input; at most limit bytes (one more read
// tells a text that is longer: *whole is then false). False when it
// cannot be read.
bool ReadInput(const std::string& path, std::size_t limit, std::string* text, bool* whole);

// A file written whole or not at all: a regular file (or one not there yet)
// through a temporary file beside it, renamed over it once every byte and the
// close went well; anything else (a device, a pipe) in place, checked up to
// its close.
class WholeFile {
public:
    // False, with the reason, when it cannot be opened for writing.
    bool Open(const std::string& target, std::string* why)
    {
        namespace fs = std::filesystem;
        target_ = target;
        std::error_code ec;
        const fs::file_status st = fs::status(target, ec);
        inPlace_ = fs::exists(st) && !fs::is_regular_file(st);
        if (!inPlace_) {
            // Beside the file a link leads to: the link stays a link.
            const fs::path real = fs::exists(st) ? fs::canonical(target, ec) : fs::path(target);
            if (!ec) target_ = real.string();
            const fs::path t(target_);
            temp_ = (t.parent_path() /
                     ("." + t.filename().string() + "." +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".tmp"))
                        .string();
        }
        const std::string& path = inPlace_ ? target_ : temp_;
        f_ = std::fopen(path.c_str(), inPlace_ ? "w" : "wx");
        if (!f_) return *why = "cannot write " + path + ": " + std::strerror(errno), false;
        return true;
    }
    // Writes the text, closes and puts the file in place; false with the
    // reason when any of it failed (the target then is as it was, unless it
    // is written in place).
    bool Commit(const std::string& text, std::string* why)
    {
        bool ok = std::fwrite(text.data(), 1, text.size(), f_) == text.size();
        int error = ok ? 0 : errno;
        if (std::fflush(f_) != 0 && ok) ok = false, error = errno;
        if (std::fclose(f_) != 0 && ok) ok = false, error = errno;
        f_ = nullptr;
        if (!ok) {
            Discard();
            return *why = "cannot write " + target_ + ": " + std::strerror(error), false;
        }
        if (inPlace_) return true;
        std::error_code ec;
        std::filesystem::rename(temp_, target_, ec);
        if (ec) {
            Discard();
            return *why = "cannot put " + target_ + " in place: " + ec.message(), false;
        }
        return true;
    }
    void Discard()
    {
        if (f_) std::fclose(f_);
        f_ = nullptr;
        if (!inPlace_ && !temp_.empty()) std::remove(temp_.c_str());
    }
    ~WholeFile() { Discard(); }

private:
    std::string target_, temp_;
    bool inPlace_ = false;
    FILE* f_ = nullptr;
};
