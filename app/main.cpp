// radiodemo: configures and tests a radio data modem on a serial port.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <QApplication>

#include "AppWindows.h"
#include "app/vcl/vcl.h"
#include "Rv_srdo.h"

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("radiodemo %s\n", RADIODEMO_VERSION);
            return 0;
        }
    }
#if !defined(_WIN32)
    // Without a display Qt would abort with a message about reinstalling;
    // say what is missing instead.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "radiodemo: no display to show the window on (DISPLAY is not set); start it in a "
                             "desktop session, with ssh -X, or under xvfb-run\n");
        return 1;
    }
#endif
    QApplication app(argc, argv);
    try {
        CreateAppWindows();
        Form1->show();
        app.exec();
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
        return 0;
    } catch (...) {
        ShowErrorBox(QString());
        return 0;
    }
    // The event loop only ends through the exit paths, which end the process;
    // should it end otherwise, leave the same way.
    Form1->FileExitClick();
}
