// The link error test over time: what each evaluation found and when, so a
// run can be looked at as a series (a link that was perfect for ten minutes
// and then lost every third send for one minute) and not only as totals.
//
// The series is kept in memory for a test of days: every point holds the
// same number of sends (one at the start), and when the points are full,
// neighbours merge two by two and each point holds twice as many from then
// on. The whole run is so kept in equal detail, at 65536 points one send a
// point for the first 36 hours of sends every 2 s; the totals are counted
// beside the points and stay exact whatever was merged.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "Terminal.h"

// One stretch of the test: the evaluations booked in it.
struct LinkInterval {
    // Seconds since the Unix epoch, UTC: the first and the last booking's
    // time (equal for a single booking; end > start for a merged point).
    double start = 0, end = 0;
    // sent = sends evaluated in it; matched, recErr, noReply, longer, shorter
    // as the strip counts them.
    EchoCounts counts;
    // matched * 100 / sent; 0 when nothing was sent.
    double SuccessPercent() const;
};

// How a series is cut: every N sends, or every T seconds. Intervals are
// aligned to the start of the test (its first send, its first booking's
// time), so an interval once closed stays as it was while the test goes on.
// A size below one send, or not above zero seconds, cuts at every kept point.
struct LinkCut {
    enum class By { Sends, Seconds } by = By::Seconds;
    double size = 10;
};

// Cuts points, given in time order, into the intervals of a cut: each point
// goes whole into the interval its first send (or its start) falls in, so a
// point coarser than the cut (a merged one) makes an interval of its own and
// the intervals it spans are left out, not made up. The one rule for
// LinkSeries::Series and for a series written as it runs.
class LinkCutter {
public:
    // origin: the time the intervals by seconds count from (NaN: the first
    // point's start); sendsBefore: the sends booked before the first point.
    explicit LinkCutter(LinkCut cut, double origin = std::numeric_limits<double>::quiet_NaN(),
                        long long sendsBefore = 0);
    // Adds the next point; true, with the interval in *closed, when the
    // point closed one (the point that starts the next interval, or the
    // point that fills N sends).
    bool Add(const LinkInterval& point, LinkInterval* closed);
    // True, with the interval in *closed, when the clock at `now` has passed
    // the end of the open interval of a cut by seconds: no later booking can
    // fall in it.
    bool CloseBy(double now, LinkInterval* closed);
    // The open, partial interval, which is emptied; false when nothing is in it.
    bool Finish(LinkInterval* last);

private:
    long long IndexOf(const LinkInterval& point) const;
    double EndOf(long long index) const;  // of an interval by seconds
    bool Take(LinkInterval* closed);

    LinkCut cut_;
    double origin_;
    long long sends_;          // booked before the next point
    long long open_ = 0;       // the index of the open interval
    long long nextIndex_ = 0;  // the least index a point can still go to
    bool have_ = false;        // the open interval holds a point
    LinkInterval interval_;    // the open interval
};

class LinkSeries {
public:
    // Bounded memory: at most maxPoints points (at least 2) are kept.
    explicit LinkSeries(std::size_t maxPoints = 65536);
    // One evaluation at time t, counted exactly as CountEvaluation counts it
    // (so Totals() equals the strip's counts). A time earlier than the last
    // booking's (the clock was set back) is taken as that booking's, so the
    // points stay in order. Answers the booking as it was kept, a point of
    // its own (for a series written as it runs).
    LinkInterval Book(double t, Echo echo, int evaluation);
    void Clear();
    const EchoCounts& Totals() const { return totals_; }  // exact, whatever was merged
    bool Empty() const { return points_.empty(); }
    // The points as kept: each holds SendsPerPoint() sends (the last one
    // up to as many), one per booking until the first merge.
    const std::vector<LinkInterval>& Points() const { return points_; }
    long long SendsPerPoint() const { return sendsPerPoint_; }
    // The series cut into intervals, from time `from` on: points that end
    // before it are left out (-infinity: all). The last interval may be
    // partial. A cut finer than what was kept gives the kept points.
    std::vector<LinkInterval> Series(LinkCut cut, double from = -std::numeric_limits<double>::infinity()) const;

private:
    void MergeNeighbours();

    std::size_t maxPoints_;
    long long sendsPerPoint_ = 1;
    std::vector<LinkInterval> points_;
    EchoCounts totals_;
};

// One evaluation at time t as a point of its own, counted as
// CountEvaluation counts it.
LinkInterval LinkBooking(double t, Echo echo, int evaluation);
// The sum of two stretches of the test, b after a.
LinkInterval MergeIntervals(const LinkInterval& a, const LinkInterval& b);

// The CSV of a series (RFC 4180: one header line, each line ended by CR LF),
// the one format of the window's export and radioctl's --csv:
// start,end,sent,matched,rec_err,no_reply,longer,shorter,success_percent
// with the times in local time as ISO 8601 with milliseconds and the UTC
// offset ("2026-12-26T00:45:12.345+01:00": the clock the technician read,
// and still one instant), and success_percent as the strip shows it.
std::string LinkCsvHeader();
std::string LinkCsvLine(const LinkInterval& i);
// A time as LinkCsvLine writes it.
std::string LinkCsvTime(double t);
