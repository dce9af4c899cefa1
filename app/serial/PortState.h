// The one serial port the program talks to the radio through. Every part of
// the window that exchanges bytes with the radio uses it; the port dialog
// and the radio detection open it. The port reports a vanished device or a
// refused setting to its listener, the main window, which shows it.
#pragma once

#include "app/vcl/widgets.h"
#include "serial/SerialPort.h"

extern SerialPort Comm;

// Says that no port is open: the simple dialog in English, the message box
// titled "ERROR" in Chinese.
void SayPortNotOpened();

// Fills a baud-rate box from the baud table, so that an entry's index is the
// table's; the box's selection stays as it was.
void AddBaudRates(TComboBox* combo);
