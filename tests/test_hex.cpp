/*
 * Checks the conversion of bytes to hex text and back, the dump line, and the terminal's send
 * period and success percentage. Most tests run a table of inputs and expected results through one
 * function. The converters write into a buffer of the caller's, so the tests look at the returned
 * count and at the memory around the end of the output as well as at the contents. No state is
 * shared between the tests, so their order does not matter.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "terminal/HexText.h"
#include "terminal/Terminal.h"

namespace {

using Bytes = std::vector<BYTE>;

TEST(HexText, BytesToText)
{
    const std::pair<Bytes, std::string> cases[] = {
        {{0x55, 0xAA, 0x03}, "55 AA 03 "},
        {{0x00, 0xFF}, "00 FF "},
        {{0x80, 0x7F, 0x0A}, "80 7F 0A "},
        {{}, ""},
    };
    for (const auto& [bytes, text] : cases) {
        char out[64];
        // Filling with 'x' makes the string comparison fail if the terminating zero is not
        // written, also for the empty input.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(BytesToHexText(bytes.data(), static_cast<int>(bytes.size()), out), static_cast<int>(text.size()));
        EXPECT_STREQ(out, text.c_str());
    }
    char out[4] = "xyz";
    // A negative count is taken as none: the source is not read, yet the text is still terminated.
    EXPECT_EQ(BytesToHexText(nullptr, -3, out), 0);
    EXPECT_STREQ(out, "");
}

TEST(HexText, TextToByte)
{
    // Longer text keeps only its low byte, so "1A2B" gives 0x2B; empty text gives 0.
    const std::pair<std::string, BYTE> cases[] = {
        {"a5", 0xA5}, {"A5", 0xA5}, {"5", 0x05}, {"", 0x00}, {"1A2B", 0x2B}, {"ff", 0xFF}, {" 1f", 0x1F},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(HexTextToByte(text), value) << text;
}

TEST(HexText, LinesToBytes)
{
    // Digits pair up within a line, other characters are skipped, and a digit left over at the
    // line's end is dropped. "0x41" yields the digits 0, 4, 1 and so the one byte 0x04.
    const std::pair<std::vector<std::string>, Bytes> cases[] = {
        {{"55 aa 0D"}, {0x55, 0xAA, 0x0D}},
        {{"55AA0D"}, {0x55, 0xAA, 0x0D}},
        {{"5 5,A A;0 D"}, {0x55, 0xAA, 0x0D}},
        {{"123"}, {0x12}},
        {{"0x41"}, {0x04}},
        {{"1", "23"}, {0x23}},
        {{"   ", "ghij", ""}, {}},
        {{}, {}},
        // A wrapped run of digits: the pair split by the wrap loses its first digit.
        {{"12345", "6789"}, {0x12, 0x34, 0x67, 0x89}},
    };
    for (const auto& [lines, bytes] : cases) {
        BYTE buffer[16] = {};
        const int n = HexLinesToBytes(lines, buffer, sizeof buffer);
        EXPECT_EQ(Bytes(buffer, buffer + n), bytes) << testing::PrintToString(lines);
    }
}

TEST(HexText, NeverWritesPastTheBuffer)
{
    // 2100 digits make 1050 bytes, more than either capacity. The 0xEE behind the capacity must
    // survive.
    const std::vector<std::string> lines = {std::string(2100, '7')};
    for (int capacity : {1000, 1024}) {
        std::vector<BYTE> buffer(static_cast<std::size_t>(capacity) + 8, 0xEE);
        EXPECT_EQ(HexLinesToBytes(lines, buffer.data(), capacity), capacity);
        EXPECT_EQ(buffer[static_cast<std::size_t>(capacity) - 1], 0x77);
        EXPECT_EQ(buffer[static_cast<std::size_t>(capacity)], 0xEE);
    }
}

TEST(Terminal, PeriodsAndSendsDue)
{
    struct Case {
        const char* text;
        bool valid;
        int ticks;  // ticks from the last send to the next
    };
    const Case cases[] = {
        // The period in milliseconds passes by 10 ms ticks: 1000 is a send a second.
        {"1000", true, 100}, {"2000", true, 200}, {"20", true, 2}, {"19", true, 1}, {"0", true, 1},
        {"-5", true, 1},     {" 30 ", true, 3},   {"+45", true, 4}, {"", false, 0}, {"1e3", false, 0},
        {"10 ms", false, 0}, {"0x10", false, 0}, {"99999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int period = 0;
        ASSERT_EQ(ParsePeriod(c.text, &period), c.valid);
        if (!c.valid) continue;
        int tick = 0;
        // Counts from tick 1 to the first due send. The period is divided by 10 and rounded down,
        // but is at least one tick: 45 gives 4, 19 and -5 give 1.
        do ++tick;
        while (!AutoSendDue(period, tick));
        EXPECT_EQ(tick, c.ticks);
    }
}

TEST(Terminal, SuccessPercentage)
{
    EXPECT_EQ(SuccessText(2, 3), "66.6667");
    EXPECT_EQ(SuccessText(4, 4), "100.0000");
    EXPECT_EQ(SuccessText(0, 7), "0.0000");
    EXPECT_EQ(SuccessText(1, 8), "12.5000");
}

TEST(HexText, HexDumpLine)
{
    const BYTE line[] = {0x41, 0x42, 0x43, 0x0D, 0x0A};
    EXPECT_EQ(HexDumpLine(line, 5), "41 42 43 0D 0A  |ABC..|");
    // The bytes on both sides of the printable range: 0x20 and 0x7E show as themselves, their
    // neighbours as dots.
    const BYTE edges[] = {0x1F, 0x20, 0x7E, 0x7F, 0xFF};
    EXPECT_EQ(HexDumpLine(edges, 5), "1F 20 7E 7F FF  |. ~..|");
}

}  // namespace
