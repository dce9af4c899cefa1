// The progress dialog of the radio detection and of the read and write
// sequences. It has no close box: a sequence closes it when it ends.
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

protected:
    void showEvent(QShowEvent* e) override;
};

extern TForm_Progress* Form_Progress;
