/*
 * Checks the serial port's lookup tables and name rules by value, with no port opened. Box indexes
 * go in; rates, parities, wait factors and the status text come out, and an index outside the
 * lists must still give a usable setting. The probe order builds on the same indexes, walking
 * through the rates and parities from a given start.
 */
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
    // The factor is 8 minus the index, but never below 4: index 3 gives 5, index 5 gives 4. Index
    // 9 and 255 fall back to 9600 with factor 4, not the 5 of the chosen entry.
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
    // Unknown indexes count as no parity.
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

TEST(PortTables, ProbeOrder)
{
    const auto fresh = ProbeOrder(3, 0);  // after a scan: 9600 without parity
    // Eight rates by three parities make 24, plus the start again. Each rate takes three places,
    // so place 15 is five rates on from index 3, which wraps to 0.
    ASSERT_EQ(fresh.size(), 25u);
    auto at = [](const std::vector<ProbeSetting>& o, std::size_t i) { return std::make_pair(o[i].baudIdx, o[i].parityIdx); };
    EXPECT_EQ(at(fresh, 0), std::make_pair(BYTE{3}, BYTE{0}));
    EXPECT_EQ(at(fresh, 2), std::make_pair(BYTE{3}, BYTE{2}));
    EXPECT_EQ(at(fresh, 3), std::make_pair(BYTE{4}, BYTE{0}));
    EXPECT_EQ(at(fresh, 15), std::make_pair(BYTE{0}, BYTE{0}));  // from 115200 back to 1200
    EXPECT_EQ(at(fresh, 23), std::make_pair(BYTE{2}, BYTE{2}));  // 4800 even is the 24th
    EXPECT_EQ(at(fresh, 24), std::make_pair(BYTE{3}, BYTE{0}));  // and the first once more
    // Starting at odd, only even is left at this rate before the next one begins.
    const auto odd = ProbeOrder(4, 1);
    EXPECT_EQ(at(odd, 1), std::make_pair(BYTE{4}, BYTE{2}));
    EXPECT_EQ(at(odd, 2), std::make_pair(BYTE{5}, BYTE{0}));
    // A parity index beyond the list moves on to the next baud rate at once.
    EXPECT_EQ(at(ProbeOrder(3, 255), 0), std::make_pair(BYTE{4}, BYTE{0}));
}

TEST(PortTables, PortNameOfWhatTheBoxHolds)
{
    // Blanks around the name, letter case and leading zeros are dropped from COM names; an empty
    // box gives COM0, and other texts stay as typed.
    const std::pair<const char*, const char*> cases[] = {
        {"COM9", "COM9"}, {" com12 ", "COM12"}, {"Com012", "COM12"},     {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"", "COM0"},     {"  ", "COM0"},       {"COM", "COM"},          {"\\\\.\\COM12", "\\\\.\\COM12"},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(PortNameOf(text), name) << '"' << text << '"';
}
