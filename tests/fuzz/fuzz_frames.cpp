// libFuzzer target: whatever the line delivers, judging it as a reply never
// reads or writes outside the receive buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/CmdFrame.h"
#include "protocol/RadioTables.h"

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
    IdText(params.RadioId);
    ModelText(params.Version);

    delete[] buffer;
    return 0;
}
