// The production-test window of the service mode: single test commands to the
// radio and raw register access, with the radio's raw reply shown as hex.
#pragma once

#include "protocol/Replies.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "app/vcl/Memo.h"
#include "app/vcl/widgets.h"
#include "platform/win32serial.h"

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

    // A reply in the reply line, in red and the hot-light colour by turns,
    // so that a repeated reply is seen to be new.
    void ShowReply(const QString& hex);
    QColor ReplyColor() const;

public slots:
    void Button1Click();  // transmitter test
    void Button6Click();  // sensitivity frequency
    void Button5Click();  // end of test
    void Button7Click();  // read field strength
    void Button8Click();  // set output power
    void Button9Click();  // read output power
    void Button3Click();  // read one register
    void Button4Click();  // write one register
    void Button2Click();  // read all registers
    void FormClose();

signals:
    // The window was closed: whoever stopped listening to the port while it
    // was open listens again.
    void Closed();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
};

extern TFormTest* FormTest;

// The production test's exchange: sends the frame (its checksum completed in
// place), waits WaitFactor x 50 ms, shows the 1 to 20 bytes that came back in
// the test window's reply line and answers the reply's byte at index 4; -1
// when no such byte came back (nothing, too much, or a shorter reply) or no
// port is open.
int TestExchange(BYTE* frame);

// The register image of a dump before any reply: registers whose reply was
// refused show this value.
constexpr BYTE RegisterNotRead = 0x00;
