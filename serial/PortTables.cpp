/*
 * Maps the small baud and parity indexes used across the program to rates, texts, wait factors and
 * wire times, and works out the order in which a detection steps through the settings. The timing
 * functions all build on the same rate and parity lookups, so a changed table entry shifts the
 * waits as well. The last functions tidy port names and describe adapters.
 */
#include "PortTables.h"

#include <algorithm>
#include <cstring>

namespace {

struct BaudEntry {
    DWORD rate;
    const char* text;
};

// Entry 8 lies beyond the combo box and repeats the fastest rate.
constexpr BaudEntry kBauds[] = {
    {1200, "1200"},   {2400, "2400"},   {4800, "4800"},     {9600, "9600"},   {19200, "19200"},
    {38400, "38400"}, {57600, "57600"}, {115200, "115200"}, {115200, "115200"},
};
constexpr BaudEntry kDefaultBaud = {9600, "9600"};

const BaudEntry& BaudEntryFor(BYTE idx)
{
    // An index past the table, 9 or more, falls back to 9600, so the rate is never 0 and the
    // divisions by it below hold.
    return idx < sizeof kBauds / sizeof kBauds[0] ? kBauds[idx] : kDefaultBaud;
}

}  // namespace

DWORD BaudRateForIdx(BYTE baudIdx)
{
    return BaudEntryFor(baudIdx).rate;
}

int BaudIdxForRate(long rate)
{
    // Searches upwards, so 115200 gives 7, not the repeated entry 8.
    for (int i = 0; i < BaudTableSize; ++i)
        if (static_cast<long>(BaudRateForIdx(static_cast<BYTE>(i))) == rate) return i;
    return -1;
}

const char* BaudTextForIdx(BYTE baudIdx)
{
    return BaudEntryFor(baudIdx).text;
}

BYTE WaitFactorForIdx(BYTE baudIdx)
{
    // 1200 gives 8, 9600 gives 5, and every faster rate 4.
    return baudIdx < 4 ? static_cast<BYTE>(8 - baudIdx) : 4;
}

BYTE ProbeWaitFactorForIdx(BYTE baudIdx)
{
    return baudIdx < 4 ? static_cast<BYTE>(7 - baudIdx) : 3;
}

ParitySetting ParityForIdx(BYTE parityIdx)
{
    switch (parityIdx) {
    case 1: return {ODDPARITY, 1, 'O'};
    case 2: return {EVENPARITY, 1, 'E'};
    default: return {NOPARITY, 0, 'N'};
    }
}

std::string PortSettingsText(BYTE baudIdx, BYTE parityIdx)
{
    return std::string(BaudTextForIdx(baudIdx)) + "-" + ParityForIdx(parityIdx).letter + "-1";
}

int BitsPerByte(BYTE parityIdx)
{
    // A start bit, eight data bits and a stop bit, plus the parity bit when there is one.
    return ParityForIdx(parityIdx).parity == NOPARITY ? 10 : 11;
}

std::chrono::microseconds WireTime(DWORD n, BYTE baudIdx, BYTE parityIdx)
{
    // Multiplies before dividing to keep the microseconds: 8 bytes without parity at 9600 baud
    // make 80 bits, or 8333 us.
    return std::chrono::microseconds(static_cast<long long>(n) * BitsPerByte(parityIdx) * 1000000LL /
                                     BaudRateForIdx(baudIdx));
}

std::chrono::microseconds QuietBeforeFrame(BYTE baudIdx, BYTE parityIdx)
{
    const std::chrono::microseconds byteAndAHalf(BitsPerByte(parityIdx) * 1500000LL / BaudRateForIdx(baudIdx));
    // The 9 ms floor rules from 2400 baud up; at 1200 baud the byte times win, with 12500 us
    // without parity and 13750 us with it.
    return std::max(std::chrono::microseconds(9000), byteAndAHalf);
}

void SettleProbe(BYTE* baudIdx, BYTE* parityIdx, BYTE* waitFactor)
{
    // A parity still in the table leaves all three values alone, the wait factor included.
    if (*parityIdx <= 2) return;
    *baudIdx = static_cast<BYTE>(*baudIdx + 1);
    if (*baudIdx > 7) *baudIdx = 0;
    *parityIdx = 0;
    *waitFactor = ProbeWaitFactorForIdx(*baudIdx);
}

std::vector<ProbeSetting> ProbeOrder(BYTE baudIdx, BYTE parityIdx, int count)
{
    std::vector<ProbeSetting> order;
    BYTE waitFactor = 0;
    for (int i = 0; i < count; ++i) {
        // The first setting is the start itself. From baud 7, parity 1, a count of 4 gives 7/1,
        // 7/2, 0/0 and 0/1: parity moves fastest, and the baud index wraps after 7.
        if (i > 0) parityIdx = static_cast<BYTE>(parityIdx + 1);
        SettleProbe(&baudIdx, &parityIdx, &waitFactor);
        order.push_back({baudIdx, parityIdx});
    }
    return order;
}

std::string PortNameOf(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "COM0";
    const std::string name = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    const unsigned n = ComPortNumber(name);
    // A name that yields no COM number is kept as typed, less the blanks around it.
    return n ? "COM" + std::to_string(n) : name;
}

std::string AdapterText(const PortDetails& d)
{
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "  ") + part; };
    // The product ID appears only together with a vendor ID.
    if (!d.vendorId.empty()) add(d.vendorId + ":" + d.productId);
    for (const std::string* s : {&d.manufacturer, &d.product, &d.friendlyName})
        if (!s->empty()) add(*s);
    if (!d.serial.empty()) add("serial " + d.serial);
    for (const std::string* s : {&d.byId, &d.byPath})
        if (!s->empty()) add(*s);
    return text;
}
