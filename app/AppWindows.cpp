#include "AppWindows.h"

#include "about.h"
#include "factory/Test.h"
#include "protocol/ProgressDisp.h"
#include "Rv_srdo.h"
#include "serial/SerialOpen.h"

void CreateAppWindows()
{
    Form1 = new TForm1;
    Serial_Form = new TSerial_Form(Form1);
    Form_Progress = new TForm_Progress(Form1);
    AboutBox = new TAboutBox(Form1);
    FormTest = new TFormTest(Form1);
}
