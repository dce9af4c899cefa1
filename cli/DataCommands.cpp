// monitor, send and link-test: the radio link as a data terminal.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "Commands.h"
#include "Files.h"
#include "Interrupts.h"
#include "Radio.h"
#include "Stamps.h"
#include "terminal/HexText.h"
#include "terminal/LinkSeries.h"
#include "terminal/Terminal.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// What the monitor shows goes to stdout and, when asked, to the log too;
// with --json, stdout gets one object for each chunk that arrives instead,
// and the log keeps what is shown. A log that stops taking lines is told of
// once, in failed().
// A file that takes lines, each flushed as it is written, so that what a
// long run wrote is there whenever it ends. Its first failure (a full disk,
// a device gone) is kept, and nothing is written after it.
class FlushedLines {
public:
    explicit FlushedLines(FILE* file) : file_(file) {}
    void Put(const std::string& s)
    {
        if (file_ && error_ == 0 &&
            (std::fwrite(s.data(), 1, s.size(), file_) != s.size() || std::fflush(file_) != 0))
            error_ = errno ? errno : EIO;
    }
    // Closes the file; false when it, or a line before, failed.
    bool Close()
    {
        if (file_ && std::fclose(file_) != 0 && error_ == 0) error_ = errno ? errno : EIO;
        file_ = nullptr;
        return error_ == 0;
    }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

private:
    FILE* file_;
    int error_ = 0;
};

class MonitorOut {
public:
    MonitorOut(FILE* log, bool json) : log_(log), json_(json) {}
    void Chunk(const BYTE* bytes, DWORD n)
    {
        if (!json_) return;
        const Json chunk{{"time", UtcStamp()}, {"bytes", n}, {"hex", HexWords(bytes, static_cast<int>(n))}, {"ok", true}};
        std::fputs(JsonLine(chunk).c_str(), stdout);
        std::fflush(stdout);
    }
    void Put(const std::string& s)
    {
        if (!json_) {
            std::fwrite(s.data(), 1, s.size(), stdout);
            std::fflush(stdout);
        }
        log_.Put(s);
    }
    // Closes the log; false when it, or a line before, failed.
    bool Close() { return log_.Close(); }
    bool failed() const { return log_.failed(); }
    int error() const { return log_.error(); }

private:
    FlushedLines log_;
    bool json_;
};

// The bytes of hex text: pairs of hex digits, blanks and line breaks
// between pairs and nowhere else. False, with what is wrong, for anything
// else, and for no byte at all.
bool HexPairs(const std::string& text, Bytes* out, std::string* why)
{
    auto digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    out->clear();
    for (std::size_t i = 0; i < text.size();) {
        if (blank(text[i])) {
            ++i;
            continue;
        }
        if (!digit(text[i]) || i + 1 >= text.size() || !digit(text[i + 1])) {
            *why = "pairs of hex digits only, not " + JsonQuote(text.substr(i, 2)) + " at character " +
                   std::to_string(i + 1);
            return false;
        }
        out->push_back(static_cast<BYTE>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    if (out->empty()) return *why = "no byte given", false;
    return true;
}

// --interval: N sends, or T seconds as "Ts".
LinkCut IntervalOption(const std::string& v)
{
    const bool seconds = !v.empty() && v.back() == 's';
    const std::string digits = seconds ? v.substr(0, v.size() - 1) : v;
    const bool whole = !digits.empty() && digits.size() <= 9 &&
                       digits.find_first_not_of("0123456789") == std::string::npos;
    const long n = whole ? std::strtol(digits.c_str(), nullptr, 10) : 0;
    if (n < 1 || n > (seconds ? 86400 : 1000000))
        Usage("--interval takes N sends (1 to 1000000) or Ts seconds (1s to 86400s), not " + v);
    return {seconds ? LinkCut::By::Seconds : LinkCut::By::Sends, static_cast<double>(n)};
}

// A file written anew, opened as the monitor's log is (no link of another
// user's followed, no FIFO waited on), then emptied: the series' header
// must be its first line. nullptr with errno set when it cannot be.
FILE* WriteAnew(const std::string& path)
{
    FILE* f = AppendTo(path);
#ifdef _WIN32
    if (f && _chsize_s(_fileno(f), 0) != 0) {
#else
    if (f && ftruncate(fileno(f), 0) != 0 && errno != EINVAL) {  // EINVAL: a device, nothing to empty
#endif
        const int error = errno;
        std::fclose(f);
        errno = error;
        return nullptr;
    }
    return f;
}

// The link test's series as it runs: a CSV line for each interval as it
// closes, flushed, and the last, partial one at the end. A file that stops
// taking lines is told of once, in failed().
class SeriesOut {
public:
    SeriesOut(FILE* file, LinkCut cut) : file_(file), cutter_(cut) { file_.Put(LinkCsvHeader()); }
    // One evaluation; the series books it beside the strip's counts.
    void Book(double t, Echo echo, int evaluation)
    {
        LinkInterval closed;
        if (cutter_.Add(series_.Book(t, echo, evaluation), &closed)) file_.Put(LinkCsvLine(closed));
    }
    // The clock at now: an interval by seconds that it has passed is closed.
    void Tick(double now)
    {
        LinkInterval closed;
        if (cutter_.CloseBy(now, &closed)) file_.Put(LinkCsvLine(closed));
    }
    // Writes the partial interval and closes the file; false when it, or a
    // line before, failed.
    bool Close()
    {
        LinkInterval last;
        if (cutter_.Finish(&last)) file_.Put(LinkCsvLine(last));
        return file_.Close();
    }
    bool failed() const { return file_.failed(); }
    int error() const { return file_.error(); }

private:
    FlushedLines file_;
    LinkCutter cutter_;
    LinkSeries series_{1024};  // its points are not read here: a few of them bound its memory
};

// The wall clock as the series takes it: seconds since the epoch.
double WallSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int MonitorCommand(const Options& o)
{
    enum class Show { Text, Hex, HexDump } show = Show::Text;
    if (o.monitor.hex && o.monitor.hexdump) Usage("monitor takes --hex or --hexdump, not both");
    if (o.monitor.hex) show = Show::Hex;
    if (o.monitor.hexdump) show = Show::HexDump;
    const bool stamps = o.monitor.stamps;
    const std::string& logPath = o.monitor.log;
    const long seconds = o.monitor.seconds.empty() ? 0 : NumberOption("--seconds", o.monitor.seconds, 1, 86400 * 365);
    FILE* log = nullptr;
    if (!logPath.empty() && !(log = AppendTo(logPath)))
        Usage("--log: cannot write " + logPath + ": " + std::strerror(errno));
    RadioLink link;
    std::string why;
    Report r(o);
    if (!OpenDataLine(o, &link, &why)) return r.Finish(ExitPort, why);

    MonitorOut out(log, o.json);
    long long received = 0;
    auto logError = [&] { return "--log: cannot write " + logPath + ": " + std::strerror(out.error()); };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool lineStart = true, crPending = false;
    Bytes pending;  // of a hex dump line
    auto flushDump = [&] {
        if (pending.empty()) return;
        out.Put((stamps ? Stamp() : "") + HexDumpLine(pending.data(), static_cast<int>(pending.size())) + "\n");
        pending.clear();
    };
    while (!g_interrupted && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
        BYTE buf[1024];
        DWORD got = 0;
        if (!link.Receive(buf, sizeof buf, 50, &got)) {
            flushDump();
            out.Close();
            return r.Finish(ExitPort, "the port " + link.port() + " is gone (device removed)");
        }
        if (out.failed()) break;
        if (got == 0) {
            flushDump();  // a pause ends a dump line
            continue;
        }
        received += got;
        out.Chunk(buf, got);
        switch (show) {
        case Show::HexDump:
            for (DWORD i = 0; i < got; ++i) {
                pending.push_back(buf[i]);
                if (pending.size() == 16) flushDump();
            }
            break;
        case Show::Hex: out.Put((stamps ? Stamp() : "") + BytesToHexText(buf, static_cast<int>(got)) + "\n"); break;
        case Show::Text: {
            const std::string text = UnifyLineEnds(std::string(buf, buf + got), &crPending);
            std::string shown;
            for (char c : text) {
                if (lineStart && stamps) shown += Stamp();
                shown += c;
                lineStart = c == '\n';
            }
            out.Put(shown);
            break;
        }
        }
    }
    flushDump();
    r.Add("port", link.port());
    r.Add("received", received);
    if (!out.Close()) return r.Finish(ExitRadioFailed, logError());
    if (g_interrupted) {
        r.Add("event", "end");
        return o.json ? r.Finish(InterruptedExit(), InterruptedWord()) : InterruptedExit();
    }
    return o.json ? r.Finish(ExitDone) : ExitDone;  // the lines shown are the report
}

int SendDataCommand(const Options& o)
{
    const bool hex = o.send.hex;
    if (o.send.text.has_value() == o.send.file.has_value()) Usage("send takes a text or --file FILE");
    std::string text = o.send.text.value_or("");
    const std::string file = o.send.file.value_or("");
    if (o.send.file && file.empty()) Usage("--file names no file");
    const long repeat = NumberOption("--repeat", o.send.repeat, 1, 1000000);
    const long period = NumberOption("--period", o.send.period, 0, 86400000);
    if (!file.empty()) {
        // Held whole before anything is sent; no end ("-" on a stream
        // without one, /dev/zero) is refused, not grown into.
        constexpr std::size_t kSendMaxBytes = 64 * 1024 * 1024;
        bool whole = false;
        if (!ReadInput(file, kSendMaxBytes, &text, &whole)) Usage("--file: cannot read " + file);
        if (!whole) Usage("--file: " + file + " holds more than 64 MiB");
    }
    Bytes block(text.begin(), text.end());
    if (hex) {
        std::string why;
        if (!HexPairs(text, &block, &why)) Usage("--hex: " + why);
    }
    RadioLink link;
    std::string why;
    Report r(o);
    if (!OpenDataLine(o, &link, &why)) return r.Finish(ExitPort, why);
    long long total = 0;
    for (long k = 0; k < repeat && !g_interrupted; ++k) {
        if (k > 0) SleepUnlessInterrupted(std::chrono::steady_clock::now() + std::chrono::milliseconds(period));
        if (g_interrupted) break;
        DWORD written = 0;
        const bool ok = link.Send(block.data(), static_cast<DWORD>(block.size()), &written);
        total += written;
        if (!ok && link.Stopped()) break;  // told what went, below
        if (!ok) {
            r.Add("sent", total);
            if (link.Gone()) return r.Finish(ExitPort, "the port " + link.port() + " is gone (device removed)");
            if (written == block.size())
                return r.Finish(ExitRadioFailed, "the device took the bytes but has sent nothing for a second");
            return r.Finish(ExitRadioFailed, "only " + std::to_string(written) + " of " +
                                                 std::to_string(block.size()) + " bytes were sent");
        }
    }
    r.Add("port", link.port());
    r.Add("sent", total);
    if (g_interrupted) return r.Finish(InterruptedExit(), InterruptedWord() + " after " + std::to_string(total) + " bytes");
    return r.Finish(ExitDone);
}

int LinkTestCommand(const Options& o)
{
    const LinkTestOptions& t = o.linkTest;
    const std::string& role = t.role;
    const std::string& text = t.text;
    const long seconds = NumberOption("--seconds", t.seconds, 1, 86400 * 365);
    const long every = t.every.empty() ? 0 : NumberOption("--every", t.every, 1, 86400);
    const long period = NumberOption("--period", t.period, 100, 3600000);
    const long minSuccess = NumberOption("--min-success", t.minSuccess, 0, 100);
    if (role != "record" && role != "echo") Usage("link-test takes --role record or --role echo");
    if (text.empty()) Usage("--text is empty");
    const LinkCut cut = IntervalOption(t.interval);
    if (t.intervalGiven && t.csv.empty()) Usage("--interval cuts the series of --csv FILE");
    if (!t.csv.empty() && role != "record") Usage("--csv is the recording station's series");
    FILE* csv = nullptr;
    if (!t.csv.empty() && !(csv = WriteAnew(t.csv)))
        Usage("--csv: cannot write " + t.csv + ": " + std::strerror(errno));
    std::optional<SeriesOut> series;
    if (csv) series.emplace(csv, cut);
    if (series && series->failed()) {  // not even the header went in (a full disk): before any send
        const std::string error = "--csv: cannot write " + t.csv + ": " + std::strerror(series->error());
        series->Close();
        Report r(o);
        r.Aside();
        return r.Finish(ExitRadioFailed, error);
    }
    RadioLink link;
    std::string why;
    Report r(o);
    if (!OpenDataLine(o, &link, &why)) {
        if (series) series->Close();
        return r.Finish(ExitPort, why);
    }

    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto nextReport = Clock::now() + std::chrono::seconds(every);
    EchoCounts counts;
    long long echoed = 0;  // bytes the echo station sent back
    // The counts as a line of their own; with code, the command's outcome too.
    auto csvError = [&] { return "--csv: cannot write " + t.csv + ": " + std::strerror(series->error()); };
    auto print = [&](const char* event, int code = ExitDone, const std::string& error = {}) {
        // The series ends with the test, its partial interval written.
        std::string why = error;
        if (std::string(event) == "end" && series && !series->Close() && code == ExitDone) {
            code = ExitRadioFailed;
            why = csvError();
        }
        Report line(o);
        if (std::string(event) == "progress") line.Aside();  // the end line is the test's record
        line.Add("event", event);
        line.Add("sent", counts.sent);
        line.Add("matched", counts.matched);
        line.Add("rec_err", counts.recErr);
        line.Add("no_reply", counts.noReply);
        line.Add("longer", counts.longer);
        line.Add("shorter", counts.shorter);
        // A number in JSON; the text the window's strip shows in lines.
        const std::string success = counts.sent ? SuccessText(counts.matched, counts.sent) : "0.0000";
        line.Add("success", Json(std::stod(success)), success);
        return line.Finish(code, why);
    };
    // What comes within the wait: the echo, or for the echo station what it
    // is to send back; the progress lines and the series' intervals go on
    // meanwhile.
    auto gather = [&](Clock::time_point until, std::string* got) {
        return link.GatherEcho(until, got, [&] {
            if (o.json && every > 0 && Clock::now() >= nextReport) {
                print("progress");
                nextReport += std::chrono::seconds(every);
            }
            if (series) series->Tick(WallSeconds());
            return !g_interrupted;
        });
    };
    // The wait for the next send, the series' intervals closed on the way.
    auto waitUntil = [&](Clock::time_point until) {
        while (!g_interrupted && Clock::now() < until) {
            SleepUnlessInterrupted(std::min(until, Clock::now() + std::chrono::milliseconds(100)));
            if (series) series->Tick(WallSeconds());
        }
    };
    const std::string gone = "the port " + link.port() + " is gone (device removed)";
    while (!g_interrupted && Clock::now() < end) {
        std::string got;
        if (role == "record") {
            DWORD written = 0;
            const auto sentAt = Clock::now();
            // The counts so far are the test's outcome, whatever ends it.
            if ((!link.Send(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), &written) &&
                 link.Gone()) ||
                !gather(sentAt + std::chrono::milliseconds(period), &got))
                return print("end", ExitPort, gone);
            if (g_interrupted) break;  // a send whose echo was not waited out counts nowhere
            // The series numbers the evaluation as BookEcho does: one after the sends before.
            if (series) series->Book(WallSeconds(), JudgeEcho(text, got), counts.sent + 1);
            BookEcho(text, got, &counts);
            if (series && series->failed()) return print("end", ExitRadioFailed, csvError());
            waitUntil(sentAt + std::chrono::milliseconds(period));
        } else {
            if (!gather(end, &got)) return r.Finish(ExitPort, gone);
            DWORD written = 0;
            if (!got.empty()) link.Send(reinterpret_cast<const BYTE*>(got.data()), static_cast<DWORD>(got.size()), &written);
            echoed += written;
        }
    }
    if (role != "record") {
        // The echo station's outcome: what it sent back.
        r.Add("event", "end");
        r.Add("echoed", echoed);
        return g_interrupted ? r.Finish(InterruptedExit(), InterruptedWord()) : r.Finish(ExitDone);
    }
    if (g_interrupted) return print("end", InterruptedExit(), InterruptedWord());
    if (counts.matched * 100LL < minSuccess * static_cast<long long>(counts.sent))
        return print("end", ExitRadioFailed,
                     std::to_string(counts.matched) + " of " + std::to_string(counts.sent) +
                         " sends matched, fewer than --min-success " + std::to_string(minSuccess) + "%");
    return print("end");
}
