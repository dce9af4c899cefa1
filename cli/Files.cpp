#include "Files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <climits>
#include <cstdlib>
#include <unistd.h>
#endif

namespace {

std::string Reason(const std::string& what, const std::string& path, int error)
{
    return what + " " + path + ": " + std::strerror(error);
}

// A name beside path for the temporary file it is written through.
std::string TempBeside(const std::string& path)
{
    const std::filesystem::path p(path);
    static unsigned count = 0;
    const std::string stamp = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "." +
                              std::to_string(++count);
    return (p.parent_path() / ("." + p.filename().string() + "." + stamp + ".tmp")).string();
}

bool WriteAll(int fd, const std::string& text, int* error)
{
    std::size_t done = 0;
    while (done < text.size()) {
#ifdef _WIN32
        const int n = _write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
#else
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return *error = n < 0 ? errno : EIO, false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

#ifndef _WIN32

// What is at a path that is no regular file, for the reason a file there is
// left alone.
const char* KindOf(mode_t mode)
{
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISDIR(mode)) return "a folder";
    return "not a regular file";
}

// A link another user made may lead anywhere they chose; root's and this
// user's own lead where this user (or the system) meant.
bool TrustedLink(const struct stat& st)
{
    return st.st_uid == geteuid() || st.st_uid == 0;
}

// Opens without waiting on a FIFO and, for the last part of the path,
// without following a link unless it is a trusted one. Blocking again
// afterwards: a pipe with a writer (or reader) is then waited on as any.
int OpenUntrusted(const std::string& path, int flags, int* error)
{
    struct stat st {};
    int nofollow = O_NOFOLLOW;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (!TrustedLink(st)) return *error = ELOOP, -1;
        nofollow = 0;
    }
    const int fd = open(path.c_str(), flags | nofollow | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return *error = errno, -1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

#endif

}  // namespace

bool ReadInput(const std::string& path, std::size_t limit, std::string* text, bool* whole)
{
    int fd = 0;  // standard input
    if (path != "-") {
#ifdef _WIN32
        fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
        if (fd < 0) return false;
#else
        int error = 0;
        fd = OpenUntrusted(path, O_RDONLY, &error);
        if (fd < 0) return false;
#endif
    } else {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);  // the bytes as they are, no CR LF turned into LF
#endif
    }
    text->clear();
    char chunk[64 * 1024];
    bool ok = true;
    while (text->size() <= limit) {
#ifdef _WIN32
        const int n = _read(fd, chunk, sizeof chunk);
#else
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n < 0) ok = false;
        if (n <= 0) break;
        text->append(chunk, static_cast<std::size_t>(n));
    }
    if (fd != 0) {
#ifdef _WIN32
        _close(fd);
#else
        close(fd);
#endif
    }
    *whole = text->size() <= limit;
    return ok;
}

FILE* AppendTo(const std::string& path)
{
#ifdef _WIN32
    return std::fopen(path.c_str(), "a");
#else
    int error = 0;
    const int fd = OpenUntrusted(path, O_WRONLY | O_APPEND | O_CREAT, &error);
    if (fd < 0) return errno = error, nullptr;
    FILE* f = fdopen(fd, "a");
    if (!f) close(fd);
    return f;
#endif
}

#ifndef _WIN32

int OpenRegular(const std::string& path, int flags, bool* absent, bool* planted, std::string* why)
{
    *absent = *planted = false;
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        *absent = errno == ENOENT;
        *planted = errno == ELOOP;
        *why = *planted ? path + " is a symbolic link" : Reason("cannot open", path, errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *planted = true;
        *why = path + " is " + KindOf(st.st_mode);
        close(fd);
        return -1;
    }
    return fd;
}

bool WholeFile::Open(const std::string& target, std::string* why)
{
    Discard();
    if (target.empty()) return *why = "no file named", false;
    target_ = target;
    struct stat st {};
    if (lstat(target_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The file a link of this user's names, written as that file is;
        // the link stays a link.
        if (!TrustedLink(st)) return *why = target + " is a symbolic link of another user's: not followed", false;
        char real[PATH_MAX];
        if (!realpath(target.c_str(), real)) return *why = Reason("cannot follow", target, errno), false;
        target_ = real;
    }
    if (lstat(target_.c_str(), &st) != 0) {
        if (errno != ENOENT) return *why = Reason("cannot write", target_, errno), false;
        way_ = Way::New;
    } else if (S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        way_ = Way::Replace;
    } else {
        way_ = Way::InPlace;
    }
    if (way_ == Way::InPlace) {
        // Kept as it is, owner and mode, until the text is there to go in.
        fd_ = open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return *why = Reason("cannot write", target_, errno), false;
        struct stat opened {};
        if (fstat(fd_, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
            Discard();
            return *why = "cannot write " + target_ + ": it changed while it was opened", false;
        }
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        return true;
    }
    temp_ = TempBeside(target_);
    fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const int error = errno;
        temp_.clear();
        return *why = Reason("cannot write", target_, error), false;
    }
    // The file that is replaced keeps its mode.
    if (way_ == Way::Replace) fchmod(fd_, st.st_mode & 07777);
    return true;
}

bool WholeFile::Commit(const std::string& text, std::string* why)
{
    int error = 0;
    struct stat st {};
    const bool regular = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    bool ok = WriteAll(fd_, text, &error);
    // A file written in place loses what was behind the text.
    if (ok && way_ == Way::InPlace && regular && ftruncate(fd_, static_cast<off_t>(text.size())) != 0)
        ok = false, error = errno;
    if (close(fd_) != 0 && ok) ok = false, error = errno;
    fd_ = -1;
    if (!ok) {
        Discard();
        return *why = Reason("cannot write", target_, error), false;
    }
    if (way_ == Way::InPlace) return true;
    bool placed = false;
    if (way_ == Way::Replace) {
        placed = rename(temp_.c_str(), target_.c_str()) == 0;
    } else {
        // Never over something that came up at the name meanwhile.
        placed = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0;
        if (!placed && (errno == EINVAL || errno == ENOSYS)) {  // a file system that cannot
            placed = link(temp_.c_str(), target_.c_str()) == 0;
            if (placed) unlink(temp_.c_str());
        }
    }
    if (!placed) {
        error = errno;
        Discard();
        return *why = Reason("cannot put in place", target_, error), false;
    }
    temp_.clear();
    return true;
}

void WholeFile::Discard()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

#else  // _WIN32: a folder of one user's (LOCALAPPDATA, the user's own); no links to mind

bool WholeFile::Open(const std::string& target, std::string* why)
{
    namespace fs = std::filesystem;
    Discard();
    if (target.empty()) return *why = "no file named", false;
    target_ = target;
    std::error_code ec;
    const fs::file_status st = fs::status(target, ec);
    way_ = fs::exists(st) && !fs::is_regular_file(st) ? Way::InPlace : Way::Replace;
    if (way_ == Way::InPlace) {
        fd_ = _open(target_.c_str(), _O_WRONLY | _O_BINARY);
        if (fd_ < 0) return *why = Reason("cannot write", target_, errno), false;
        return true;
    }
    temp_ = TempBeside(target_);
    fd_ = _open(temp_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd_ < 0) {
        const int error = errno;
        temp_.clear();
        return *why = Reason("cannot write", target_, error), false;
    }
    return true;
}

bool WholeFile::Commit(const std::string& text, std::string* why)
{
    int error = 0;
    bool ok = WriteAll(fd_, text, &error);
    if (_close(fd_) != 0 && ok) ok = false, error = errno;
    fd_ = -1;
    if (!ok) {
        Discard();
        return *why = Reason("cannot write", target_, error), false;
    }
    if (way_ == Way::InPlace) return true;
    std::error_code ec;
    std::filesystem::rename(temp_, target_, ec);
    if (ec) {
        Discard();
        return *why = "cannot put " + target_ + " in place: " + ec.message(), false;
    }
    temp_.clear();
    return true;
}

void WholeFile::Discard()
{
    if (fd_ >= 0) _close(fd_);
    fd_ = -1;
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
}

#endif
