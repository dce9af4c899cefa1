// The one serial port the program talks to the radio through, and its
// settings. Every part of the program that exchanges bytes with the radio uses
// this handle; the port dialog and the radio detection open it.
#pragma once

#include <string>

#include "platform/win32serial.h"

extern HANDLE hComm;      // INVALID_HANDLE_VALUE whenever no port is open
extern BYTE ComNo;        // n of the open "COMn", 0 when none is open
extern BYTE BaudIdx;      // baud-rate table index; 255 when nothing is chosen
extern BYTE ParityIdx;    // parity table index
extern BYTE WaitFactor;   // reply-wait factor, larger at slower rates
extern DCB dcb;           // scratch settings record

// Puts BaudIdx and ParityIdx into effect on the open port, 8 data bits and one
// stop bit, and shows the port name and settings in the status bar. When the
// port refuses the settings it says so and closes the port.
void ApplyPortSettings();

// Bytes queued for reading on the open port, as ClearCommError reports them
// (clearing any line error, whose word goes to *errors when asked for). A
// port whose device has gone is let go of on the spot (see PortLost): the
// caller finds hComm invalid afterwards.
DWORD QueuedInput(DWORD* errors = nullptr);

// After a failed call on the open port: when its device has gone (a USB
// adapter pulled out), the port is closed as Close Port does, everything
// that used it stops, the user is told once, and the answer is true.
bool PortLost();

// Sends a command frame so that only what arrives after it counts as its
// reply: the output queue purged, the frame written, the input queue purged.
void SendCommand(const BYTE* frame, DWORD count);

// Says that no port is open: the simple dialog in English, the message box
// titled "ERROR" in Chinese.
void SayPortNotOpened();

// Opens "COMn" as the radio code always does: read and write, no sharing,
// an existing port, synchronous.
HANDLE OpenComPort(const char* name);
