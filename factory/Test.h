// The production-test window of the service mode: single test commands to the
// radio and raw register access, with the radio's raw reply shown as hex.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "platform/widgets.h"

class TFormTest : public QWidget {
    Q_OBJECT
public:
    explicit TFormTest(QWidget* owner);

    QGroupBox* GroupBox3;
    QPushButton* Button1;
    QPushButton* Button6;
    QPushButton* Button5;
    QLineEdit* EditDis;
    QPushButton* Button7;
    QLineEdit* Edit1;
    QPushButton* Button8;
    TComboBox* ComboBox1;
    QLineEdit* Edit5;
    QPushButton* Button9;
    QLineEdit* Edit6;
    // Register access; nothing makes these two boxes visible.
    QGroupBox* GroupBox1;
    QPushButton* Button3;
    QLineEdit* Edit2;
    QPushButton* Button4;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QGroupBox* GroupBox2;
    QPushButton* Button2;
    TMemo* Memo1;

protected:
    void showEvent(QShowEvent* e) override;
};

extern TFormTest* FormTest;
