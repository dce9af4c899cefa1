// radiodemo: configures and tests a radio data modem on a serial port.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <QApplication>

#include "AppWindows.h"
#include "app/vcl/texts.h"
#include "app/vcl/vcl.h"
#include "Rv_srdo.h"


namespace {

// The program's name as it was started: radiodemo, or radiodemo-zh for the
// Chinese texts.
const char* ProgramName(const char* argv0)
{
    const char* slash = std::strrchr(argv0, '/');
#if defined(_WIN32)
    if (const char* back = std::strrchr(argv0, '\\'); back && (!slash || back > slash)) slash = back;
#endif
    return slash ? slash + 1 : argv0;
}

}  // namespace

int main(int argc, char* argv[])
{
    const char* name = argc > 0 ? ProgramName(argv[0]) : "radiodemo";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", name, RADIODEMO_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: %s [--help | --version]\n"
                        "The window that configures and tests a radio data modem on a serial port.\n"
                        "COMn is the n-th serial device present, or the device that RADIODEMO_COMn names.\n",
                        name);
            return 0;
        }
    }
#if !defined(_WIN32)
    // Without a display Qt would abort with a message about reinstalling;
    // say what is missing instead.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "%s: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); start it in a "
                             "desktop session, with ssh -X, or under xvfb-run\n",
                     name);
        return 1;
    }
#endif
    QApplication app(argc, argv);
    UseSystemTranslations();
    EndOnSignals();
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
