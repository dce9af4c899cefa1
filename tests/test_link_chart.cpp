// The link chart: a run of the link error test between this window (the
// recording station) and a station process that echoes, over the virtual
// radio's air that loses and garbles some of the sends; what the chart shows
// and saves against the series the window booked and the strip's totals.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/LinkChart.h"
#include "app/Rv_srdo.h"
#include "app/serial/PortState.h"
#include "app/serial/SerialOpen.h"
#include "gui_test_support.h"
#include "radio_harness.h"
#include "terminal/Terminal.h"

namespace {

const char* const kText = "LINK CHART 0123456789";
constexpr int kEvaluations = 16;

// A program of the test's, ended with the test.
struct Child {
    QProcess process;
    Child(const QString& program, const QStringList& args, const QString& com1 = {})
    {
        if (!com1.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("RADIODEMO_COM1", com1);
            process.setProcessEnvironment(env);
        }
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, args);
    }
    ~Child()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished(5000);
    }
    QString Line()
    {
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {}
        return QString::fromLocal8Bit(process.readLine()).trimmed();
    }
};

// Whether a pixel within `reach` of p has about the colour c.
bool ColourNear(const QImage& image, QPointF p, const QColor& c, int reach = 3)
{
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const QPoint q(static_cast<int>(std::lround(p.x())) + dx, static_cast<int>(std::lround(p.y())) + dy);
            if (!image.rect().contains(q)) continue;
            const QColor got = image.pixelColor(q);
            if (std::abs(got.red() - c.red()) + std::abs(got.green() - c.green()) + std::abs(got.blue() - c.blue()) <
                60)
                return true;
        }
    return false;
}

LinkTotalsText StripTexts()
{
    TForm1* f = Form1;
    return {f->Edit1->text(), f->Edit2->text(), f->Edit4->text(), f->Edit5->text(),
            f->Edit6->text(), f->Edit7->text(), f->Edit3->text()};
}

// The CSV's columns summed over its lines: sent, matched, rec_err, no_reply,
// longer, shorter.
EchoCounts CsvTotals(const QString& csv)
{
    EchoCounts sum;
    const QStringList lines = csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(',');
        if (f.size() != 9) {
            ADD_FAILURE() << "not a line of the series: " << lines[i].toStdString();
            continue;
        }
        sum.sent += f[2].toInt();
        sum.matched += f[3].toInt();
        sum.recErr += f[4].toInt();
        sum.noReply += f[5].toInt();
        sum.longer += f[6].toInt();
        sum.shorter += f[7].toInt();
    }
    return sum;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(LinkChart, ARunOverALossyAirIsDrawnAndSavedAsTheSeries)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a"), b = dir.filePath("b");
    Child sim(RADIOSIM_EXE,
              {"--link", a, "--link2", b, "--lost", "0.15", "--corrupt", "0.15", "--shorten", "0.05", "--seed", "28"});
    ASSERT_EQ(sim.Line(), a);
    ASSERT_EQ(sim.Line(), b);
    Child echo(STATION_EXE, {"echo", kText}, b);
    ProcessEventsFor(1000);  // the echo station is up

    ClosePort();
    MapPort(1, a.toStdString());
    Serial_Form->Comb_ComNo->SetItemIndex(0);
    Serial_Form->ComboBaudRate->SetItemIndex(3);
    Serial_Form->ComboParity->SetItemIndex(0);
    Serial_Form->Button1Click();
    ASSERT_NE(Comm.handle(), INVALID_HANDLE_VALUE);
    TForm1* f = Form1;
    f->Timer_RecData->SetEnabled(true);
    for (QCheckBox* c : {f->Check_TrttHex, f->Check_AutoTrtt}) c->setChecked(false);
    f->Check_AutoTrtt->setEnabled(true);
    f->PanelTrttTest->setBevelInner(Bevel::Raised);
    f->Memo_Trtt->setPlainText(kText);
    f->CheckTrtt->setChecked(true);
    g_messages.clear();

    EXPECT_TRUE(f->Seri_M->actions().contains(f->Data_LinkChart));
    EXPECT_EQ(f->Data_LinkChart->text(), Lang("Link chart...", "链路图..."));
    f->Data_LinkChart->trigger();
    LinkChart* chart = f->LinkChartWindow();
    ASSERT_TRUE(chart);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_FALSE(chart->isModal());
    chart->Combo_Range->setCurrentIndex(0);
    f->PanelTrttTestClick();
    ASSERT_TRUE(Form1->terminalState().ErrTestOn);
    for (int i = 0; i < 1200 && f->ErrSeries.Totals().sent < kEvaluations; ++i) ProcessEventsFor(100);
    ASSERT_GE(f->ErrSeries.Totals().sent, kEvaluations) << "the test did not run";
    ProcessEventsFor(1500);
    EXPECT_FALSE(chart->View().intervals.empty()) << "the chart is not drawn while the test runs";
    f->PanelTrttTestClick();  // stopped: nothing changes from here on
    chart->Reload();
    EXPECT_TRUE(g_messages.empty()) << g_messages.front().text.toStdString();

    // The chart's totals are the strip's texts; the series' totals are the
    // strip's counts, its sends the sends judged (TX CNT: the send after the
    // last evaluation is not judged yet).
    const EchoCounts& t = f->ErrSeries.Totals();
    EXPECT_EQ(chart->Totals(), StripTexts());
    EXPECT_EQ(f->Edit1->text().toInt(), t.sent);
    EXPECT_EQ(f->Edit2->text().toInt(), t.matched);
    EXPECT_EQ(f->Edit4->text().toInt(), t.recErr);
    EXPECT_EQ(f->Edit5->text().toInt(), t.noReply);
    EXPECT_EQ(f->Edit6->text().toInt(), t.longer);
    EXPECT_EQ(f->Edit7->text().toInt(), t.shorter);
    EXPECT_GT(t.matched, 0);
    EXPECT_GT(t.recErr + t.noReply + t.longer + t.shorter, 0) << "the air did no harm at all";

    // The CSV is the series at the chart's cut, and sums to the strip's counts.
    const LinkView& view = chart->View();
    const QString csvPath = dir.filePath("run.csv");
    ASSERT_TRUE(chart->WriteCsv(csvPath));
    std::string expected = LinkCsvHeader();
    for (const LinkInterval& i : f->ErrSeries.Series(view.cut, view.from)) expected += LinkCsvLine(i);
    const QByteArray csv = ReadAll(csvPath);
    EXPECT_EQ(csv.toStdString(), expected);
    const EchoCounts sum = CsvTotals(QString::fromUtf8(csv));
    EXPECT_EQ(sum.sent, f->Edit1->text().toInt());
    EXPECT_EQ(sum.matched, f->Edit2->text().toInt());
    EXPECT_EQ(sum.recErr, f->Edit4->text().toInt());
    EXPECT_EQ(sum.noReply, f->Edit5->text().toInt());
    EXPECT_EQ(sum.longer, f->Edit6->text().toInt());
    EXPECT_EQ(sum.shorter, f->Edit7->text().toInt());

    // The PNG at the window's size, then at a given one in its place; the
    // success line passes where the series puts it: its intervals' middles
    // across the time axis, 100 % at the pane's top row and 0 % at its bottom.
    const QString pngPath = dir.filePath("run.png");
    chart->Combo_PngSize->setCurrentIndex(0);
    ASSERT_TRUE(chart->WritePng(pngPath, chart->PngSize()));
    EXPECT_EQ(QImage(pngPath).size(), chart->Plot->size());
    chart->Combo_PngSize->setCurrentIndex(1);
    ASSERT_TRUE(chart->WritePng(pngPath, chart->PngSize()));
    const QImage png(pngPath);
    ASSERT_EQ(png.size(), QSize(1280, 720));
    const LinkChartLayout layout = chart->Picture().Layout(png.size());
    std::vector<LinkInterval> shown;
    for (const LinkInterval& i : view.intervals)
        if (i.counts.sent > 0) shown.push_back(i);
    ASSERT_GE(shown.size(), 2u);
    for (const LinkInterval& i : {shown.front(), shown[shown.size() / 2], shown.back()}) {
        const QRect& pane = layout.success;
        const double x = pane.left() + ((i.start + i.end) / 2 - view.from) / (view.to - view.from) * (pane.width() - 1);
        const double y = pane.top() + (100 - i.SuccessPercent()) / 100 * (pane.height() - 1);
        EXPECT_TRUE(ColourNear(png, {x, y}, LinkPicture::SuccessColour))
            << "no success line at " << i.SuccessPercent() << " % (" << x << ", " << y << ")";
    }
    // A bar stands on the failure pane's floor where an interval failed.
    for (const LinkInterval& i : view.intervals) {
        const int kinds[4] = {i.counts.recErr, i.counts.noReply, i.counts.longer, i.counts.shorter};
        const int lowest = static_cast<int>(std::find_if(kinds, kinds + 4, [](int n) { return n > 0; }) - kinds);
        if (lowest == 4) continue;
        const QRect& pane = layout.failures;
        const double x = pane.left() + ((i.start + i.end) / 2 - view.from) / (view.to - view.from) * (pane.width() - 1);
        EXPECT_TRUE(ColourNear(png, {x, pane.bottom() - 2.0}, LinkPicture::FailureColours[lowest], 1))
            << "no bar of failure kind " << lowest << " at " << x;
    }

    // The last ten minutes: the axis ends at the last booking.
    chart->Combo_Range->setCurrentIndex(1);
    EXPECT_DOUBLE_EQ(chart->View().to, f->ErrSeries.Points().back().end);
    EXPECT_DOUBLE_EQ(chart->View().from, chart->View().to - 600);
    chart->Combo_Range->setCurrentIndex(0);

    chart->hide();
    ClosePort();
}

// What the chart shows is the series as it stands at every reading, in each
// range: while the test grows, once its points merge (a small series here
// merges early), and after a new test starts.
TEST(LinkChart, WhatItShowsIsTheSeriesAsItGrows)
{
    LinkSeries series(16);
    LinkChart chart(
        &series, [] { return LinkTotalsText{}; }, nullptr);
    auto csv = [](const std::vector<LinkInterval>& intervals) {
        std::string text;
        for (const LinkInterval& i : intervals) text += LinkCsvLine(i);
        return text;
    };
    const Echo kinds[] = {Echo::Matched, Echo::Matched, Echo::None, Echo::Changed, Echo::Matched, Echo::Longer};
    double t = 1e9;
    for (int test = 0; test < 2; ++test) {
        series.Clear();
        for (int e = 0; e < 300; ++e) {
            t += e % 40 == 39 ? 400 : 1.3;  // now and then a long pause
            series.Book(t, kinds[e % 6], e);
            const int range = e % 7 == 0 ? (e / 7) % 3 : chart.Combo_Range->currentIndex();
            chart.Combo_Range->setCurrentIndex(range);
            chart.Reload();
            const LinkView& v = chart.View();
            ASSERT_EQ(csv(v.intervals), csv(series.Series(v.cut, v.from)))
                << "test " << test << ", booking " << e << ", range " << range;
        }
    }
}

// A file that cannot be written is said, and nothing is left in its place.
TEST(LinkChart, AFailedSaveIsSaid)
{
    LinkSeries series;
    for (int e = 0; e < 5; ++e) series.Book(1000 + e, Echo::Matched, e);
    LinkChart chart(
        &series, [] { return LinkTotalsText{}; }, nullptr);
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/folder/file");
    const std::pair<const char*, std::function<bool()>> saves[] = {
        {"PNG",
         [&] {
             return chart.WritePng(path, {200, 100});
         }},
        {"CSV", [&] { return chart.WriteCsv(path); }},
    };
    for (const auto& [what, save] : saves) {
        SCOPED_TRACE(what);
        g_messages.clear();
        EXPECT_FALSE(save());
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_TRUE(g_messages[0].text.contains(QDir::toNativeSeparators(path))) << g_messages[0].text.toStdString();
        EXPECT_FALSE(QFile::exists(path));
    }
}

// Every caption and every text of the picture shows whole at the window's
// least size, with the widest totals; ctest runs this also with one font
// family at a time, as a system that falls back to it.
TEST(LinkChart, CaptionsFitAtItsLeastSize)
{
    LinkSeries series;
    for (int e = 0; e < 400; ++e) series.Book(1000 + 9 * e, e % 7 == 0 ? Echo::None : Echo::Matched, e);
    const QString widest = QString::number(std::numeric_limits<int>::max());
    LinkChart chart(
        &series, [&] { return LinkTotalsText{widest, widest, widest, widest, widest, widest, "100.0000"}; }, nullptr);
    chart.show();
    chart.resize(chart.minimumSizeHint());
    ProcessEventsFor(50);
    for (QWidget* w : chart.findChildren<QWidget*>())
        EXPECT_LE(CaptionWidthNeeded(w), w->width())
            << w->objectName().toStdString() << " in " << QFontInfo(w->font()).family().toStdString();
    for (int range = 0; range < 3; ++range) {
        chart.Combo_Range->setCurrentIndex(range);
        const QSize size = chart.Plot->size();
        std::vector<LinkText> texts;
        QImage image(size, QImage::Format_RGB32);
        QPainter p(&image);
        chart.Picture().Draw(&p, size, &texts);
        EXPECT_GE(texts.size(), 12u + 2);  // the totals, the legend and the scales at least
        for (const LinkText& t : texts) {
            EXPECT_LE(t.needed, t.box.width()) << t.text.toStdString();
            EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(t.box)) << t.text.toStdString();
        }
    }
}
