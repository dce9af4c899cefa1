// The serial settings the radio and the PC port can run at, by table index.
// The same indices select the entries of the port dialog's combo boxes, and
// an index that names no entry (255 when nothing is chosen) falls back to
// 9600 bit/s without parity.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/win32serial.h"

constexpr int BaudTableSize = 8;  // entries the combo boxes offer

DWORD BaudRateForIdx(BYTE baudIdx);
const char* BaudTextForIdx(BYTE baudIdx);
// The table index of a rate in bit/s; -1 for a rate not in the table.
int BaudIdxForRate(long rate);

// The reply-wait factor for a baud rate: larger at the slower rates.
BYTE WaitFactorForIdx(BYTE baudIdx);
// The radio detection's own rule, one lower, when it moves to a baud rate.
BYTE ProbeWaitFactorForIdx(BYTE baudIdx);

// What a line runs at: baud and parity by table index, and the reply-wait
// factor that goes with them (larger at the slower rates).
struct LineSettings {
    BYTE baudIdx = 0;
    BYTE parityIdx = 0;
    BYTE waitFactor = 3;
};

// The detection's step to a probe's settings: once the parities of a baud
// rate are used up (parity index above 2), the next baud rate (after 115200
// comes 1200) without parity, with the wait factor of that rate.
void SettleProbe(BYTE* baudIdx, BYTE* parityIdx, BYTE* waitFactor);

// The settings of the detection's probes from a start, in the order the
// detection tries them: parity none, odd, even, then the next baud rate.
struct ProbeSetting {
    BYTE baudIdx;
    BYTE parityIdx;
};
constexpr int ProbeCount = 25;  // all 24 settings, and the first once more
std::vector<ProbeSetting> ProbeOrder(BYTE baudIdx, BYTE parityIdx, int count = ProbeCount);

struct ParitySetting {
    BYTE parity;    // DCB Parity
    DWORD fParity;  // DCB fParity: the parity check
    char letter;    // as the status bar shows it
};
ParitySetting ParityForIdx(BYTE parityIdx);

// "9600-N-1": baud text, parity letter and the one stop bit.
std::string PortSettingsText(BYTE baudIdx, BYTE parityIdx);

// Bits a byte takes on the line: start, 8 data, stop, and the parity bit.
int BitsPerByte(BYTE parityIdx);
// How long n bytes take on the wire at the settings (rounded down).
std::chrono::microseconds WireTime(DWORD n, BYTE baudIdx, BYTE parityIdx);

// How long the line must have carried nothing before the next command frame
// may go out: a whole tick of the command timers (less a millisecond for the
// timers' own jitter) and, at the slowest rates, where one byte takes nearly
// a tick, one and a half of the line's byte times, so that the tail of a
// reply still on its way is never taken for quiet.
std::chrono::microseconds QuietBeforeFrame(BYTE baudIdx, BYTE parityIdx);

// The port a text of the port box names: "COMn" for a COM name whatever its
// letter case and leading zeros ("com012" is COM12); any other text, such as
// a device path, as it is, without the blanks at its ends; COM0, which
// reaches nothing, for an empty text.
std::string PortNameOf(const std::string& text);

// Which adapter a port is, in one line: "0403:6001  FTDI  FT232R USB UART
// serial A1B2C3  /dev/serial/by-id/..."; empty where nothing is known.
std::string AdapterText(const PortDetails& d);
