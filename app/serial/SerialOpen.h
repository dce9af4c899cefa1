// The port dialog: choose a COM port, a baud rate and a parity and open the
// port by hand. Its three combo boxes are also the program's record of the
// current port choice, which the radio detection writes into.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "app/vcl/widgets.h"

class TSerial_Form : public QDialog {
    Q_OBJECT
public:
    explicit TSerial_Form(QWidget* owner);

    QGroupBox* GroupBox1;
    QLabel* Label2;
    TComboBox* Comb_ComNo;
    QLabel* Label1;
    TComboBox* ComboBaudRate;
    QLabel* Label3;
    TComboBox* ComboParity;
    QLabel* Label4;
    TComboBox* Comb_DataBit;
    QLabel* Label5;
    TComboBox* Comb_StopBit;
    QPushButton* Button1;
    QPushButton* Button2;

public slots:
    void Button1Click();  // OK: open the chosen port with the chosen settings
    void Button2Click();  // Cancel
    // Tells on each port entry which device it reaches here.
    void RefreshPortTips();
    // Shows the port of that name as the box's choice: its entry, which is
    // added after the list when the list has none (COM12, /dev/ttyUSB0).
    void ShowPort(const std::string& name);

signals:
    // OK opened the port, at the settings the boxes chose (on the port, not
    // yet put into effect): the main window applies and shows them.
    void PortOpened();
    // OK let go of the port that was open and opened none.
    void PortReleased();

protected:
    void showEvent(QShowEvent* e) override;
};

extern TSerial_Form* Serial_Form;
