/*
 * Builds the windows around Form1 and turns termination signals into ordinary event-loop work.
 * CreateAppWindows fills the global window pointers, then connects the secondary windows to Form1.
 * A signal's number travels from OnSignal through a pipe to the notifier, which hands it to
 * EndOnSignal outside the handler. Both setup functions need the QApplication to exist.
 */
#include "AppWindows.h"

#include <QApplication>
#if !defined(_WIN32)
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "about.h"
#include "app/factory/Test.h"
#include "app/protocol/ProgressDisp.h"
#include "Rv_srdo.h"
#include "app/serial/SerialOpen.h"
#include "app/vcl/vcl.h"

QIcon AppIcon()
{
    Q_INIT_RESOURCE(icons);
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/radiodemo-%1.png").arg(size), QSize(size, size));
    return icon;
}

void CreateAppWindows()
{
    QApplication::setWindowIcon(AppIcon());  // every window carries it
    Form1 = new TForm1;
    Serial_Form = new TSerial_Form(Form1);
    Form_Progress = new TForm_Progress(Form1);
    AboutBox = new TAboutBox(Form1);
    FormTest = new TFormTest(Form1);
    // The secondary windows report to the main window, which shows it.
    QObject::connect(Serial_Form, &TSerial_Form::PortOpened, Form1, &TForm1::PortOpened);
    QObject::connect(Serial_Form, &TSerial_Form::PortReleased, Form1, &TForm1::PortReleased);
    QObject::connect(Form_Progress, &TForm_Progress::CloseAsked, Form1, [] { CancelSequence(); });
    QObject::connect(FormTest, &TFormTest::Closed, Form1, [] { Form1->Timer_RecData->SetEnabled(true); });
}

#if !defined(_WIN32)
namespace {

int g_signalPipe[2] = {-1, -1};  // the handler's word to the event loop

void OnSignal(int sig)
{
    const char c = static_cast<char>(sig);
    // Only async-signal-safe calls are allowed here. If the byte can't be written, the process
    // ends at once, with 143 for SIGTERM (15).
    if (write(g_signalPipe[1], &c, 1) != 1) _exit(128 + sig);
}

}  // namespace

void EndOnSignals()
{
    // A repeated call finds the pipe open and returns; if pipe2 fails, the signals keep their
    // previous handling.
    if (g_signalPipe[0] >= 0 || pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char sig = 0;
        if (read(g_signalPipe[0], &sig, 1) != 1) return;
        EndOnSignal(sig);
    });
    // Handlers go in last, so OnSignal never runs before its pipe exists.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);  // the terminal or session it was started from closed
}
#else
void EndOnSignals() {}
#endif
