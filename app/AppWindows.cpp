#include "AppWindows.h"

#include <QApplication>

#include "about.h"
#include "app/factory/Test.h"
#include "app/protocol/ProgressDisp.h"
#include "Rv_srdo.h"
#include "app/serial/SerialOpen.h"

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
    QObject::connect(FormTest, &TFormTest::Closed, Form1, [] { Form1->Timer_RecData->SetEnabled(true); });
}
