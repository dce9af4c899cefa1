// The link chart: the link error test drawn over time while it runs, in a
// window of its own beside the main window, with the series saved as a
// picture (PNG) or as the table radioctl also writes (CSV).
#pragma once

#include <functional>
#include <vector>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include "terminal/LinkSeries.h"

class QComboBox;
class QPushButton;
class QTimer;

// The test's totals as the main window's strip shows them, text for text.
struct LinkTotalsText {
    QString sent, matched, recErr, noReply, longer, shorter, success;
    bool operator==(const LinkTotalsText& o) const;
};

// What one drawing shows: the time axis (seconds since the epoch), the cut
// the series was taken at, and its intervals in that range.
struct LinkView {
    double from = 0, to = 0;
    LinkCut cut;
    std::vector<LinkInterval> intervals;
};

// Where a drawing of a given size puts its panes.
struct LinkChartLayout {
    QRect success;   // the success line's pane: 100 % at its top row, 0 % at its bottom row
    QRect failures;  // the failure bars' pane, a count per interval
};
// A text as drawn: the box it was given, and the width it needs in the font.
struct LinkText {
    QString text;
    QRect box;
    int needed = 0;
};

// The cut a span of SECONDS is shown at: a round number of seconds that
// gives at most LinkMostIntervals intervals, never below LinkLeastCut (a
// test evaluates about once a second: finer shares would read as noise).
constexpr int LinkMostIntervals = 150;
constexpr double LinkLeastCut = 5;
LinkCut LinkCutFor(double seconds);

// The picture of a view: the totals, the legend, the success line over the
// failure bars, the time axis in local time of day.
class LinkPicture {
public:
    static const QColor SuccessColour;
    // The failure kinds, bottom of a bar first: record error, no reply,
    // longer, shorter.
    static const QColor FailureColours[4];

    LinkPicture(LinkView view, LinkTotalsText totals, const QFont& font);
    ~LinkPicture();
    LinkChartLayout Layout(QSize size) const;
    // Draws the picture; each text drawn goes to *texts when given.
    void Draw(QPainter* p, QSize size, std::vector<LinkText>* texts = nullptr) const;
    QImage Image(QSize size) const;
    // The smallest size that shows every text whole.
    QSize MinimumSize() const;
    // Where the success line passes for an interval: its middle in time, its
    // percentage in height.
    QPointF SuccessPoint(const LinkChartLayout& layout, const LinkInterval& i) const;

private:
    struct Caption;
    struct Row;  // one line of captions, laid out left to right
    std::vector<Row> CaptionRows(int width) const;
    LinkChartLayout Layout(QSize size, const std::vector<Row>& rows) const;
    double X(const QRect& pane, double t) const;

    LinkView view_;
    LinkTotalsText totals_;
    QFont font_;
    std::vector<Caption> captions_;
};

class LinkChartPlot;

// The window: the range to show, the export buttons, the picture below.
// It only reads the series and the strip's totals, at most once a second
// while it is shown.
class LinkChart : public QWidget {
    Q_OBJECT
public:
    LinkChart(const LinkSeries* series, std::function<LinkTotalsText()> totals, QWidget* parent);

    QComboBox* Combo_Range;    // whole run, last 10 min, last 60 min
    QComboBox* Combo_PngSize;  // the window's size, or a fixed one
    QPushButton* Button_SavePng;
    QPushButton* Button_SaveCsv;
    LinkChartPlot* Plot;
    QTimer* Timer_Refresh;

    // The last N minutes each range choice shows (0: the whole run).
    static constexpr int RangeMinutes[] = {0, 10, 60};

    // Reads the series and the totals again, as the timer does.
    void Reload();
    const LinkView& View() const { return view_; }
    const LinkTotalsText& Totals() const { return totals_; }
    LinkPicture Picture() const { return LinkPicture(view_, totals_, font()); }
    // The least size of the picture that shows every text whole.
    QSize LeastPlotSize() const { return leastPlot_; }
    // The size the PNG is saved at: the picture's on screen, or the choice.
    QSize PngSize() const;

    // The buttons' work after their file dialog; each says why it failed, and
    // an existing file is replaced only by one written whole.
    bool WritePng(const QString& path, QSize size);
    bool WriteCsv(const QString& path);

public slots:
    void Button_SavePngClick();
    void Button_SaveCsvClick();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    std::vector<LinkInterval> WholeRunSeries(LinkCut cut);

    const LinkSeries* series_;
    std::function<LinkTotalsText()> totalsOf_;
    LinkView view_;
    LinkTotalsText totals_;
    QSize leastPlot_;
    // What the last reading found: the sends booked, the first booking's
    // time, the range shown.
    struct Reading {
        int sent = 0;
        double first = 0;
        int range = 0;
        bool operator==(const Reading& o) const { return sent == o.sent && first == o.first && range == o.range; }
    };
    bool read_ = false;
    Reading reading_;
    // The whole run cut so far.
    struct WholeRun {
        LinkCut cut;
        double origin = 0;
        long long sendsPerPoint = 0;
        std::size_t fed = 0;  // the points given to the cutter, each final
        LinkCutter cutter{LinkCut{}};
        std::vector<LinkInterval> closed;  // the intervals it closed
    };
    WholeRun wholeRun_;
};

// The picture on screen, at the window's size.
class LinkChartPlot : public QWidget {
    Q_OBJECT
public:
    explicit LinkChartPlot(LinkChart* chart);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    LinkChart* chart_;
};
