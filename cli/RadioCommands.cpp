// detect, read and write: the radio found, read, and written with a read-back.
#include "Commands.h"
#include "DetectCache.h"
#include "Interrupts.h"
#include "Radio.h"
#include "protocol/RadioTexts.h"
#include "protocol/WriteCheck.h"

namespace {

// detect, and read with all: what the radio says of itself, on each port
// asked for, side by side.
int DescribeRadio(const Options& o, bool all)
{
    return ForEachPort(o, PortsToRun(o), [all](const Options& one, std::size_t, Report& r) {
        RadioLink link;
        std::string why;
        Sequencer seq = CommandSequencer(one);
        if (const int code = FindRadio(one, &link, &seq, &why, all); code != ExitDone) {
            r.Add("port", PortOf(one, link));
            return r.Stop(code, why);
        }
        const TRadioParams& p = seq.params();
        AddLine(r, link);
        r.Add("model", p.ModelCode);
        r.Add("version", VersionText(p.Version));
        if (all) AddParams(r, p);
        return r.Stop(ExitDone);
    });
}

}  // namespace

int DetectCommand(const Options& o)
{
    return DescribeRadio(o, false);
}

int ReadCommand(const Options& o)
{
    return DescribeRadio(o, true);
}

WriteChanges ParseWrite(const WriteOptions& given)
{
    WriteChanges w;
    w.given = given.channel || given.airRate || given.baud || given.parity || given.id;
    if (given.channel) w.channelIndex = static_cast<int>(NumberOption("--channel", *given.channel, 1, ChannelCount) - 1);
    if (given.airRate) {
        w.airRateIndex = IndexIn(*given.airRate, AirRateNames, AirRateNameCount);
        if (w.airRateIndex < 0)
            Usage("--air-rate takes one of " + ListOf(AirRateNames, AirRateNameCount) + ", not " + *given.airRate);
    }
    if (given.baud) w.baudIndex = BaudIndex("--baud", *given.baud);
    if (given.parity) w.parityIndex = ParityIndex("--parity", *given.parity);
    if (given.id) {
        if (!IdFromHexText(*given.id, w.idBytes))
            Usage("--id takes four hex digits, the ID's two bytes (0042, 1A34), not " + *given.id);
        w.id = true;
    }
    return w;
}

namespace {

// The profile a write request gives the radio.
Profile WantedProfile(const WriteRequest& w)
{
    Profile p;
    p.channel = w.channelIndex + 1;
    if (w.airRateIndex >= 0 && w.airRateIndex < AirRateNameCount) p.airRate = std::string(AirRateNames[w.airRateIndex]);
    p.baud = static_cast<int>(BaudRateForIdx(static_cast<BYTE>(w.baudIndex)));
    p.parity = ParityName(w.parityIndex);
    p.id = IdText(w.id, IdForm::Hex);
    return p;
}

// What a write would change, as {"channel": {"have": 5, "want": 9}, ...} and
// as "channel 5 -> 9, baud 19200 -> 115200" (or "nothing to change").
void AddChanges(Report& r, const TRadioParams& before, const RadioLink& link, const WriteRequest& w)
{
    // What the radio holds, as a request too: a value outside the tables
    // (a channel 13) compares as it is.
    WriteRequest held;
    held.channelIndex = before.Channel - 1;
    held.airRateIndex = before.AirRate;
    held.baudIndex = link.baudIdx();
    held.parityIndex = link.parityIdx();
    KeepIdAsRead(before, &held);
    const Json d = Differences(WantedProfile(held), WantedProfile(w));
    r.Add("changes", d, d.empty() ? "nothing to change" : DifferencesText(d));
}

// After a write that stopped: reads the radio where it can be now, at the
// new serial settings first when the serial step may have been taken, then
// at those it was written at (which the port runs at), one probe each, and
// all that twice at most. What it holds settles every field the write left
// unknown; false when it does not answer.
bool ReadBack(const Options& o, RadioLink* link, const WriteRequest& w, WriteOutcome* outcome)
{
    const LineSettings old = link->line();
    LineSettings fresh = old;
    fresh.baudIdx = static_cast<BYTE>(w.baudIndex);
    fresh.parityIdx = static_cast<BYTE>(w.parityIndex);
    fresh.waitFactor = WaitFactorForIdx(fresh.baudIdx);
    const bool moves = fresh.baudIdx != old.baudIdx || fresh.parityIdx != old.parityIdx;
    const WriteState serial = outcome->field[WriteSerialStep];
    // A radio that spoilt the step with noise may still be sending it (a
    // receive buffer's worth twice over is more than any reply), and noise
    // that gets into a probe's reply spoils it: the line is to be quiet for
    // two of the window's ticks first, and a look that fails is made once
    // more.
    const int noiseMs = 200 + static_cast<int>(WireTime(2 * RecBufferSize, old.baudIdx, old.parityIdx).count() / 1000);
    for (int look = 0; look < 2; ++look) {
        if (!link->WaitQuiet(noiseMs, 20)) return false;
        Sequencer back = CommandSequencer(o, 1);
        const Sequencer::Event e = link->RunDetection(back, moves && serial == WriteState::Written ? fresh : old,
                                                      false, {}, false,
                                                      moves && serial == WriteState::Unknown ? &fresh : nullptr);
        if (link->Gone() || link->Stopped()) return false;
        if (e != Sequencer::Event::ReadDone) continue;
        outcome->Settle(w, back.params(), back.line());
        if (o.useCache) RememberLine(*link, back.line());
        return true;
    }
    return false;
}

// Each field the write was to set, with what it was to hold and what became
// of it: "fields":{"channel":{"want":9,"state":"written"},...}, in text
// "air_rate 4800 written, id 0042 unknown, ...".
void AddFields(Report& r, const WriteRequest& w, const WriteOutcome& outcome)
{
    Json fields = Json::object();
    std::string text;
    for (int step = 0; step < WriteStepCount; ++step) {
        Json want = WriteFieldValue(w, step);
        if (step == WriteChannelStep) want = w.channelIndex + 1;
        if (step == WriteSerialStep)
            want = Json{{"baud", static_cast<int>(BaudRateForIdx(static_cast<BYTE>(w.baudIndex)))},
                        {"parity", ParityName(w.parityIndex)}};
        const char* state = WriteStateName(outcome.field[step]);
        fields[WriteFieldKey(step)] = Json{{"want", want}, {"state", state}};
        text += (text.empty() ? "" : ", ") + std::string(WriteFieldKey(step)) + " " + WriteFieldValue(w, step) + " " + state;
    }
    r.Add("fields", fields, text);
}

}  // namespace

// Finds the radio on the port the options name, reads it, and writes the
// changes (or, dry, only says what they would be); the report tells the rest.
int Program(const Options& o, const WriteChanges& changes, bool dry, Report& r, bool* idUsed)
{
    bool used = false;
    if (!idUsed) idUsed = &used;
    *idUsed = false;
    RadioLink link;
    std::string why;
    Sequencer seq = CommandSequencer(o);
    if (const int code = FindRadio(o, &link, &seq, &why, true); code != ExitDone) {
        r.Add("port", PortOf(o, link));
        return r.Stop(code, why);
    }
    const TRadioParams before = seq.params();
    // For the record: what the radio held, whatever becomes of the write.
    r.Note("before", Json{{"channel", before.Channel}, {"air_rate", AirRateText(before.AirRate)},
                          {"baud", static_cast<int>(BaudRateForIdx(link.baudIdx()))},
                          {"parity", ParityName(link.parityIdx())}, {"id", IdText(before.IdAsRead, IdForm::Hex)}});
    r.Note("model", before.ModelCode);
    r.Note("version", VersionText(before.Version));

    // What the radio holds, changed where the options say.
    WriteRequest w;
    w.channelIndex = changes.channelIndex >= 0 ? changes.channelIndex : before.Channel - 1;
    w.airRateIndex = changes.airRateIndex >= 0 ? changes.airRateIndex : before.AirRate;
    w.baudIndex = changes.baudIndex >= 0 ? changes.baudIndex : link.baudIdx();
    w.parityIndex = changes.parityIndex >= 0 ? changes.parityIndex : link.parityIdx();
    KeepIdAsRead(before, &w);
    if (changes.id) {
        w.id[0] = changes.idBytes[0];
        w.id[1] = changes.idBytes[1];
    }
    // A model-10 radio keeps its air rate: the window locks its box.
    if (before.ModelCode == AirRateFixedModel && changes.airRateIndex >= 0 &&
        (!changes.fromProfile || changes.airRateIndex != before.AirRate)) {
        r.Add("port", link.port());
        return r.Stop(ExitUsage, "the radio (model " + std::to_string(AirRateFixedModel) +
                                     ") keeps its air rate fixed: no air rate may be written to it");
    }
    // It gets back the code it reported, also one the list has no entry for.
    if (before.ModelCode == AirRateFixedModel) KeepAirRateAsRead(before, &w);
    const bool same = w.channelIndex == before.Channel - 1 && w.airRateIndex == before.AirRate &&
                      w.baudIndex == link.baudIdx() && w.parityIndex == link.parityIdx() &&
                      w.id[0] == before.IdAsRead[0] && w.id[1] == before.IdAsRead[1];
    if (same) {
        // Nothing to change: no write frame goes out.
        *idUsed = true;
        AddLine(r, link);
        AddParams(r, before);
        AddChanges(r, before, link, w);
        return r.Stop(ExitDone);
    }
    if (const unsigned faults = CheckWriteRequest(w)) {
        std::string what;
        for (const WriteFaultText& t : WriteFaultTexts)
            if (faults & t.fault) what += " " + std::string(t.name);
        r.Add("port", link.port());
        return r.Stop(ExitUsage, "the radio holds values it cannot be written back with:" + what +
                                     "; give them with the write's options");
    }
    if (dry) {
        AddLine(r, link);
        AddChanges(r, before, link, w);
        return r.Stop(ExitChanges);
    }
    if (g_interrupted) {
        r.Add("port", link.port());
        return r.Stop(InterruptedExit(), InterruptedWord() +
                                             " before the write: nothing was written");
    }
    r.Note("want", Json{{"channel", w.channelIndex + 1}, {"air_rate", AirRateText(static_cast<BYTE>(w.airRateIndex))},
                        {"baud", static_cast<int>(BaudRateForIdx(static_cast<BYTE>(w.baudIndex)))},
                        {"parity", ParityName(w.parityIndex)}, {"id", IdText(w.id, IdForm::Hex)}});
    r.Note("written", true);  // from here on the radio may hold what is sent
    // The write probes once more, at the settings the read found.
    Sequencer::Event e = link.RunDetection(seq, link.line(), true, w);
    if (e != Sequencer::Event::WriteDone) {
        r.Add("port", link.port());
        const int code = SequenceError(link, seq, e, &why);
        // What the radio holds now, field by field: a step sent without its
        // acknowledgement coming back is asked of the radio, if it answers.
        WriteOutcome outcome = seq.writeOutcome();
        std::string unread;
        if (outcome.Any(WriteState::Unknown) && link.IsOpen() && !link.Gone() && !link.Stopped() &&
            !ReadBack(o, &link, w, &outcome)) {
            unread = link.Gone()      ? "; the port went before the read-back"
                     : link.Stopped() ? "; not read back"
                                      : "; the radio did not answer the read-back";
        }
        // An ID the radio may hold is used: only one surely not written is free.
        *idUsed = outcome.field[WriteIdStep] != WriteState::NotWritten;
        AddFields(r, w, outcome);
        return r.Stop(code, why + ": " + WriteOutcomeText(w, outcome) + unread);
    }
    *idUsed = true;
    const WriteOutcome written = seq.writeOutcome();  // every step acknowledged
    if (g_interrupted) {
        // The write steps are done; the rest (following, the read-back) is not.
        AddLine(r, link);
        AddFields(r, w, written);
        return r.Stop(InterruptedExit(),
                      InterruptedWord() + " after the write: " + WriteOutcomeText(w, written) + "; not read back");
    }
    // The radio runs at its new serial settings now: follow it and read back.
    if (seq.followLine() && !link.SetLine(seq.line().baudIdx, seq.line().parityIdx)) {
        r.Add("port", link.port());
        return r.Stop(ExitPort, "the port " + link.port() + " refused the radio's new settings " +
                                    PortSettingsText(seq.line().baudIdx, seq.line().parityIdx));
    }
    e = link.RunDetection(seq, link.line(), false);
    AddLine(r, link);
    if (link.Stopped())
        return r.Stop(InterruptedExit(), InterruptedWord() + " during the read-back: " + WriteOutcomeText(w, written) +
                                             "; not read back");
    if (e != Sequencer::Event::ReadDone) {
        const int code = SequenceError(link, seq, e, &why);
        return r.Stop(code, "read-back: " + why);
    }
    const TRadioParams& after = seq.params();
    *idUsed = after.IdAsRead[0] == w.id[0] && after.IdAsRead[1] == w.id[1];
    if (o.useCache) RememberLine(link, link.line());  // the radio's new settings, when the write changed them
    AddParams(r, after);
    if (after.Channel != w.channelIndex + 1 || after.AirRate != w.airRateIndex || after.IdAsRead[0] != w.id[0] ||
        after.IdAsRead[1] != w.id[1] || link.baudIdx() != w.baudIndex || link.parityIdx() != w.parityIndex)
        return r.Stop(ExitRadioFailed, "the radio does not hold what was written");
    return r.Stop(ExitDone);
}

int WriteCommand(const Options& o)
{
    const WriteChanges changes = ParseWrite(o.write);
    Report r(o);
    Program(o, changes, false, r);
    return r.Finish(r.code(), r.error());
}
