#include "ProgressDisp.h"

#include "app/vcl/widgets.h"

TForm_Progress* Form_Progress = nullptr;

// A title and nothing else: no close, minimise or maximise button, and no
// system menu that offers a close.
TForm_Progress::TForm_Progress(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("Form_Progress");
    SetCaption(this, "Form_Progress");
    setFixedSize(314, 117);  // 322 x 151 with its frame

    Label1 = Make<QLabel>(this, "Label1");
    SetCaption(Label1, "Label1");
    Label1->setGeometry(20, 21, 229, 13);

    ProgressBar1 = Make<QProgressBar>(this, "ProgressBar1");
    ProgressBar1->setGeometry(16, 48, 225, 17);
    ProgressBar1->setRange(0, 72);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
}

// Shown over the middle of the main window each time.
void TForm_Progress::showEvent(QShowEvent* e)
{
    CenterOverOwner(this);
    QDialog::showEvent(e);
}

// A close (the close box, Escape, and the sequence's own ends, which stop it
// first: the main window tells them apart) comes here before the dialog hides.
void TForm_Progress::reject()
{
    emit CloseAsked();
    QDialog::reject();
}
