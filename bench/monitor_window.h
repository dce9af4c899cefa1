// The receive monitor as a user sets it up: the main window shown and past
// its first activation, COM1 opened through the port dialog at 115200 bit/s
// without parity.
#pragma once

#include <QCoreApplication>

#include "app/AppWindows.h"
#include "app/Rv_srdo.h"
#include "app/serial/SerialOpen.h"

inline void OpenCom1At115200()
{
    Form1->show();
    while (!Form1->FirstActivationDone()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Serial_Form->Comb_ComNo->SetItemIndex(0);
    Serial_Form->ComboBaudRate->SetItemIndex(7);
    Serial_Form->ComboParity->SetItemIndex(0);
    Serial_Form->Button1Click();
}
