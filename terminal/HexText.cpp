/*
 * Converts between bytes and hex text in both directions. Going out, the buffer form of
 * BytesToHexText does the formatting, and the string form, HexWords and HexDumpLine each build on
 * the one before. Coming in, DigitValue decides for both parsers what is a digit; they pass over
 * the rest without reporting an error.
 */
#include "HexText.h"

namespace {

// The value of a hex digit, or -1.
int DigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - 0x30;
    // 0x37 is 'A' less 10, so 'A' (0x41) gives 10; 0x57 does the same for 'a'.
    if (c >= 'A' && c <= 'F') return c - 0x37;
    if (c >= 'a' && c <= 'f') return c - 0x57;
    return -1;
}

}  // namespace

char NibbleToHexChar(BYTE value)
{
    return static_cast<char>(value < 10 ? 0x30 + value : 0x37 + value);
}

int BytesToHexText(const BYTE* data, int count, char* out)
{
    int k = 0;
    for (int i = 0; i < count; ++i) {
        out[k] = NibbleToHexChar(static_cast<BYTE>((data[i] & 0xF0) >> 4));
        out[k + 1] = NibbleToHexChar(static_cast<BYTE>(data[i] & 0x0F));
        out[k + 2] = ' ';
        k += 3;
    }
    out[k] = '\0';
    return k;
}

std::string BytesToHexText(const BYTE* data, int count)
{
    // A count of zero or below still leaves one element, for the NUL.
    std::vector<char> out(3 * static_cast<std::size_t>(count > 0 ? count : 0) + 1);
    const int n = BytesToHexText(data, count, out.data());
    return std::string(out.data(), static_cast<std::size_t>(n));
}

BYTE HexTextToByte(const std::string& text)
{
    BYTE acc = 0;
    for (unsigned char c : text) {
        const int v = DigitValue(c);
        // "1F3" runs 0x01, 0x1F, then 0x1F3, which the cast cuts to 0xF3.
        if (v >= 0) acc = static_cast<BYTE>(acc * 16 + v);
    }
    return acc;
}

int HexLinesToBytes(const std::vector<std::string>& lines, BYTE* buffer, int capacity)
{
    int i = 0;
    // The loop tests the capacity only after completing a byte, so zero must be turned away before
    // the first write.
    if (capacity <= 0) return 0;
    for (const std::string& line : lines) {
        bool pending = false;
        for (unsigned char c : line) {
            const int v = DigitValue(c);
            if (v < 0) continue;
            if (!pending) {
                // Stored at once, but i moves on only with the low digit: a leftover digit is
                // overwritten by the next line's or stays just past the returned count.
                buffer[i] = static_cast<BYTE>(v * 16);
                pending = true;
            } else {
                buffer[i] = static_cast<BYTE>(buffer[i] + v);
                pending = false;
                if (++i == capacity) return i;
            }
        }
    }
    return i;
}

std::string HexWords(const BYTE* data, int count)
{
    std::string hex = BytesToHexText(data, count);
    if (!hex.empty()) hex.pop_back();
    return hex;
}

std::string HexDumpLine(const BYTE* data, int count)
{
    const std::string hex = HexWords(data, count);
    std::string text;
    for (int i = 0; i < count; ++i) text += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
    return hex + "  |" + text + "|";
}
