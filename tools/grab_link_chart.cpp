// Runs the link error test against the virtual radio in its echo mode, over
// an air that loses, garbles and shortens some of the sends, with the link
// chart open beside the main window, and writes the chart as it looks at the
// end to a PNG file, for the README.
//
//   grab_link_chart FILE.png [SECONDS]   (default 180; QT_QPA_PLATFORM=offscreen)
#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "app/AppWindows.h"
#include "app/LinkChart.h"
#include "app/Rv_srdo.h"
#include "app/serial/PortState.h"
#include "app/serial/SerialOpen.h"
#include "app/vcl/vcl.h"

namespace {

// The window's own event loop, timers and all, for a while.
void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: grab_link_chart FILE.png [SECONDS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int seconds = argc > 2 ? std::max(10, std::atoi(argv[2])) : 180;

    QTemporaryDir dir;
    QProcess sim;
    const QString link = dir.filePath("radio");
    // radiosim is built beside this tool.
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/radiosim"),
              {"--link", link, "--echo", "--lost", "0.08", "--corrupt", "0.06", "--shorten", "0.03", "--lengthen",
               "0.02", "--seed", "28"});
    if (!sim.waitForReadyRead(10000) || !sim.readLine().startsWith(link.toLocal8Bit())) {
        std::fprintf(stderr, "grab_link_chart: radiosim did not start\n");
        return 1;
    }
    qputenv("RADIODEMO_COM1", link.toLocal8Bit());

    SetMessageHook([](const MessageRecord& m) {
        std::fprintf(stderr, "message: %s\n", m.text.toUtf8().constData());
        return AnswerOk;
    });
    CreateAppWindows();
    Form1->show();
    while (!Form1->FirstActivationDone()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Serial_Form->Comb_ComNo->SetItemIndex(0);
    Serial_Form->ComboBaudRate->SetItemIndex(3);
    Serial_Form->ComboParity->SetItemIndex(0);
    Serial_Form->Button1Click();
    if (Comm.handle() == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "grab_link_chart: the port did not open\n");
        return 1;
    }
    Form1->Memo_Trtt->setPlainText("LINK TEST 0123456789");
    Form1->CheckTrtt->setChecked(true);
    Form1->PanelTrttTestClick();
    Form1->Data_LinkChartClick();
    Form1->LinkChartWindow()->resize(900, 520);
    RunFor(seconds * 1000);
    Form1->PanelTrttTestClick();  // stopped: what shows is the run as it ended
    Form1->LinkChartWindow()->Reload();
    RunFor(300);
    const bool saved = Form1->LinkChartWindow()->grab().save(path);
    ClosePort();
    sim.terminate();
    sim.waitForFinished(5000);
    const EchoCounts& totals = Form1->ErrSeries.Totals();
    std::printf("%d evaluations, %d matched\n", totals.sent, totals.matched);
    return saved ? 0 : 1;
}
