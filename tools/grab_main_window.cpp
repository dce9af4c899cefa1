// Draws the main window as it looks at start and writes it to a PNG file, for
// the README. Run with QT_QPA_PLATFORM=offscreen; the argument is the file.
#include <cstdio>

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include "app/AppWindows.h"
#include "app/Rv_srdo.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: grab_main_window FILE.png\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[argc - 1]);
    CreateAppWindows();
    Form1->show();
    int status = 1;
    QTimer::singleShot(300, [&] {
        const QPixmap shot = Form1->grab();
        status = shot.save(path) ? 0 : 1;
        app.exit();
    });
    app.exec();
    return status;
}
