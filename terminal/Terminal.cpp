/*
 * Applies the terminal's rules to typed periods, received text and link test echoes. Nothing is
 * remembered here: the pending CR and the counts belong to the caller and come in by pointer. For
 * one send, BookEcho lets JudgeEcho classify the reply and CountEvaluation raise the matching
 * count, then counts the send itself.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Terminal.h"

bool ParsePeriod(const std::string& text, int* period)
{
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (*begin == '\0') return false;
    char* end = nullptr;
    // strtol does not clear errno on success, so an old ERANGE would reject a good number.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    // Where long has 64 bits, 3000000000 raises no ERANGE and only the INT_MAX comparison refuses
    // it.
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    *period = static_cast<int>(v);
    return true;
}

std::string SuccessText(int matched, int sent)
{
    // LinkCsvLine tests for zero sends before it calls, as 0 / 0 gives no number to print.
    const float percent = static_cast<float>(matched) * 100.0f / static_cast<float>(sent);
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(percent));
    return text;
}

std::string UnifyLineEnds(const std::string& chunk, bool* crPending, std::vector<LineEnd>* ends, bool* completesCr)
{
    std::string out;
    out.reserve(chunk.size());
    if (completesCr) *completesCr = false;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const char c = chunk[i];
        // Read before the next statement overwrites it with this character's own answer.
        const bool afterCr = *crPending;
        *crPending = c == '\r';
        if (c == '\n' && afterCr) {
            // The LF of a CR LF: the CR made the line end already.
            if (i > 0) {
                // Past index 0 the CR was in this same chunk, so the last entry is its own. At
                // index 0 it came with an earlier call, whose entry may not be in this list, so
                // the caller is told instead.
                if (ends) ends->back() = LineEnd::CrLf;
            } else if (completesCr) {
                *completesCr = true;
            }
            continue;
        }
        if (c == '\r' || c == '\n') {
            out += '\n';
            if (ends) ends->push_back(c == '\r' ? LineEnd::Cr : LineEnd::Lf);
        } else {
            out += c;
        }
    }
    return out;
}

Echo JudgeEcho(const std::string& text, const std::string& echo)
{
    // Tested before emptiness, so an empty echo of an empty text is Matched, not None.
    if (echo == text) return Echo::Matched;
    if (echo.empty()) return Echo::None;
    if (echo.size() == text.size()) return Echo::Changed;
    return echo.size() > text.size() ? Echo::Longer : Echo::Shorter;
}

void CountEvaluation(Echo echo, int evaluation, EchoCounts* c)
{
    if (echo == Echo::None && evaluation < FirstCountedNoReply) return;
    switch (echo) {
    case Echo::Matched: ++c->matched; break;
    case Echo::None: ++c->noReply; break;
    case Echo::Changed: ++c->recErr; break;
    case Echo::Longer: ++c->longer; break;
    case Echo::Shorter: ++c->shorter; break;
    }
}

void BookEcho(const std::string& text, const std::string& echo, EchoCounts* c)
{
    // With sent at 0 this is evaluation 1, so a missing first echo raises no count although the
    // send is still booked; from the second send on it counts as noReply.
    CountEvaluation(JudgeEcho(text, echo), c->sent + 1, c);
    ++c->sent;
}
