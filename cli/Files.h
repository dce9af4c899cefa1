// radioctl's files: one read whole with a bound, one written whole or not at
// all, and the opening of files where another user may have put something
// (a shared folder, the cache): never waited on (a FIFO), never written
// through a link that user made, never one of theirs replaced.
#pragma once

#include <cstdio>
#include <string>

// A file's text, "-" standard input; at most limit bytes (one more read
// tells a text that is longer: *whole is then false). False when it
// cannot be read. A FIFO is read, but its open does not wait for a writer;
// a symbolic link is followed only when it is this user's or root's.
bool ReadInput(const std::string& path, std::size_t limit, std::string* text, bool* whole);

// A file to add lines to (a log), opened as ReadInput opens its files;
// nullptr with errno set when it cannot be.
FILE* AppendTo(const std::string& path);

#ifndef _WIN32
// Opens path (flags as open's, O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC added)
// as a file of this program's own: a regular file, or with O_CREAT a new
// one. -1 for a link, a FIFO, a device, or anything else, which is left as
// it is (*planted is then true), or when it cannot be opened (*absent true
// when nothing is there), with the reason in *why.
int OpenRegular(const std::string& path, int flags, bool* absent, bool* planted, std::string* why);
#endif

// A file written whole or not at all, never through a link another user
// made and never over a file of another user's:
//   - a file not there yet: through a temporary file beside it, put in
//     place only if nothing has come up at its name meanwhile;
//   - this user's own regular file: through a temporary file with its mode,
//     renamed over it once every byte and the close went well;
//   - another user's regular file: written in place, as that user's file
//     with its owner and mode, when this user may write it (root may);
//   - a symbolic link of this user's (or root's): the file it names, as
//     above; one of another user's is refused;
//   - anything else (a device, a FIFO with a reader) in place, checked up to
//     its close; a FIFO without one is refused, not waited on.
class WholeFile {
public:
    WholeFile() = default;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    ~WholeFile() { Discard(); }

    // False, with the reason, when it cannot be opened for writing.
    bool Open(const std::string& target, std::string* why);
    // Writes the text, closes and puts the file in place; false with the
    // reason when any of it failed (the target then is as it was, unless it
    // is written in place).
    bool Commit(const std::string& text, std::string* why);
    void Discard();

private:
    enum class Way { New, Replace, InPlace } way_ = Way::New;
    std::string target_, temp_;
    int fd_ = -1;
};
