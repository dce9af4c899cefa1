/*
 * Holds the air-rate names and turns four ID digits into two BCD bytes; both number functions go
 * through IdBytes, so one digit check serves them.
 */
#include "RadioTables.h"

#include <cstdio>

const char* const AirRateNames[AirRateNameCount] = {"1200",  "2400",  "4800",    "9600",   "19200",
                                                   "38400", "76800", "100KBPS", "120KBPS"};

bool IdBytes(const std::string& text, BYTE* id0, BYTE* id1)
{
    if (text.size() < 4) return false;
    for (int i = 0; i < 4; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    auto digit = [&](int i) { return static_cast<int>(static_cast<unsigned char>(text[i])) - '0'; };
    *id0 = static_cast<BYTE>((digit(0) * 16 + digit(1)) & 0xFF);
    *id1 = static_cast<BYTE>((digit(2) * 16 + digit(3)) & 0xFF);
    return true;
}

int IdNumber(const std::string& digits)
{
    BYTE id[2];
    if (digits.size() != 4 || !IdBytes(digits, &id[0], &id[1])) return -1;
    // IdBytes has let only digits through, so stoi finds a number, and it reads base 10 despite a
    // leading zero.
    return std::stoi(digits);
}

void IdBytesOfNumber(int n, BYTE id[2])
{
    char digits[8];
    // The remainder keeps the count to four digits: 10000 starts again at 0000.
    std::snprintf(digits, sizeof digits, "%04d", n % IdNumberCount);
    IdBytes(digits, &id[0], &id[1]);
}
