// radiodemo: configures and tests a radio data modem on a serial port.
#include <exception>

#include <QApplication>

#include "AppWindows.h"
#include "app/vcl/vcl.h"
#include "Rv_srdo.h"

int main(int argc, char* argv[])
{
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
