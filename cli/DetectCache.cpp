#include "DetectCache.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "Files.h"
#include "Options.h"
#include "Report.h"

namespace {

std::mutex g_cacheMutex;  // ports programmed side by side share the file
constexpr std::size_t kCacheMaxBytes = 1024 * 1024;
bool g_cacheRefused = false;  // said once, on stderr; the cache is then no cache

std::string CacheFile()
{
    namespace fs = std::filesystem;
    fs::path dir;
#ifdef _WIN32
    const char* local = std::getenv("LOCALAPPDATA");
    if (local && *local) dir = fs::path(local) / "radiodemo";
#else
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/') dir = fs::path(xdg) / "radiodemo";  // a relative one is to be ignored
    else if (home && *home) dir = fs::path(home) / ".cache" / "radiodemo";
#endif
    return dir.empty() ? std::string() : (dir / "detect.json").string();
}

Json ParseCache(const std::string& text)
{
    const Json cache = Json::parse(text, nullptr, false);
    return cache.is_object() ? cache : Json::object();
}

std::string CacheKey(const RadioLink& link)
{
    return DescribePort(link.device()).stableName;
}

#ifndef _WIN32

// Something at the cache's paths that is not the cache's own (a link, a
// FIFO, a device): it is left alone, and the cache is not used.
void Refuse(const std::string& why)
{
    if (g_cacheRefused) return;
    g_cacheRefused = true;
    std::fprintf(stderr, "radioctl: the detect cache is not used: %s\n", why.c_str());
}

// The cache read, changed and written by one program at a time: an flock on
// a lock file beside it (the cache itself is replaced, so it cannot carry
// the lock). A lock held for long (a program stopped while it held it)
// leaves the cache unused rather than this program waiting.
class CacheLock {
public:
    explicit CacheLock(const std::string& file)
    {
        std::string why;
        bool absent = false, planted = false;
        fd_ = OpenRegular(file + ".lock", O_RDONLY | O_CREAT, &absent, &planted, &why);
        if (fd_ < 0) {
            if (planted) Refuse(why);  // else a folder that cannot be written: no cache
            return;
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            if (std::chrono::steady_clock::now() > giveUp) {
                Refuse(file + ".lock is held by another program for long");
                close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        locked_ = true;
    }
    ~CacheLock()
    {
        if (fd_ >= 0) close(fd_);  // and with it the lock
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;
    bool locked() const { return locked_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};

// The cache as it is; false when something other than the cache's own
// file is at its path (then refused).
bool ReadCache(const std::string& file, Json* cache)
{
    *cache = Json::object();
    std::string why;
    bool absent = false, planted = false;
    const int fd = OpenRegular(file, O_RDONLY, &absent, &planted, &why);
    if (fd < 0) {
        if (planted) Refuse(why);
        return !planted;  // none yet, or one that cannot be read: empty
    }
    std::string text;
    char chunk[16 * 1024];
    ssize_t n;
    while (text.size() <= kCacheMaxBytes && ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    if (text.size() <= kCacheMaxBytes) *cache = ParseCache(text);
    return true;
}

// Replaces the cache atomically: a temporary file beside it, renamed over
// it, unless what is at its path is no longer this user's own file.
void WriteCache(const std::string& file, const Json& cache)
{
    struct stat st {};
    if (lstat(file.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        Refuse(file + (S_ISLNK(st.st_mode)   ? " is a symbolic link"
                       : S_ISREG(st.st_mode) ? " is another user's"
                                             : " is not a regular file"));
        return;
    }
    WholeFile out;
    std::string why;
    if (out.Open(file, &why)) out.Commit(JsonLine(cache), &why);
}

#else  // _WIN32: the user's own LOCALAPPDATA; programs side by side may lose an entry

class CacheLock {
public:
    explicit CacheLock(const std::string&) {}
    bool locked() const { return true; }
};

bool ReadCache(const std::string& file, Json* cache)
{
    std::string text;
    bool whole = false;
    *cache = ReadInput(file, kCacheMaxBytes, &text, &whole) && whole ? ParseCache(text) : Json::object();
    return true;
}

void WriteCache(const std::string& file, const Json& cache)
{
    WholeFile out;
    std::string why;
    if (out.Open(file, &why)) out.Commit(JsonLine(cache), &why);
}

#endif

}  // namespace

bool CachedLine(const RadioLink& link, LineSettings* line)
{
    const std::string file = CacheFile();
    if (file.empty()) return false;
    const std::lock_guard<std::mutex> lock(g_cacheMutex);
    if (g_cacheRefused) return false;
    // No lock to read it: the cache is only ever replaced whole.
    Json cache;
    if (!ReadCache(file, &cache)) return false;
    const auto entry = cache.find(CacheKey(link));
    if (entry == cache.end() || !entry->is_object()) return false;
    const Json baud = entry->value("baud", Json()), parity = entry->value("parity", Json());
    if (!baud.is_number_unsigned() || !parity.is_string()) return false;
    const int baudIdx = BaudIdxForRate(baud.get<long>());
    const int parityIdx = IndexIn(parity.get<std::string>(), kParityNames, ParityCount);
    if (baudIdx < 0 || parityIdx < 0) return false;
    line->baudIdx = static_cast<BYTE>(baudIdx);
    line->parityIdx = static_cast<BYTE>(parityIdx);
    return true;
}

void RememberLine(const RadioLink& link, const LineSettings& line)
{
    const std::string file = CacheFile();
    if (file.empty()) return;
    const std::lock_guard<std::mutex> lock(g_cacheMutex);
    if (g_cacheRefused) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    // Read, changed and written under the lock: another program's entry,
    // written meanwhile, stays.
    const CacheLock locked(file);
    Json cache;
    if (!locked.locked() || !ReadCache(file, &cache)) return;
    const Json entry{{"baud", BaudRateForIdx(line.baudIdx)}, {"parity", ParityName(line.parityIdx)}};
    Json& slot = cache[CacheKey(link)];
    if (slot == entry) return;  // as it was: the file stays
    slot = entry;
    WriteCache(file, cache);
}
