// libFuzzer target: whatever the line delivers, judging it as a reply (by
// the frame checks, and by the sequencer in every step of a read and a
// write) never reads or writes outside the bytes received.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/Replies.h"
#include "protocol/RadioTables.h"
#include "protocol/RadioTexts.h"
#include "protocol/Sequencer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // As the program receives: at most one buffer's worth, into a buffer of
    // exactly that size, so that any read past it is caught.
    const DWORD count = static_cast<DWORD>(size < RecBufferSize ? size : RecBufferSize);
    auto* buffer = new BYTE[RecBufferSize];
    std::memset(buffer, 0, RecBufferSize);
    std::memcpy(buffer, data, count);

    FrameIsValid(buffer, count, FrameSync1, FrameSync2);
    if (count >= 6) CheckWriteAck(buffer);
    TRadioParams params;
    for (int step = 0; step < ReadStepCount; ++step) StoreReadReply(step, buffer, count, params);
    StoreModelReply(buffer, count, params);
    IdText(params.RadioId, IdForm::WindowDigits);
    ModelText(params.Version);

    delete[] buffer;

    // The sequencer gets exactly the bytes that came, in a buffer of that
    // size, as the reply to each step once a probe has found the radio.
    auto* exact = new BYTE[count ? count : 1];
    std::memcpy(exact, data, count);
    const BYTE model[8] = {0x55, 0xAA, 0x04, 0x10, 0x01, 0x12, 0x00, 0x27};
    WriteRequest w;
    w.channelIndex = w.airRateIndex = w.baudIndex = w.parityIndex = 0;
    w.idKnown = true;
    for (const bool write : {false, true}) {
        Sequencer seq(SequencerPolicy::Command());
        const SeqClock::time_point now{};
        seq.BeginDetection(LineSettings{}, write, w, now);
        seq.OnReply(model, sizeof model, now);
        for (int i = 0; i < 2 * WriteStepCount && seq.running(); ++i) seq.OnReply(exact, count, now);
    }
    delete[] exact;
    return 0;
}
