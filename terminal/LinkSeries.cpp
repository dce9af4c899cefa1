#include "LinkSeries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

double LinkInterval::SuccessPercent() const
{
    return counts.sent ? counts.matched * 100.0 / counts.sent : 0.0;
}

LinkInterval LinkBooking(double t, Echo echo, int evaluation)
{
    LinkInterval p;
    p.start = p.end = t;
    CountEvaluation(echo, evaluation, &p.counts);
    p.counts.sent = 1;
    return p;
}

LinkInterval MergeIntervals(const LinkInterval& a, const LinkInterval& b)
{
    LinkInterval m;
    m.start = a.start;
    m.end = std::max(a.end, b.end);
    m.counts.sent = a.counts.sent + b.counts.sent;
    m.counts.matched = a.counts.matched + b.counts.matched;
    m.counts.recErr = a.counts.recErr + b.counts.recErr;
    m.counts.noReply = a.counts.noReply + b.counts.noReply;
    m.counts.longer = a.counts.longer + b.counts.longer;
    m.counts.shorter = a.counts.shorter + b.counts.shorter;
    return m;
}

namespace {

// Whether the cut is too fine to cut at all: every point is an interval.
bool CutsAtEveryPoint(const LinkCut& cut)
{
    return cut.by == LinkCut::By::Sends ? !(cut.size >= 1) : !(cut.size > 0);
}

}  // namespace

LinkCutter::LinkCutter(LinkCut cut, double origin, long long sendsBefore)
    : cut_(cut), origin_(origin), sends_(sendsBefore)
{
    if (cut_.by == LinkCut::By::Sends && !CutsAtEveryPoint(cut_)) cut_.size = std::floor(cut_.size);
}

double LinkCutter::EndOf(long long index) const
{
    return origin_ + (static_cast<double>(index) + 1) * cut_.size;
}

long long LinkCutter::IndexOf(const LinkInterval& point) const
{
    const double raw = cut_.by == LinkCut::By::Sends ? std::floor(static_cast<double>(sends_) / cut_.size)
                                                     : std::floor((point.start - origin_) / cut_.size);
    // A clock set back, or a point at the end of an interval the clock has
    // closed, goes into the next one, never into a closed one.
    if (!(raw >= static_cast<double>(nextIndex_))) return nextIndex_;
    long long index = raw < 4e18 ? static_cast<long long>(raw) : static_cast<long long>(4e18);
    if (cut_.by == LinkCut::By::Seconds) {
        // The division may round across an end: the interval is the one
        // whose ends hold the point as CloseBy compares them.
        if (point.start >= EndOf(index)) ++index;
        else if (index > nextIndex_ && point.start < EndOf(index - 1)) --index;
    }
    return index;
}

bool LinkCutter::Take(LinkInterval* closed)
{
    if (!have_) return false;
    *closed = interval_;
    interval_ = LinkInterval{};
    have_ = false;
    nextIndex_ = open_ + 1;
    return true;
}

bool LinkCutter::Add(const LinkInterval& point, LinkInterval* closed)
{
    if (std::isnan(origin_)) origin_ = point.start;
    if (CutsAtEveryPoint(cut_)) {
        sends_ += point.counts.sent;
        *closed = point;
        return true;
    }
    const long long index = IndexOf(point);
    // By seconds, a point past the open interval closes it; by sends the
    // open interval is never full (it closes as it fills, below).
    const bool closedOne = have_ && index > open_ && Take(closed);
    if (have_) {
        interval_ = MergeIntervals(interval_, point);
    } else {
        interval_ = point;
        open_ = index;
        have_ = true;
    }
    sends_ += point.counts.sent;
    if (cut_.by == LinkCut::By::Sends && static_cast<double>(sends_) >= (static_cast<double>(open_) + 1) * cut_.size)
        return Take(closed);
    return closedOne;
}

bool LinkCutter::CloseBy(double now, LinkInterval* closed)
{
    if (!have_ || cut_.by != LinkCut::By::Seconds || CutsAtEveryPoint(cut_)) return false;
    if (!(now >= EndOf(open_))) return false;
    return Take(closed);
}

bool LinkCutter::Finish(LinkInterval* last)
{
    return Take(last);
}

LinkSeries::LinkSeries(std::size_t maxPoints) : maxPoints_(std::max<std::size_t>(maxPoints, 2)) {}

LinkInterval LinkSeries::Book(double t, Echo echo, int evaluation)
{
    if (!points_.empty() && !(t >= points_.back().end)) t = points_.back().end;
    if (std::isnan(t)) t = 0;
    const LinkInterval p = LinkBooking(t, echo, evaluation);
    CountEvaluation(echo, evaluation, &totals_);
    ++totals_.sent;
    const bool lastFull = !points_.empty() && points_.back().counts.sent >= sendsPerPoint_;
    if (lastFull && points_.size() >= maxPoints_) MergeNeighbours();
    if (!points_.empty() && points_.back().counts.sent < sendsPerPoint_)
        points_.back() = MergeIntervals(points_.back(), p);
    else
        points_.push_back(p);
    return p;
}

void LinkSeries::MergeNeighbours()
{
    // A pass over the points once they are full, then as many bookings
    // again before the next: a step or two a booking. Merging only the
    // older ones instead would let the first point swallow nearly the whole
    // run, since it is merged again at every pass.
    std::size_t out = 0;
    for (std::size_t i = 0; i < points_.size(); i += 2)
        points_[out++] = i + 1 < points_.size() ? MergeIntervals(points_[i], points_[i + 1]) : points_[i];
    points_.resize(out);
    sendsPerPoint_ *= 2;
}

void LinkSeries::Clear()
{
    points_.clear();
    sendsPerPoint_ = 1;
    totals_ = EchoCounts{};
}

std::vector<LinkInterval> LinkSeries::Series(LinkCut cut, double from) const
{
    std::vector<LinkInterval> series;
    if (points_.empty()) return series;
    // The intervals count from the test's start, whatever is left out.
    long long sendsBefore = 0;
    std::size_t first = 0;
    while (first < points_.size() && points_[first].end < from) sendsBefore += points_[first++].counts.sent;
    LinkCutter cutter(cut, points_.front().start, sendsBefore);
    LinkInterval closed;
    for (std::size_t i = first; i < points_.size(); ++i)
        if (cutter.Add(points_[i], &closed)) series.push_back(closed);
    if (cutter.Finish(&closed)) series.push_back(closed);
    return series;
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long DaysFromCivil(long long y, int m, int d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

std::string LinkCsvTime(double t)
{
    // Whole milliseconds, cut down, so a time never rounds up into the next
    // second (59.9996 is :59.999, not :60.000).
    const double ms = std::floor(t * 1000.0);
    const long long whole = static_cast<long long>(std::floor(ms / 1000.0));
    const int milli = static_cast<int>(ms - static_cast<double>(whole) * 1000.0);
    const std::time_t tt = static_cast<std::time_t>(whole);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &tt);
#else
    localtime_r(&tt, &local);
#endif
    // The offset is the local fields read as if they were UTC, less the instant.
    const long long localSeconds =
        DaysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) * 86400LL + local.tm_hour * 3600LL +
        local.tm_min * 60LL + local.tm_sec;
    const long long offset = localSeconds - whole;
    const long long absOffset = offset < 0 ? -offset : offset;
    char text[96];  // room for any int the fields could hold
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02lld:%02lld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milli,
                  offset < 0 ? '-' : '+', absOffset / 3600, absOffset / 60 % 60);
    return text;
}

std::string LinkCsvHeader()
{
    return "start,end,sent,matched,rec_err,no_reply,longer,shorter,success_percent\r\n";
}

std::string LinkCsvLine(const LinkInterval& i)
{
    const EchoCounts& c = i.counts;
    std::string line = LinkCsvTime(i.start) + ',' + LinkCsvTime(i.end);
    for (int n : {c.sent, c.matched, c.recErr, c.noReply, c.longer, c.shorter}) line += ',' + std::to_string(n);
    return line + ',' + (c.sent ? SuccessText(c.matched, c.sent) : std::string("0.0000")) + "\r\n";
}
