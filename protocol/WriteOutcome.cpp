#include "WriteOutcome.h"

#include "Sequencer.h"

WriteOutcome WriteOutcome::OfSteps(unsigned sent, unsigned acked)
{
    WriteOutcome o;
    for (int step = 0; step < WriteStepCount; ++step) {
        const unsigned bit = 1u << step;
        o.field[step] = acked & bit ? WriteState::Written : sent & bit ? WriteState::Unknown : WriteState::NotWritten;
    }
    return o;
}

void WriteOutcome::Settle(const WriteRequest& w, const TRadioParams& readBack, const LineSettings& foundAt)
{
    const bool holds[WriteStepCount] = {
        readBack.AirRate == w.airRateIndex,
        readBack.IdRead && readBack.IdAsRead[0] == w.id[0] && readBack.IdAsRead[1] == w.id[1],
        readBack.Channel == w.channelIndex + 1,
        foundAt.baudIdx == w.baudIndex && foundAt.parityIdx == w.parityIndex,
    };
    for (int step = 0; step < WriteStepCount; ++step)
        if (field[step] == WriteState::Unknown) field[step] = holds[step] ? WriteState::Written : WriteState::NotWritten;
}

bool WriteOutcome::Any(WriteState state) const
{
    for (WriteState s : field)
        if (s == state) return true;
    return false;
}

const char* WriteStateName(WriteState state)
{
    switch (state) {
    case WriteState::Written: return "written";
    case WriteState::NotWritten: return "not written";
    case WriteState::Unknown: break;
    }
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
        return w.airRateAsRead ? "code " + std::to_string(static_cast<BYTE>(w.airRateIndex + 1)) : "?";
    case WriteIdStep: return IdHexText(w.id);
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
    if (list[0].empty() && list[1].empty()) return english ? "nothing was written" : "未写入任何参数";
    std::string between = english ? ";" : "；";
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
        text += (first ? "" : between) + list[i] + verb + not_ + (first ? " written" : "");
    }
    return text;
}
