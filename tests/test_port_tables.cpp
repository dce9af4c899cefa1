#include <gtest/gtest.h>

#include "serial/PortTables.h"

TEST(PortTables, BaudRates)
{
    struct Case {
        BYTE idx;
        DWORD rate;
        const char* text;
        BYTE wait;
    };
    const Case cases[] = {
        {0, 1200, "1200", 8},     {1, 2400, "2400", 7},     {2, 4800, "4800", 6},   {3, 9600, "9600", 5},
        {4, 19200, "19200", 4},   {5, 38400, "38400", 4},   {6, 57600, "57600", 4}, {7, 115200, "115200", 4},
        {8, 115200, "115200", 4}, {9, 9600, "9600", 4},     {255, 9600, "9600", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.idx));
        EXPECT_EQ(BaudRateForIdx(c.idx), c.rate);
        EXPECT_STREQ(BaudTextForIdx(c.idx), c.text);
        EXPECT_EQ(WaitFactorForIdx(c.idx), c.wait);
    }
}

TEST(PortTables, ParitiesAndStatusText)
{
    struct Case {
        BYTE idx;
        BYTE parity;
        DWORD check;
        char letter;
    };
    const Case cases[] = {{0, NOPARITY, 0, 'N'}, {1, ODDPARITY, 1, 'O'}, {2, EVENPARITY, 1, 'E'},
                          {3, NOPARITY, 0, 'N'}, {255, NOPARITY, 0, 'N'}};
    for (const Case& c : cases) {
        const ParitySetting p = ParityForIdx(c.idx);
        EXPECT_EQ(p.parity, c.parity);
        EXPECT_EQ(p.fParity, c.check);
        EXPECT_EQ(p.letter, c.letter);
    }
    EXPECT_EQ(PortSettingsText(3, 0), "9600-N-1");
    EXPECT_EQ(PortSettingsText(255, 2), "9600-E-1");
    EXPECT_EQ(PortSettingsText(7, 1), "115200-O-1");
}
