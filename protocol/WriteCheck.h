// What a parameter write sends, checked before anything goes out. The radio
// takes each value it is sent, so a write with one value it cannot hold would
// leave it half programmed: a write is all or nothing as far as the tool can
// tell, and the check comes before the first frame.
#pragma once

#include "RadioTables.h"
#include "serial/PortTables.h"

// Entries of the lists the values are chosen from.
constexpr int ChannelCount = 12;    // "NO.1" .. "NO.12"
constexpr int AirRateCount = AirRateNameCount;  // "1200" .. "120KBPS"
constexpr int SerialBaudCount = BaudTableSize;  // "1200" .. "115200"
constexpr int ParityCount = 3;      // none, odd, even

// The model whose air rate is fixed: the window keeps its air-rate box locked.
constexpr BYTE AirRateFixedModel = 10;

// The values of one write: positions in those lists (-1 when nothing is
// chosen) and the two ID bytes the radio is to hold.
struct WriteRequest {
    int channelIndex = -1;
    int airRateIndex = -1;
    int baudIndex = -1;
    int parityIndex = -1;
    bool idKnown = false;  // the ID bytes came from a read, or from digits given
    BYTE id[2] = {0, 0};
    // The air rate goes back exactly as the radio reported it (a model whose
    // air rate is fixed): airRateIndex is then its code less one, also a
    // code the list has no entry for.
    bool airRateAsRead = false;
};

// The values of a write the radio cannot take.
enum WriteFault : unsigned {
    WriteFaultChannel = 1u << 0,
    WriteFaultAirRate = 1u << 1,
    WriteFaultBaud = 1u << 2,
    WriteFaultParity = 1u << 3,
    WriteFaultId = 1u << 4,
};

// 0 when the radio can take every value; otherwise the WriteFault bits.
unsigned CheckWriteRequest(const WriteRequest& w);

// Fills the data bytes and the checksum of write step's frame, whose buffer
// holds the head of WriteCmdTemplates[step], from a request that passed the
// check. The frame is then LEN + 4 bytes long.
void EncodeWriteRequest(int step, const WriteRequest& w, BYTE* frame);

// The ID to write back when the user changed nothing: the bytes exactly as
// the last read brought them, whatever the display made of them.
void KeepIdAsRead(const TRadioParams& read, WriteRequest* w);
// The air rate to write back to a radio that keeps its own: the code the
// last read brought, whether the list names it or not.
void KeepAirRateAsRead(const TRadioParams& read, WriteRequest* w);
