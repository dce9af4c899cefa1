// Bytes as hex text and back: two uppercase digits and a blank per byte for
// display; hex digits typed by the user, anything else skipped, for sending.
#pragma once

#include <string>
#include <vector>

#include "platform/win32serial.h"

char NibbleToHexChar(BYTE value);  // 0..15 to '0'..'9', 'A'..'F'

// Writes 3 * count characters and a NUL into out (room for 3 * count + 1);
// answers the characters written without the NUL.
int BytesToHexText(const BYTE* data, int count, char* out);
std::string BytesToHexText(const BYTE* data, int count);

// The byte of a short hex text: every hex digit shifts in, so only the last
// two count. Characters that are no hex digit are skipped.
BYTE HexTextToByte(const std::string& text);

// The bytes of the hex digits in the given lines, digits paired within a line
// (a digit left over at a line's end is dropped), at most capacity of them.
int HexLinesToBytes(const std::vector<std::string>& lines, BYTE* buffer, int capacity);

// "55 AA 03": the bytes as hex, a blank between two and none after the last.
std::string HexWords(const BYTE* data, int count);

// A hex dump line of up to 16 bytes: "41 42 43 0D 0A  |ABC..|", the bytes
// that are no printable ASCII shown as dots.
std::string HexDumpLine(const BYTE* data, int count);
