// The progress dialog of the radio detection and of the read and write
// sequences. It asks for no close box: a sequence closes it when it ends.
// Some window managers give it one anyway (Openbox keeps the close box of
// every titled window); closing it there, or Escape, asks to cancel the
// sequence rather than hide it while it goes on unseen.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>

class TForm_Progress : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Progress(QWidget* owner);

    QLabel* Label1;
    QProgressBar* ProgressBar1;

signals:
    // The user closed the dialog (its close box, Escape).
    void CloseAsked();

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;
};

extern TForm_Progress* Form_Progress;
