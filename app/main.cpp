// radiodemo: configures and tests a radio data modem on a serial port.
#include <exception>

#include <QApplication>
#include <QMessageBox>

#include "AppWindows.h"
#include "platform/vcl.h"
#include "Rv_srdo.h"

namespace {

void ShowStartupError(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), message, QMessageBox::Ok);
    box.exec();
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    try {
        CreateAppWindows();
        Form1->show();
        app.exec();
    } catch (const std::exception& e) {
        ShowStartupError(QString::fromLocal8Bit(e.what()));
        return 0;
    } catch (...) {
        ShowStartupError(QString());
        return 0;
    }
    // The event loop only ends through the exit paths, which end the process;
    // should it end otherwise, leave the same way.
    Form1->FileExitClick();
}
