#include "LinkChart.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>

#include "Language.h"
#include "app/vcl/vcl.h"
#include "app/vcl/widgets.h"

bool LinkTotalsText::operator==(const LinkTotalsText& o) const
{
    return sent == o.sent && matched == o.matched && recErr == o.recErr && noReply == o.noReply && longer == o.longer &&
           shorter == o.shorter && success == o.success;
}

namespace {

QString Text(const char* english, const char* chinese)
{
    return QString::fromUtf8(LangText(english, chinese));
}

// Round steps of time, in seconds: for the cut and for the time axis' ticks.
constexpr double kRoundSeconds[] = {1,   2,    5,    10,   15,    30,    60,    120,   300,   600,
                                    900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800};

// The least round step of at least `seconds`; whole days beyond the table.
double RoundUp(double seconds)
{
    for (double s : kRoundSeconds)
        if (s >= seconds) return s;
    return std::ceil(seconds / 86400) * 86400;
}

// A count axis' top: 1, 2, 5, 10, 20, 50... at least `n`.
int RoundCount(int n)
{
    for (int scale = 1;; scale *= 10)
        for (int m : {1, 2, 5})
            if (m * scale >= n) return m * scale;
}

int Failures(const EchoCounts& c)
{
    return c.recErr + c.noReply + c.longer + c.shorter;
}

// The time of day at t in the system's time zone, to the second or the minute.
QString TimeOfDay(double t, bool seconds)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(t * 1000)));
    return local.toString(seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

// "per 10 s", "per 5 min", "per 1 h": the cut, for the failure pane's title.
QString CutText(const LinkCut& cut)
{
    const double s = cut.size;
    if (s >= 3600 && std::fmod(s, 3600) == 0) return QString::number(s / 3600) + QStringLiteral(" h");
    if (s >= 60 && std::fmod(s, 60) == 0) return QString::number(s / 60) + QStringLiteral(" min");
    return QString::number(s) + QStringLiteral(" s");
}

QString FailuresTitle(const LinkCut& cut)
{
    return Text("Failures per %1", "每%1失败次数").arg(CutText(cut));
}

// Says what became of a file: %1 in the texts is the file, %2 why.
void Say(const char* english, const char* chinese, const QString& path, const QString& why)
{
    auto text = [&](const char* t) { return QString::fromUtf8(t).arg(QDir::toNativeSeparators(path), why).toUtf8(); };
    ShowInLanguage(text(english).constData(), text(chinese).constData(), "链路图");
}

}  // namespace

LinkCut LinkCutFor(double seconds)
{
    LinkCut cut;
    cut.by = LinkCut::By::Seconds;
    cut.size = std::max(LinkLeastCut, RoundUp(seconds / LinkMostIntervals));
    return cut;
}

// ---- the picture ------------------------------------------------------------

const QColor LinkPicture::SuccessColour(0, 102, 204);
const QColor LinkPicture::FailureColours[4] = {QColor(230, 126, 0), QColor(200, 30, 30), QColor(128, 64, 160),
                                               QColor(120, 120, 40)};

// A caption of the rows above the panes, with a colour mark before it when it
// is a legend's entry; measured once, when the picture is made.
struct LinkPicture::Caption {
    QString text;
    QColor mark;        // invalid: no mark
    bool line = false;  // the mark is a line, not a box
    bool legend = false;
    int width = 0;  // the text's
};

struct LinkPicture::Row {
    struct Item {
        const Caption* caption;
        QRect box;  // the text's, in the row
    };
    std::vector<Item> items;
    int height = 0;
};

LinkPicture::LinkPicture(LinkView view, LinkTotalsText totals, const QFont& font)
    : view_(std::move(view)), totals_(std::move(totals)), font_(font)
{
    const QFontMetrics fm(font_);
    // The totals first, as the strip shows them; then the legend.
    captions_ = {
        {Text("Sent: ", "发送：") + totals_.sent, {}, false, false, 0},
        {Text("Matched: ", "正确：") + totals_.matched, {}, false, false, 0},
        {Text("Record errors: ", "误码：") + totals_.recErr, {}, false, false, 0},
        {Text("No reply: ", "无回复：") + totals_.noReply, {}, false, false, 0},
        {Text("Longer: ", "过长：") + totals_.longer, {}, false, false, 0},
        {Text("Shorter: ", "过短：") + totals_.shorter, {}, false, false, 0},
        {Text("Success: ", "成功率：") + totals_.success + QStringLiteral(" %"), {}, false, false, 0},
        {Text("Success %", "成功率 %"), SuccessColour, true, true, 0},
        {Text("Record error", "误码"), FailureColours[0], false, true, 0},
        {Text("No reply", "无回复"), FailureColours[1], false, true, 0},
        {Text("Longer", "过长"), FailureColours[2], false, true, 0},
        {Text("Shorter", "过短"), FailureColours[3], false, true, 0},
    };
    for (Caption& c : captions_) c.width = fm.horizontalAdvance(c.text);
}

LinkPicture::~LinkPicture() = default;

std::vector<LinkPicture::Row> LinkPicture::CaptionRows(int width) const
{
    const QFontMetrics fm(font_);
    const int gap = fm.height(), mark = fm.height() * 3 / 4 + fm.height() / 3;
    std::vector<Row> rows;
    int x = 0;
    for (std::size_t i = 0; i < captions_.size(); ++i) {
        const Caption& c = captions_[i];
        const int markWidth = c.mark.isValid() ? mark : 0;
        // The legend starts a row of its own; a caption that does not fit
        // beside the last goes to the next row.
        if (rows.empty() || (c.legend && !captions_[i - 1].legend) || (x > 0 && x + markWidth + c.width > width)) {
            rows.emplace_back();
            rows.back().height = fm.height();
            x = 0;
        }
        rows.back().items.push_back({&c, QRect(x + markWidth, 0, c.width, fm.height())});
        x += markWidth + c.width + gap;
    }
    return rows;
}

QSize LinkPicture::MinimumSize() const
{
    const QFontMetrics fm(font_);
    const int margin = fm.height() / 2;
    int widest = 0;
    for (const Row& r : CaptionRows(0))
        for (const Row::Item& i : r.items) widest = std::max(widest, i.box.right() + 1);
    const int axis = fm.horizontalAdvance(QStringLiteral("100 %")) + margin;
    const int plot = std::max(3 * fm.horizontalAdvance(QStringLiteral("00:00:00")),
                              fm.horizontalAdvance(FailuresTitle(view_.cut)));
    const int width = std::max(widest, axis + plot + fm.horizontalAdvance(QStringLiteral("00:00:00")) / 2) + 2 * margin;
    int height = 2 * margin;
    for (const Row& r : CaptionRows(width - 2 * margin)) height += r.height;
    height += 3 * margin + 12 * fm.height();  // the panes, their title and the time axis
    return {width, height};
}

LinkChartLayout LinkPicture::Layout(QSize size) const
{
    return Layout(size, CaptionRows(size.width() - 2 * (QFontMetrics(font_).height() / 2)));
}

LinkChartLayout LinkPicture::Layout(QSize size, const std::vector<Row>& rows) const
{
    const QFontMetrics fm(font_);
    const int margin = fm.height() / 2;
    LinkChartLayout l;
    int y = margin;
    for (const Row& r : rows) y += r.height;
    y += margin;
    const int axis = fm.horizontalAdvance(QStringLiteral("100 %")) + margin;
    const int left = margin + axis,
              right = size.width() - margin - fm.horizontalAdvance(QStringLiteral("00:00:00")) / 2;
    const int bottom = size.height() - margin - fm.height() - margin / 2;  // the time axis' labels below
    const int panes = std::max(2, bottom - y - fm.height() - margin);      // the failure pane's title between
    const int successHeight = panes * 3 / 5;
    l.success = QRect(left, y + fm.height() / 2, std::max(1, right - left),
                      std::max(1, successHeight - fm.height() / 2));
    l.failures = QRect(left, bottom - (panes - successHeight), l.success.width(), std::max(1, panes - successHeight));
    return l;
}

double LinkPicture::X(const QRect& pane, double t) const
{
    const double span = std::max(1e-9, view_.to - view_.from);
    return pane.left() + (t - view_.from) / span * (pane.width() - 1);
}

QPointF LinkPicture::SuccessPoint(const LinkChartLayout& l, const LinkInterval& i) const
{
    const double y = l.success.top() + (100 - i.SuccessPercent()) / 100 * (l.success.height() - 1);
    return {X(l.success, (i.start + i.end) / 2), y};
}

void LinkPicture::Draw(QPainter* p, QSize size, std::vector<LinkText>* texts) const
{
    const QFontMetrics fm(font_);
    const int margin = fm.height() / 2;
    const std::vector<Row> rows = CaptionRows(size.width() - 2 * margin);
    const LinkChartLayout l = Layout(size, rows);
    p->setFont(font_);
    auto text = [&](const QRect& box, int flags, const QString& s) {
        p->drawText(box, flags, s);
        if (texts) texts->push_back({s, box, fm.horizontalAdvance(s)});
    };
    p->fillRect(QRect(QPoint(0, 0), size), Qt::white);
    p->setRenderHint(QPainter::Antialiasing, false);

    // The captions: totals and legend.
    int y = margin;
    for (const Row& r : rows) {
        for (const Row::Item& i : r.items) {
            const Caption& c = *i.caption;
            const QRect box = i.box.translated(margin, y);
            if (c.mark.isValid()) {
                const int side = fm.height() * 3 / 4;
                const QRect markBox(box.left() - side - fm.height() / 3, box.center().y() - side / 2, side, side);
                if (c.line)
                    p->fillRect(markBox.adjusted(0, side / 2 - 1, 0, -(side / 2 - 1)), c.mark);
                else
                    p->fillRect(markBox, c.mark);
            }
            p->setPen(Qt::black);
            text(box, Qt::AlignLeft | Qt::AlignVCenter, c.text);
        }
        y += r.height;
    }

    // The panes' frames and scales.
    const QColor grid(220, 220, 220), frame(150, 150, 150);
    for (int percent = 0; percent <= 100; percent += 25) {
        const int gy = l.success.top() + (100 - percent) * (l.success.height() - 1) / 100;
        p->setPen(grid);
        p->drawLine(l.success.left(), gy, l.success.right(), gy);
        if (percent % 50 != 0) continue;
        const QString label = QString::number(percent) + QStringLiteral(" %");
        const QRect box(margin, gy - fm.height() / 2, l.success.left() - 2 * margin + margin / 2, fm.height());
        p->setPen(Qt::black);
        text(box, Qt::AlignRight | Qt::AlignVCenter, label);
    }
    int most = 0;
    for (const LinkInterval& i : view_.intervals) most = std::max(most, Failures(i.counts));
    const int top = RoundCount(std::max(1, most));
    for (int n : {0, top}) {
        const int gy = l.failures.bottom() - n * (l.failures.height() - 1) / top;
        const QRect box(margin, gy - fm.height() / 2, l.failures.left() - 2 * margin + margin / 2, fm.height());
        p->setPen(Qt::black);
        text(box, Qt::AlignRight | Qt::AlignVCenter, QString::number(n));
    }
    const QString failuresTitle = FailuresTitle(view_.cut);
    const QRect titleBox(l.failures.left(), l.failures.top() - fm.height() - margin / 2,
                         fm.horizontalAdvance(failuresTitle), fm.height());
    text(titleBox, Qt::AlignLeft | Qt::AlignVCenter, failuresTitle);
    p->setPen(frame);
    p->drawRect(l.success.adjusted(0, 0, -1, -1));
    p->drawRect(l.failures.adjusted(0, 0, -1, -1));

    // The time axis, in the local time of day, at round steps that leave
    // room between the labels.
    const double span = std::max(1.0, view_.to - view_.from);
    const int labelWidth = fm.horizontalAdvance(QStringLiteral("00:00:00")) + 2 * fm.height();
    const double step = RoundUp(span * labelWidth / std::max(1, l.failures.width()));
    const double offset = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(view_.from * 1000)).offsetFromUtc();
    const int axisY = l.failures.bottom() + 1;
    for (double t = std::ceil((view_.from + offset) / step) * step - offset; t <= view_.to + 1e-6; t += step) {
        const int x = static_cast<int>(std::lround(X(l.failures, t)));
        p->setPen(frame);
        p->drawLine(x, axisY, x, axisY + margin / 2);
        const QString label = TimeOfDay(t, step < 60);
        const int w = fm.horizontalAdvance(label);
        const QRect box(x - w / 2, axisY + margin / 2, w, fm.height());
        if (box.left() < 0 || box.right() >= size.width()) continue;
        p->setPen(Qt::black);
        text(box, Qt::AlignCenter, label);
    }

    if (view_.intervals.empty()) {
        p->setPen(Qt::darkGray);
        text(l.success, Qt::AlignCenter, Text("No link test yet", "尚无链路测试"));
        return;
    }

    // The failures, stacked by kind, each bar the width of its interval (at
    // least the cut's, where the interval holds a single evaluation).
    const double slot = std::max(1.0, X(l.failures, view_.from + view_.cut.size) - X(l.failures, view_.from));
    p->save();
    p->setClipRect(l.failures.adjusted(1, 1, -1, -1));
    for (const LinkInterval& i : view_.intervals) {
        const int kinds[4] = {i.counts.recErr, i.counts.noReply, i.counts.longer, i.counts.shorter};
        const double x0 = X(l.failures, i.start), x1 = X(l.failures, i.end);
        const double width = std::max(x1 - x0, slot) * 0.8, middle = (x0 + x1) / 2;
        int stacked = 0;
        for (int k = 0; k < 4; ++k) {
            if (kinds[k] == 0) continue;
            const double yBottom = l.failures.bottom() - stacked * (l.failures.height() - 1.0) / top;
            stacked += kinds[k];
            const double yTop = l.failures.bottom() - stacked * (l.failures.height() - 1.0) / top;
            p->fillRect(QRectF(middle - width / 2, yTop, std::max(1.0, width), yBottom - yTop), FailureColours[k]);
        }
    }
    p->restore();

    // The success line through the intervals' middles, two pixels thick, a
    // dot at each so that a lone interval shows too. Drawn as two smoothed
    // hairlines a pixel apart: a smoothed line of width 2 goes through Qt's
    // general stroker, which costs the most of the whole picture at a few
    // hundred points.
    QPolygonF points;
    for (const LinkInterval& i : view_.intervals)
        if (i.counts.sent > 0) points << SuccessPoint(l, i);
    p->save();
    p->setClipRect(l.success.adjusted(-3, -3, 3, 3));
    p->setRenderHint(QPainter::Antialiasing, true);
    QPen hairline(SuccessColour, 1);
    hairline.setCosmetic(true);
    p->setPen(hairline);
    p->drawPolyline(points);
    p->translate(0, 1);
    p->drawPolyline(points);
    p->translate(0, -1);
    p->setRenderHint(QPainter::Antialiasing, false);
    for (const QPointF& pt : points) p->fillRect(QRectF(pt.x() - 2, pt.y() - 1.5, 4, 4), SuccessColour);
    p->restore();
}

QImage LinkPicture::Image(QSize size) const
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    Draw(&p, size);
    return image;
}

// ---- the window -------------------------------------------------------------

LinkChart::LinkChart(const LinkSeries* series, std::function<LinkTotalsText()> totals, QWidget* parent)
    : QWidget(parent, Qt::Window), series_(series), totalsOf_(std::move(totals))
{
    setObjectName("LinkChart");
    SetCaption(this, Text("Link chart", "链路图"));
    Combo_Range = Make<QComboBox>(this, "Combo_Range");
    Combo_Range->addItems(
        {Text("Whole run", "整个测试"), Text("Last 10 min", "最近10分钟"), Text("Last 60 min", "最近60分钟")});
    Combo_Range->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    Combo_PngSize = Make<QComboBox>(this, "Combo_PngSize");
    Combo_PngSize->addItems({Text("PNG at window size", "PNG按窗口大小"), QStringLiteral("PNG 1280 × 720"),
                             QStringLiteral("PNG 1920 × 1080")});
    Combo_PngSize->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    Button_SavePng = Make<QPushButton>(this, "Button_SavePng");
    SetCaption(Button_SavePng, Text("Save PNG...", "保存PNG..."));
    Button_SaveCsv = Make<QPushButton>(this, "Button_SaveCsv");
    SetCaption(Button_SaveCsv, Text("Save CSV...", "保存CSV..."));
    // The buttons as wide as their captions need by the measure the main
    // window's are fitted to, which may be more than the style's own.
    for (QPushButton* b : {Button_SavePng, Button_SaveCsv})
        b->setMinimumWidth(std::max(b->sizeHint().width(), CaptionWidthNeeded(b)));
    Plot = new LinkChartPlot(this);
    Plot->setObjectName("Plot");

    // Laid out by Qt: the controls take the width their captions need in
    // whatever font the system gave, and the picture the rest.
    auto* controls = new QHBoxLayout;
    controls->addWidget(Combo_Range);
    controls->addStretch(1);
    controls->addWidget(Combo_PngSize);
    controls->addWidget(Button_SavePng);
    controls->addWidget(Button_SaveCsv);
    auto* column = new QVBoxLayout(this);
    column->addLayout(controls);
    column->addWidget(Plot, 1);

    Timer_Refresh = new QTimer(this);
    Timer_Refresh->setObjectName("Timer_Refresh");
    Timer_Refresh->setInterval(1000);
    connect(Timer_Refresh, &QTimer::timeout, this, &LinkChart::Reload);
    connect(Combo_Range, qOverload<int>(&QComboBox::currentIndexChanged), this, &LinkChart::Reload);
    connect(Button_SavePng, &QPushButton::clicked, this, &LinkChart::Button_SavePngClick);
    connect(Button_SaveCsv, &QPushButton::clicked, this, &LinkChart::Button_SaveCsvClick);
    Reload();
    leastPlot_ = Picture().MinimumSize();
    resize(sizeHint());
}

void LinkChart::Reload()
{
    const int index = std::clamp(Combo_Range->currentIndex(), 0, 2);
    LinkTotalsText totals = totalsOf_();
    // Every booking adds a send, and a new test has a new first booking: when
    // neither the bookings, the strip nor the range changed, the picture stands.
    const double first = series_->Empty() ? 0 : series_->Points().front().start;
    const Reading reading{series_->Totals().sent, first, index};
    if (read_ && reading == reading_ && totals == totals_) return;
    read_ = true;
    reading_ = reading;

    LinkView view;
    if (series_->Empty()) {
        view.to = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000;
        view.from = view.to - std::max(1, RangeMinutes[index]) * 60;
        view.cut = LinkCutFor(view.to - view.from);
    } else {
        const double last = series_->Points().back().end;
        view.to = last;
        view.from = RangeMinutes[index] > 0 ? last - RangeMinutes[index] * 60 : first;
        // A run shorter than a minute is drawn on a minute's axis.
        if (view.to - view.from < 60) view.to = view.from + 60;
        view.cut = LinkCutFor(view.to - view.from);
        view.intervals = RangeMinutes[index] > 0 ? series_->Series(view.cut, view.from) : WholeRunSeries(view.cut);
    }
    const bool captionsChanged = !(totals == totals_) || view.cut.size != view_.cut.size;
    view_ = std::move(view);
    totals_ = std::move(totals);
    if (captionsChanged) {
        const QSize least = Picture().MinimumSize();
        if (least != leastPlot_) {
            leastPlot_ = least;
            Plot->updateGeometry();
        }
    }
    Plot->update();
}

// The whole run's intervals, cut as LinkSeries::Series cuts them, kept
// between readings: only the points booked since the last are cut again, so
// a reading of a test of days costs what its last second added.
std::vector<LinkInterval> LinkChart::WholeRunSeries(LinkCut cut)
{
    const std::vector<LinkInterval>& points = series_->Points();
    WholeRun& w = wholeRun_;
    // Another cut, another test, or points merged (which changes the points
    // already cut): cut from the start again.
    if (w.cut.by != cut.by || w.cut.size != cut.size || !(w.origin == points.front().start) ||
        w.sendsPerPoint != series_->SendsPerPoint() || w.fed > points.size())
        w = WholeRun{cut, points.front().start, series_->SendsPerPoint(), 0, LinkCutter(cut, points.front().start), {}};
    // A point that holds its share of sends is final: the next booking
    // starts a point of its own.
    LinkInterval closed;
    for (; w.fed < points.size() && points[w.fed].counts.sent >= w.sendsPerPoint; ++w.fed)
        if (w.cutter.Add(points[w.fed], &closed)) w.closed.push_back(closed);
    std::vector<LinkInterval> series = w.closed;
    LinkCutter rest = w.cutter;
    for (std::size_t i = w.fed; i < points.size(); ++i)
        if (rest.Add(points[i], &closed)) series.push_back(closed);
    if (rest.Finish(&closed)) series.push_back(closed);
    return series;
}

QSize LinkChart::PngSize() const
{
    switch (Combo_PngSize->currentIndex()) {
    case 1: return {1280, 720};
    case 2: return {1920, 1080};
    default: return Plot->size();
    }
}

bool LinkChart::WritePng(const QString& path, QSize size)
{
    const QImage image = Picture().Image(size);
    // Written beside the file and put in its place only once written and
    // closed whole, as every save of the window is.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        const QString why = file.errorString();
        file.cancelWriting();
        Say("Could not save the chart to %1: %2", "无法把链路图保存到%1：%2", path, why);
        return false;
    }
    return true;
}

bool LinkChart::WriteCsv(const QString& path)
{
    std::string csv = LinkCsvHeader();
    for (const LinkInterval& i : view_.intervals) csv += LinkCsvLine(i);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) || !file.commit()) {
        const QString why = file.errorString();
        file.cancelWriting();
        Say("Could not save the series to %1: %2", "无法把测试序列保存到%1：%2", path, why);
        return false;
    }
    return true;
}

void LinkChart::Button_SavePngClick()
{
    const QSize size = PngSize();  // before the dialog, which may cover the window
    const QString path = QFileDialog::getSaveFileName(this, Text("Save the chart as PNG", "保存链路图为PNG"),
                                                      QStringLiteral("link-chart.png"), QStringLiteral("PNG (*.png)"));
    if (!path.isEmpty()) WritePng(path, size);
}

void LinkChart::Button_SaveCsvClick()
{
    const QString path = QFileDialog::getSaveFileName(this, Text("Save the series as CSV", "保存测试序列为CSV"),
                                                      QStringLiteral("link-test.csv"), QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty()) WriteCsv(path);
}

void LinkChart::showEvent(QShowEvent* e)
{
    Reload();
    Timer_Refresh->start();
    QWidget::showEvent(e);
}

void LinkChart::hideEvent(QHideEvent* e)
{
    Timer_Refresh->stop();  // a hidden chart costs nothing
    QWidget::hideEvent(e);
}

// ---- the picture on screen --------------------------------------------------

LinkChartPlot::LinkChartPlot(LinkChart* chart) : QWidget(chart), chart_(chart)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize LinkChartPlot::minimumSizeHint() const
{
    return chart_->LeastPlotSize();
}

QSize LinkChartPlot::sizeHint() const
{
    const QSize least = minimumSizeHint();
    return {std::max(least.width(), 720), std::max(least.height(), 400)};
}

void LinkChartPlot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    chart_->Picture().Draw(&p, size());
}
