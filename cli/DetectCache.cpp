#include "DetectCache.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Files.h"
#include "Options.h"
#include "Report.h"

namespace {

std::mutex g_cacheMutex;  // ports programmed side by side share the file
constexpr std::size_t kCacheMaxBytes = 1024 * 1024;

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

Json ReadCache(const std::string& file)
{
    std::string text;
    bool whole = false;
    const Json cache = ReadInput(file, kCacheMaxBytes, &text, &whole) && whole ? Json::parse(text, nullptr, false) : Json();
    return cache.is_object() ? cache : Json::object();
}

std::string CacheKey(const RadioLink& link)
{
    return DescribePort(link.device()).stableName;
}

}  // namespace

bool CachedLine(const RadioLink& link, LineSettings* line)
{
    const std::string file = CacheFile();
    if (file.empty()) return false;
    const std::lock_guard<std::mutex> lock(g_cacheMutex);
    const Json cache = ReadCache(file);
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
    Json cache = ReadCache(file);
    const Json entry{{"baud", BaudRateForIdx(line.baudIdx)}, {"parity", ParityName(line.parityIdx)}};
    Json& slot = cache[CacheKey(link)];
    if (slot == entry) return;  // as it was: the file stays
    slot = entry;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    WholeFile out;
    std::string why;
    if (out.Open(file, &why)) out.Commit(JsonLine(cache), &why);
}
