// One station of the link error test, as a technician runs it: the real
// windows, the port opened through the port dialog, the service mode unlocked
// with its gesture, the text typed, RECORD ticked or not, ERR TEST clicked.
//
//   error_test_station record EVALUATIONS TEXT   (prints the counts, exits)
//   error_test_station echo TEXT                 (echoes until SIGTERM)
//
// COM1 is whatever RADIODEMO_COM1 names.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QTimer>

#include "app/AppWindows.h"
#include "app/Rv_srdo.h"
#include "app/vcl/vcl.h"
#include "app/serial/PortState.h"
#include "app/serial/SerialOpen.h"
#include "terminal/TerminalState.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc < 3) return 2;
    const std::string role = argv[1];
    const bool record = role == "record";
    const int evaluations = record && argc > 3 ? std::atoi(argv[2]) : 0;
    const char* text = argv[argc - 1];

    QApplication app(argc, argv);
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    SetMessageHook([](const MessageRecord& m) {
        std::fprintf(stderr, "station: message: %s\n", m.text.toUtf8().constData());
        return AnswerOk;
    });
    CreateAppWindows();
    Form1->show();
    while (!Form1->FirstActivationDone()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    Form1->Speed_OClick();
    Serial_Form->Comb_ComNo->SetItemIndex(0);
    Serial_Form->ComboBaudRate->SetItemIndex(3);
    Serial_Form->ComboParity->SetItemIndex(0);
    Serial_Form->Button1Click();
    if (Comm.handle() == INVALID_HANDLE_VALUE) return 3;
    Form1->Panel11Click();
    Form1->Panel10Click();
    if (!Form1->Panel2->isVisible()) return 4;
    Form1->Memo_Trtt->setPlainText(QString::fromUtf8(text));
    Form1->CheckTrtt->setChecked(record);
    Form1->PanelTrttTestClick();
    if (!Form1->terminalState().ErrTestOn) return 5;

    // A station never runs for good: a test that stalls ends with what it has.
    bool late = false;
    QTimer::singleShot(record ? 60000 : 300000, [&] { late = true; });
    const EchoCounts& counts = Form1->terminalState().ErrCounts;
    while ((!record || counts.sent < evaluations) && !late)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("sent=%d matched=%d recerr=%d norec=%d longer=%d shorter=%d percent=%s\n", counts.sent, counts.matched,
                counts.recErr, counts.noReply, counts.longer, counts.shorter,
                Form1->Edit3->text().toUtf8().constData());
    std::fflush(stdout);
    std::_Exit(late ? 6 : 0);
}
