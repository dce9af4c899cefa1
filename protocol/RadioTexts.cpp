/*
 * Turns stored bytes, write requests and write outcomes into the words a person reads. The small
 * functions format one value each, and the longer texts are put together from them:
 * WriteOutcomeText takes each field's value from WriteFieldValue, which uses IdText and the
 * air-rate list. Nothing is kept between calls. The name arrays indexed by write step must stay in
 * the step order of Frames.h.
 */
#include "RadioTexts.h"

#include <cctype>
#include <cstdio>

std::string VersionText(BYTE version)
{
    return std::to_string(version >> 4) + "." + std::to_string(version & 0x0F);
}

std::string FieldStrengthText(BYTE level)
{
    char text[8];
    std::snprintf(text, sizeof text, "-%03d", level);
    return text;
}

std::string ModelText(BYTE version)
{
    return "ZTV-930 " + VersionText(version);
}

std::string IdText(const BYTE* id, IdForm form)
{
    if (form == IdForm::Hex) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X%02X", id[0], id[1]);
        return hex;
    }
    std::string text;
    for (int i = 0; i < 3; ++i) text += std::to_string(id[i] >> 4) + std::to_string(id[i] & 0x0F);
    return text;
}

// Takes either letter case and sets id only once all four characters have passed, so a refused
// text leaves it as it was. "1a34" gives 0x1A and 0x34.
bool IdFromHexText(const std::string& text, BYTE id[2])
{
    if (text.size() != 4) return false;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        // The character functions are defined only for values an unsigned char can hold, and a
        // plain char may be negative.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c)) return false;
        v[i] = std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10;
    }
    id[0] = static_cast<BYTE>(v[0] * 16 + v[1]);
    id[1] = static_cast<BYTE>(v[2] * 16 + v[3]);
    return true;
}

std::string AirRateText(BYTE airRate)
{
    if (airRate < AirRateNameCount) return AirRateNames[airRate];
    // The stored value is the code less one, so code 0 was stored as 255; adding one and cutting
    // to a byte brings the 0 back.
    return "unknown code " + std::to_string(static_cast<BYTE>(airRate + 1));
}

const WriteFaultText WriteFaultTexts[5] = {
    {WriteFaultChannel, "the channel", "Choose a channel from the list", "请从列表中选择信道"},
    {WriteFaultAirRate, "the air rate", "Choose an air rate from the list", "请从列表中选择空中速率"},
    {WriteFaultBaud, "the serial baud rate", "Choose a serial baud rate from the list", "请从列表中选择串口波特率"},
    {WriteFaultParity, "the parity", "Choose a parity from the list", "请从列表中选择校验位"},
    {WriteFaultId, "the ID", "The radio ID is not known: read the radio first", "电台ID未知,请先读参数"},
};

const char* WriteStateName(WriteState state)
{
    switch (state) {
    case WriteState::Written: return "written";
    case WriteState::NotWritten: return "not written";
    case WriteState::Unknown: break;
    }
    // Unknown leaves the switch and shares this answer with any value outside the enum.
    return "unknown";
}

const char* WriteFieldKey(int step)
{
    static const char* const keys[WriteStepCount] = {"air_rate", "id", "channel", "serial"};
    return step >= 0 && step < WriteStepCount ? keys[step] : "";
}

std::string WriteFieldValue(const WriteRequest& w, int step)
{
    switch (step) {
    case WriteAirRateStep:
        if (w.airRateIndex >= 0 && w.airRateIndex < AirRateNameCount) return AirRateNames[w.airRateIndex];
        // A rate kept from a read may have no name: index 11 shows as "code 12", the code
        // EncodeWriteRequest sends for it. Other indices outside the list show as "?".
        return w.airRateAsRead ? "code " + std::to_string(static_cast<BYTE>(w.airRateIndex + 1)) : "?";
    case WriteIdStep: return IdText(w.id, IdForm::Hex);
    case WriteChannelStep: return std::to_string(w.channelIndex + 1);
    case WriteSerialStep:
        return std::string(BaudTextForIdx(static_cast<BYTE>(w.baudIndex))) + "-" +
               ParityForIdx(static_cast<BYTE>(w.parityIndex)).letter;
    default: return {};
    }
}

std::string WriteOutcomeText(const WriteRequest& w, const WriteOutcome& outcome, bool english, OutcomeWording how)
{
    // One list a state, in the order the steps go out, and the lists in the
    // order written, may have been, not.
    const WriteState order[3] = {WriteState::Written, WriteState::Unknown, WriteState::NotWritten};
    const char* const englishNames[WriteStepCount] = {"air rate", "ID", "channel", "serial"};
    const char* const chineseNames[WriteStepCount] = {"空中速率", "ID", "信道", "串口"};
    const char* const* names = english ? englishNames : chineseNames;
    const char* const joint = english ? " and " : "、";
    std::string list[3];
    int count[3] = {0, 0, 0};
    for (int step = 0; step < WriteStepCount; ++step) {
        for (int i = 0; i < 3; ++i) {
            if (outcome.field[step] != order[i]) continue;
            list[i] += (list[i].empty() ? "" : joint) + std::string(names[step]) + " " + WriteFieldValue(w, step);
            ++count[i];
        }
    }
    // Past this point at least one field was written or may have been, so the English text opens
    // with one of those parts and its " written" never lands behind a "not".
    if (list[0].empty() && list[1].empty()) return english ? "nothing was written" : "未写入任何参数";
    std::string between = english ? ";" : "；";
    // The full-width Chinese semicolon brings its own spacing, so only English adds a blank.
    between += how.linePerPart ? "\n" : english ? " " : "";
    std::string text;
    if (!english) {
        const char* const heads[3] = {"已写入", "可能已写入", how.unread ? "未发送" : "未写入"};
        for (int i = 0; i < 3; ++i)
            if (!list[i].empty()) text += (text.empty() ? "" : between) + std::string(heads[i]) + list[i];
        return text;
    }
    // The first part says "written"; the parts behind it leave the word to it:
    // "air rate 4800 was written; ID 0042 may have been; channel 9 was not".
    for (int i = 0; i < 3; ++i) {
        if (list[i].empty()) continue;
        const bool first = text.empty();
        const char* verb = i == 1 ? " may have been" : count[i] == 1 ? " was" : " were";
        const char* not_ = i != 2 ? "" : how.unread ? " not sent" : " not";
        // With only the air rate written and nothing read back, this builds "air rate 4800 was
        // written; ID 0042 and channel 9 and serial 38400-O were not sent".
        text += (first ? "" : between) + list[i] + verb + not_ + (first ? " written" : "");
    }
    return text;
}
