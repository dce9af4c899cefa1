// The data terminal's rules: the send buffers and the automatic send's
// period, the receive monitor's line ends, and the judging and counting of
// the link error test's echoes. Its state is TerminalState, the window's.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "HexText.h"
#include "LineEnd.h"

constexpr int ManualSendBufferSize = 1000;
constexpr int AutoSendBufferSize = 1024;
constexpr DWORD RecDataMax = 1024;  // the most one monitor tick takes
// Empty monitor ticks that pass quietly after the last byte; the next one
// echoes or forces the next test send.
constexpr int RecQuietTicks = 6;

// A period text as a whole number of milliseconds (optional sign, decimal
// digits, blanks around); false for anything else.
bool ParsePeriod(const std::string& text, int* period);

// The automatic send's timer ticks every 10 ms.
constexpr int TrttTickMs = 10;
// A tick count that makes the next automatic send due whatever the period.
constexpr int TrttSendNow = 1 << 30;

// Whether an automatic send is due at this tick count for the period: once
// the period has passed by the ticks (period / 10 ticks, at least one).
inline bool AutoSendDue(int period, int tick)
{
    return tick >= std::max(1, period / TrttTickMs);
}

// The success percentage as the test shows it: "66.6667".
std::string SuccessText(int matched, int sent);

// Line ends as the receive monitor shows them: CR LF, a lone LF and a lone CR
// each end one line (LF), and *ends, when given, gets the kind of each in
// order. A CR that ends a chunk may be half of a CR LF that the next chunk
// completes: *crPending carries that over, and the LF that completes it adds
// no line end but sets *completesCr.
std::string UnifyLineEnds(const std::string& chunk, bool* crPending, std::vector<LineEnd>* ends = nullptr,
                          bool* completesCr = nullptr);

// How the link error test's text came back from the echo station: exact,
// changed (same length), longer, shorter, or not at all.
enum class Echo { Matched, Changed, Longer, Shorter, None };
Echo JudgeEcho(const std::string& text, const std::string& echo);

// The counts of one recording station, judged echo by echo.
struct EchoCounts {
    int sent = 0, matched = 0, recErr = 0, noReply = 0, longer = 0, shorter = 0;
};

// The window evaluates the test at every send, judging what came since the
// send before: its first evaluation (number 0) comes before any echo can
// have come, and its second judges the first send's echo, which may be
// missing only because the far station has not started yet. A missing echo
// counts from this evaluation on.
constexpr int FirstCountedNoReply = 2;
// Counts the echo judged at that evaluation (the evaluations are the
// caller's to count).
void CountEvaluation(Echo echo, int evaluation, EchoCounts* counts);
// Books the echo of one send of the text, judged as soon as it is in:
// counts->sent sends were booked before it, and the window would judge this
// echo at its evaluation one later, so both count the same.
void BookEcho(const std::string& text, const std::string& echo, EchoCounts* counts);
