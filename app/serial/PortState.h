// The one serial port the program talks to the radio through. Every part of
// the window that exchanges bytes with the radio uses it; the port dialog
// and the radio detection open it. The port reports a vanished device or a
// refused setting to the main window, which shows it.
#pragma once

#include "app/vcl/widgets.h"
#include "serial/SerialPort.h"

extern SerialPort Comm;

// Puts the chosen baud rate and parity into effect on the open port, 8 data
// bits and one stop bit, and shows the port name and settings in the status
// bar. When the port refuses the settings it is closed and the user told.
void ApplyPortSettings();

// Status panels 1 and 2: the port's name as the dialog shows it, and its
// settings ("9600-N-1").
void ShowPortSettings();

// Says that no port is open: the simple dialog in English, the message box
// titled "ERROR" in Chinese.
void SayPortNotOpened();

// Fills a baud-rate box from the baud table, so that an entry's index is the
// table's; the box's selection stays as it was.
void AddBaudRates(TComboBox* combo);
