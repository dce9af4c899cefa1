// The link error test as a series: the intervals it is cut into, the merge
// that bounds its memory, its exact totals, and its CSV.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terminal/LinkSeries.h"
#include "terminal/Terminal.h"

namespace {

constexpr double T0 = 1'800'000'000;  // some instant in 2027

struct Booking {
    double t;  // seconds after T0
    Echo echo;
};

// A stretch as a test expects it: times after T0 and the six counts.
struct Stretch {
    double start, end;
    int sent, matched, recErr, noReply, longer, shorter;
};

Stretch StretchOf(const LinkInterval& i)
{
    const EchoCounts& c = i.counts;
    return {i.start - T0, i.end - T0, c.sent, c.matched, c.recErr, c.noReply, c.longer, c.shorter};
}

std::string Text(const Stretch& s)
{
    char text[160];
    std::snprintf(text, sizeof text, "%g..%g sent %d matched %d rec_err %d no_reply %d longer %d shorter %d", s.start,
                  s.end, s.sent, s.matched, s.recErr, s.noReply, s.longer, s.shorter);
    return text;
}

std::vector<std::string> Texts(const std::vector<LinkInterval>& series)
{
    std::vector<std::string> texts;
    for (const LinkInterval& i : series) texts.push_back(Text(StretchOf(i)));
    return texts;
}

std::vector<std::string> Texts(const std::vector<Stretch>& stretches)
{
    std::vector<std::string> texts;
    for (const Stretch& s : stretches) texts.push_back(Text(s));
    return texts;
}

// Books the run as the window evaluates it: evaluation i judges booking i.
void BookRun(const std::vector<Booking>& run, LinkSeries* series)
{
    for (std::size_t i = 0; i < run.size(); ++i) series->Book(T0 + run[i].t, run[i].echo, static_cast<int>(i));
}

// Two missing echoes first (the far station not started yet), then each
// outcome, a pause, and two matches.
const std::vector<Booking> kRun = {
    {0, Echo::None},      {2, Echo::None},  {4, Echo::Matched}, {6, Echo::Changed},  {8, Echo::None},
    {9.5, Echo::Matched}, {11, Echo::Longer}, {13, Echo::Shorter}, {20, Echo::Matched}, {21, Echo::Matched},
};

TEST(LinkSeries, CutsARunBySendsAndBySeconds)
{
    LinkSeries series;
    BookRun(kRun, &series);
    const double all = -std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        LinkCut cut;
        double from;  // after T0
        std::vector<Stretch> intervals;
    };
    using By = LinkCut::By;
    const Case cases[] = {
        {"10 s",
         {By::Seconds, 10},
         all,
         {{0, 9.5, 6, 2, 1, 1, 0, 0}, {11, 13, 2, 0, 0, 0, 1, 1}, {20, 21, 2, 2, 0, 0, 0, 0}}},
        // The empty stretch from 15 s to 20 s is no interval.
        {"5 s",
         {By::Seconds, 5},
         all,
         {{0, 4, 3, 1, 0, 0, 0, 0}, {6, 9.5, 3, 1, 1, 1, 0, 0}, {11, 13, 2, 0, 0, 0, 1, 1}, {20, 21, 2, 2, 0, 0, 0, 0}}},
        // The last interval is partial.
        {"4 sends",
         {By::Sends, 4},
         all,
         {{0, 6, 4, 1, 1, 0, 0, 0}, {8, 13, 4, 1, 0, 1, 1, 1}, {20, 21, 2, 2, 0, 0, 0, 0}}},
        // Intervals count from the test's start whatever is left out: from
        // 12 s on, the 10 s interval holds only the booking at 13 s, and the
        // second interval of 4 sends only its last three.
        {"10 s from 12 s", {By::Seconds, 10}, 12, {{13, 13, 1, 0, 0, 0, 0, 1}, {20, 21, 2, 2, 0, 0, 0, 0}}},
        {"4 sends from 9 s", {By::Sends, 4}, 9, {{9.5, 13, 3, 1, 0, 0, 1, 1}, {20, 21, 2, 2, 0, 0, 0, 0}}},
        {"from after the end", {By::Seconds, 10}, 22, {}},
        // A size that cuts nothing gives every kept point.
        {"0 s", {By::Seconds, 0}, 12, {{13, 13, 1, 0, 0, 0, 0, 1}, {20, 20, 1, 1, 0, 0, 0, 0}, {21, 21, 1, 1, 0, 0, 0, 0}}},
        {"0.5 sends", {By::Sends, 0.5}, 19, {{20, 20, 1, 1, 0, 0, 0, 0}, {21, 21, 1, 1, 0, 0, 0, 0}}},
        {"1.9 sends are 1", {By::Sends, 1.9}, 19, {{20, 20, 1, 1, 0, 0, 0, 0}, {21, 21, 1, 1, 0, 0, 0, 0}}},
        {"a day", {By::Seconds, 86400}, all, {{0, 21, 10, 4, 1, 1, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Texts(series.Series(c.cut, T0 + c.from)), Texts(c.intervals));
    }
    series.Clear();
    EXPECT_TRUE(series.Empty());
    EXPECT_TRUE(series.Series({By::Seconds, 10}).empty());
    EXPECT_EQ(series.Totals().sent, 0);
}

TEST(LinkSeries, CountsEveryEvaluationAsTheStripDoes)
{
    // A missing echo counts nowhere at the first two evaluations and from
    // the third on; every evaluation is a send. Book numbers them as the
    // window does (CountEvaluation) and as radioctl does (BookEcho, one
    // later): the totals are the strip's counts either way.
    const std::string text = "HELLO";
    const std::vector<std::string> echoes = {"", "", "", "HELLO", "HELLx", "HELLO!", "HELL", "", "HELLO"};
    for (int later : {0, 1}) {
        SCOPED_TRACE(later ? "as radioctl numbers them" : "as the window numbers them");
        LinkSeries series;
        EchoCounts strip;
        for (std::size_t i = 0; i < echoes.size(); ++i) {
            const Echo echo = JudgeEcho(text, echoes[i]);
            series.Book(T0 + static_cast<double>(i), echo, static_cast<int>(i) + later);
            if (later) {
                BookEcho(text, echoes[i], &strip);
            } else {
                CountEvaluation(echo, strip.sent, &strip);
                ++strip.sent;
            }
        }
        const EchoCounts& t = series.Totals();
        EXPECT_EQ(Texts(std::vector<Stretch>{{0, 0, t.sent, t.matched, t.recErr, t.noReply, t.longer, t.shorter}}),
                  Texts(std::vector<Stretch>{
                      {0, 0, strip.sent, strip.matched, strip.recErr, strip.noReply, strip.longer, strip.shorter}}));
        EXPECT_EQ(t.sent, 9);
        EXPECT_EQ(t.noReply, later ? 3 : 2);
        // The points hold each evaluation's own outcome.
        const std::vector<LinkInterval>& points = series.Points();
        ASSERT_EQ(points.size(), echoes.size());
        for (int i = 0; i < 2 - later; ++i) EXPECT_EQ(Text(StretchOf(points[i])), Text({1.0 * i, 1.0 * i, 1, 0, 0, 0, 0, 0}));
        EXPECT_EQ(points[2 - later].counts.noReply, 1);
    }
}

TEST(LinkSeries, MergesNeighboursWhenFullAndKeepsWhatWasMerged)
{
    // Four points: the fifth booking merges them into two of two sends, the
    // ninth those into two of four.
    LinkSeries series(4);
    std::vector<Booking> run;
    for (int i = 0; i < 10; ++i) run.push_back({1.0 * i, i % 3 == 0 ? Echo::Changed : Echo::Matched});
    BookRun(run, &series);
    EXPECT_EQ(series.SendsPerPoint(), 4);
    const std::vector<Stretch> kept = {{0, 3, 4, 2, 2, 0, 0, 0}, {4, 7, 4, 3, 1, 0, 0, 0}, {8, 9, 2, 1, 1, 0, 0, 0}};
    EXPECT_EQ(Texts(series.Points()), Texts(kept));
    // A cut finer than what was kept gives the kept points, by sends and by
    // seconds; a coarser one sums them.
    using By = LinkCut::By;
    for (LinkCut finer : {LinkCut{By::Sends, 1}, LinkCut{By::Sends, 3}, LinkCut{By::Seconds, 1}, LinkCut{By::Seconds, 2.5}}) {
        SCOPED_TRACE(finer.size);
        EXPECT_EQ(Texts(series.Series(finer)), Texts(kept));
    }
    EXPECT_EQ(Texts(series.Series({By::Sends, 8})), Texts(std::vector<Stretch>{{0, 7, 8, 5, 3, 0, 0, 0}, kept[2]}));
    EXPECT_EQ(Texts(series.Series({By::Seconds, 60})), Texts(std::vector<Stretch>{{0, 9, 10, 6, 4, 0, 0, 0}}));
    series.Clear();
    EXPECT_EQ(series.SendsPerPoint(), 1);
}

TEST(LinkSeries, ALongRunStaysInItsPointsWithExactTotals)
{
    // Ten million evaluations (a send every 2 s for seven and a half
    // months) in 64 points.
    constexpr int kBookings = 10'000'000;
    constexpr std::size_t kMax = 64;
    LinkSeries series(kMax);
    EchoCounts strip;
    const Echo kinds[] = {Echo::Matched, Echo::Matched, Echo::None, Echo::Changed, Echo::Matched, Echo::Longer, Echo::Shorter};
    for (int i = 0; i < kBookings; ++i) {
        const Echo echo = kinds[(i + i / 7) % 7];
        series.Book(T0 + 2.0 * i, echo, i);
        CountEvaluation(echo, i, &strip);
        ++strip.sent;
    }
    const EchoCounts& t = series.Totals();
    const auto counts = [](const EchoCounts& c) {
        return std::vector<int>{c.sent, c.matched, c.recErr, c.noReply, c.longer, c.shorter};
    };
    EXPECT_EQ(counts(t), counts(strip));
    const std::vector<LinkInterval>& points = series.Points();
    ASSERT_LE(points.size(), kMax);
    EXPECT_GT(points.size(), kMax / 2);  // a merge frees half, not all
    // The points hold equally many sends (the last up to as many), follow
    // one another in time, and add up to the totals.
    EchoCounts sum;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const LinkInterval& p = points[k];
        if (k + 1 < points.size()) {
            EXPECT_EQ(p.counts.sent, series.SendsPerPoint()) << k;
        }
        EXPECT_LE(p.counts.sent, series.SendsPerPoint()) << k;
        if (k > 0) {
            EXPECT_GT(p.start, points[k - 1].end) << k;
        }
        EXPECT_EQ(p.end - p.start, 2.0 * (p.counts.sent - 1)) << k;
        sum.sent += p.counts.sent;
        sum.matched += p.counts.matched;
        sum.recErr += p.counts.recErr;
        sum.noReply += p.counts.noReply;
        sum.longer += p.counts.longer;
        sum.shorter += p.counts.shorter;
    }
    EXPECT_EQ(counts(sum), counts(strip));
    const std::vector<LinkInterval> whole = series.Series({LinkCut::By::Seconds, 1e9});
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(counts(whole[0].counts), counts(strip));
    EXPECT_EQ(whole[0].start, T0);
    EXPECT_EQ(whole[0].end, T0 + 2.0 * (kBookings - 1));
}

TEST(LinkSeries, IntervalsClosedAsTheTestRunsAreTheSeriesCutAfterwards)
{
    // radioctl writes each interval as it closes, by booking or by the
    // clock; the window cuts the kept series when it draws. Both are one
    // cut: the same intervals, also where times fall on an interval's end
    // only as far as the rounding of tenths goes, and where the clock is
    // set back.
    std::vector<Booking> run = kRun;
    unsigned seed = 7;
    double t = 30;
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        t += 0.1 * static_cast<double>(1 + (seed >> 16) % 25);
        if (i == 150) t -= 5;  // the clock set back
        const Echo kinds[] = {Echo::Matched, Echo::None, Echo::Changed, Echo::Longer, Echo::Shorter};
        run.push_back({t, kinds[(seed >> 8) % 5]});
    }
    using By = LinkCut::By;
    for (LinkCut cut : {LinkCut{By::Seconds, 10}, LinkCut{By::Seconds, 0.3}, LinkCut{By::Seconds, 3.5},
                        LinkCut{By::Sends, 7}, LinkCut{By::Sends, 1}}) {
        SCOPED_TRACE(std::string(cut.by == By::Sends ? "sends " : "seconds ") + std::to_string(cut.size));
        LinkSeries series;
        LinkCutter cutter(cut);
        std::vector<LinkInterval> written;
        LinkInterval closed;
        for (std::size_t i = 0; i < run.size(); ++i) {
            const double now = T0 + run[i].t;
            if (cutter.CloseBy(now, &closed)) written.push_back(closed);
            if (cutter.Add(series.Book(now, run[i].echo, static_cast<int>(i)), &closed)) written.push_back(closed);
        }
        if (cutter.Finish(&closed)) written.push_back(closed);
        EXPECT_FALSE(cutter.Finish(&closed));
        EXPECT_EQ(Texts(written), Texts(series.Series(cut)));
        EXPECT_GT(written.size(), 5u);
    }
}

TEST(LinkSeries, CsvLinesInLocalTimeWithTheOffset)
{
    EXPECT_EQ(LinkCsvHeader(), "start,end,sent,matched,rec_err,no_reply,longer,shorter,success_percent\r\n");
    LinkInterval i;
    i.start = 1'798'761'599.9996;  // a breath before 2027 in UTC: no rounding into the next second
    i.end = 1'798'761'612.25;
    i.counts = {3, 2, 0, 1, 0, 0};
    LinkInterval none;
    none.start = none.end = i.end;
    EXPECT_DOUBLE_EQ(i.SuccessPercent(), 200.0 / 3);
    EXPECT_EQ(none.SuccessPercent(), 0);
#ifndef _WIN32
    const char* tz = std::getenv("TZ");
    const std::string saved = tz ? tz : "";
    struct Case {
        const char* tz;
        const char* line;
        const char* none;
    };
    const Case cases[] = {
        {"UTC0", "2026-12-31T23:59:59.999+00:00,2027-01-01T00:00:12.250+00:00,3,2,0,1,0,0,66.6667\r\n",
         "2027-01-01T00:00:12.250+00:00,2027-01-01T00:00:12.250+00:00,0,0,0,0,0,0,0.0000\r\n"},
        {"XST-5:30", "2027-01-01T05:29:59.999+05:30,2027-01-01T05:30:12.250+05:30,3,2,0,1,0,0,66.6667\r\n", nullptr},
        {"XST3:30", "2026-12-31T20:29:59.999-03:30,2026-12-31T20:30:12.250-03:30,3,2,0,1,0,0,66.6667\r\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(LinkCsvLine(i), c.line);
        if (c.none) {
            EXPECT_EQ(LinkCsvLine(none), c.none);
        }
    }
    if (tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
#endif
}

}  // namespace
