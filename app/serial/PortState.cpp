/*
 * Holds the shared serial port, the closed-port notice and the filler of baud-rate boxes.
 */
#include "PortState.h"

#include "app/vcl/texts.h"

SerialPort Comm;

void SayPortNotOpened()
{
    ShowInLanguage("Port not opened", "串口未打开", "ERROR");
}

void AddBaudRates(TComboBox* combo)
{
    // Qt selects the first item added to an empty box, so the earlier choice is restored.
    const int selected = combo->ItemIndex();
    for (int i = 0; i < BaudTableSize; ++i) combo->addItem(QString::fromLatin1(BaudTextForIdx(static_cast<BYTE>(i))));
    combo->SetItemIndex(selected);
}
