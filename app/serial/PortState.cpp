#include "PortState.h"

#include "app/Language.h"
#include "app/Rv_srdo.h"
#include "app/vcl/vcl.h"
#include "SerialOpen.h"

SerialPort Comm;

void SayPortNotOpened()
{
    ShowInLanguage("Port not opened", "串口未打开", "ERROR");
}

void ShowPortSettings()
{
    Form1->StatusBar1->setPanelText(1, Serial_Form->Comb_ComNo->currentText());
    Form1->StatusBar1->setPanelText(2, QString::fromStdString(Comm.SettingsText()));
}

void ApplyPortSettings()
{
    // The panels show what was asked for, also when the port refuses it.
    Form1->StatusBar1->setPanelText(1, Serial_Form->Comb_ComNo->currentText());
    Form1->StatusBar1->setPanelText(2, QString::fromStdString(PortSettingsText(Comm.baudIdx(), Comm.parityIdx())));
    Comm.ApplySettings();
}

void AddBaudRates(TComboBox* combo)
{
    const int selected = combo->ItemIndex();
    for (int i = 0; i < BaudTableSize; ++i) combo->addItem(QString::fromLatin1(BaudTextForIdx(static_cast<BYTE>(i))));
    combo->SetItemIndex(selected);
}
