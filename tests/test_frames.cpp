// Frames, checksums and the radio's tables and codes.
#include <functional>

#include <gtest/gtest.h>

#include "protocol/Replies.h"
#include "protocol/RadioTables.h"
#include "protocol/RadioTexts.h"
#include "protocol/WriteCheck.h"
#include "protocol/WriteOutcome.h"

namespace {

using Bytes = std::vector<BYTE>;

// The frame is copied into a zero-filled buffer of full receive size, but the length handed on is
// still the count of bytes given. A short or empty case therefore has readable memory behind its
// data and must be judged by that length.
bool Valid(const Bytes& b)
{
    Bytes buf = b;
    buf.resize(RecBufferSize);  // as received into a receive buffer
    return FrameIsValid(buf.data(), static_cast<DWORD>(b.size()), 0x55, 0xAA);
}

// Completes a frame from header, LEN, command and data. LEN counts itself, the command and the
// data, so two header bytes and two checksum bytes bring the whole to LEN + 4: LEN 3 makes 7
// bytes. The head needs at least three bytes, as head[2] is read first.
Bytes WithChecksum(Bytes head)
{
    head.resize(head[2] + 4u);
    AppendChecksum(head.data());
    return head;
}

TEST(Frames, AppendChecksum)
{
    // The checksum adds the LEN bytes that start at LEN itself and goes out high byte first. In
    // the third row 0x05 + 0x01 + 3 * 0xFF = 0x303, stored as 03 03; the header 55 AA is left out
    // of the sum.
    const std::pair<Bytes, Bytes> cases[] = {
        {{0x55, 0xAA, 0x03, 0x10, 0x00}, {0x55, 0xAA, 0x03, 0x10, 0x00, 0x00, 0x13}},
        {{0x55, 0xAA, 0x04, 0x09, 0x12, 0x34}, {0x55, 0xAA, 0x04, 0x09, 0x12, 0x34, 0x00, 0x53}},
        {{0x55, 0xAA, 0x05, 0x01, 0xFF, 0xFF, 0xFF}, {0x55, 0xAA, 0x05, 0x01, 0xFF, 0xFF, 0xFF, 0x03, 0x03}},
        {{0x55, 0xAA, 0x02, 0x20}, {0x55, 0xAA, 0x02, 0x20, 0x00, 0x22}},
    };
    for (const auto& [head, frame] : cases) EXPECT_EQ(WithChecksum(head), frame);
}

TEST(Frames, Validity)
{
    // Both long frames are filled up to header plus LEN bytes and get a proper checksum, so length
    // alone decides between them: 29 (33 bytes in all) passes and 30 (34 bytes) does not.
    Bytes len29 = {0x55, 0xAA, 29, 0x10};
    len29.resize(31, 0xEE);
    len29 = WithChecksum(len29);
    Bytes len30 = {0x55, 0xAA, 30, 0x10};
    len30.resize(32, 0xEE);
    len30 = WithChecksum(len30);
    const Bytes model = {0x55, 0xAA, 0x03, 0x10, 0x00, 0x00, 0x13};
    Bytes twoFrames = model;
    twoFrames.insert(twoFrames.end(), {0x55, 0xAA, 0x03, 0x04, 0x04, 0x00, 0x0B});
    // Most refused rows differ from a good frame in one respect, to show which check turned them
    // down. The row with a carry adds 0x04 + 0x04 + 0xFF + 0xFF = 0x206, which fails if only the
    // low byte of the sum is kept.
    const std::pair<Bytes, bool> cases[] = {
        {model, true},
        {{0x55, 0xAA, 0x03, 0x10, 0x00, 0x00, 0x14}, false},        // checksum off by one
        {{0x55, 0xAA, 0x03, 0x10, 0x00, 0x00}, false},              // LEN promises more
        {{0x00, 0x55, 0xAA, 0x03, 0x10, 0x00, 0x00, 0x13}, false},  // a stray byte ahead
        {{0xAA, 0x55, 0x03, 0x10, 0x00, 0x00, 0x13}, false},
        {{0x55, 0xAA, 0x02, 0x20, 0x00, 0x22}, false},  // the acknowledgement is no reply
        {WithChecksum({0x55, 0xAA, 0x00, 0x00}), false},
        {WithChecksum({0x55, 0xAA, 0x01, 0x00, 0x00}), false},
        {len29, true},
        {len30, false},
        {twoFrames, true},  // only the first is judged
        {{0x55, 0xAA, 0x04, 0x10, 0x01, 0x12, 0x00, 0x27, 0xFF, 0xFF}, true},  // bytes behind are ignored
        {{0x55, 0xAA, 0x04, 0x04, 0xFF, 0xFF, 0x02, 0x06}, true},              // sum with a carry
        {{}, false},
    };
    for (const auto& [bytes, valid] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(Valid(bytes), valid);
    }
}

TEST(Frames, WriteAcknowledgement)
{
    // CheckWriteAck gets no length, so the caller must hold at least the six bytes of the
    // acknowledgement. This is the same frame that FrameIsValid refuses for its LEN of 2, hence a
    // check of its own.
    const std::pair<Bytes, bool> cases[] = {
        {{0x55, 0xAA, 0x02, 0x20, 0x00, 0x22}, true},
        {{0x55, 0xAA, 0x02, 0x20, 0x00, 0x22, 0x13, 0x37}, true},
        {{0x55, 0xAA, 0x02, 0x20, 0x00, 0x23}, false},
        {{0x55, 0xAA, 0x03, 0x20, 0x00, 0x22}, false},
        {{0x54, 0xAA, 0x02, 0x20, 0x00, 0x22}, false},
    };
    for (const auto& [bytes, ok] : cases) EXPECT_EQ(CheckWriteAck(bytes.data()), ok);
}

TEST(RadioTables, StoredFramesCarryTheirChecksums)
{
    for (const auto& row : ReadCmdTable) EXPECT_TRUE(FrameIsValid(row, 7, 0x55, 0xAA));
    // The row index is the step StoreReadReply takes: rows 0 and 3 ask with commands 0x10 and
    // 0x0A, the ones the replies to steps 0 and 3 carry in the next test.
    EXPECT_EQ(Bytes(ReadCmdTable[0], ReadCmdTable[0] + 7), (Bytes{0x55, 0xAA, 0x03, 0x10, 0x00, 0x00, 0x13}));
    EXPECT_EQ(Bytes(ReadCmdTable[3], ReadCmdTable[3] + 7), (Bytes{0x55, 0xAA, 0x03, 0x0A, 0x00, 0x00, 0x0D}));
}

TEST(RadioTables, ReadReplies)
{
    struct Case {
        int step;
        Bytes reply;
        bool valid;
        // The whole expected set, not just the field the step fills, so a reply stored in the
        // wrong field shows up too.
        TRadioParams after;
    };
    auto params = [](BYTE air, BYTE ch, BYTE model, BYTE ver, BYTE id0, BYTE id1) {
        TRadioParams p;
        p.AirRate = air;
        p.Channel = ch;
        p.ModelCode = model;
        p.Version = ver;
        p.RadioId[0] = id0;
        p.RadioId[1] = id1;
        return p;
    };
    // An air-rate code is stored as a list index, one less: code 4 gives 3, and code 0 wraps round
    // to 255 in a BYTE. The channel is kept as sent. ID bytes 0xA0 and 0x9A, beyond two decimal
    // digits, become 0 while the other byte stays. A wrong checksum leaves the fields at zero.
    const Case cases[] = {
        {0, {0x55, 0xAA, 0x04, 0x10, 0x01, 0x12, 0x00, 0x27}, true, params(0, 0, 1, 0x12, 0, 0)},
        {1, {0x55, 0xAA, 0x03, 0x04, 0x04, 0x00, 0x0B}, true, params(3, 0, 0, 0, 0, 0)},
        {1, WithChecksum({0x55, 0xAA, 0x03, 0x04, 0x00}), true, params(255, 0, 0, 0, 0, 0)},  // code 0
        {2, {0x55, 0xAA, 0x03, 0x08, 0x05, 0x00, 0x10}, true, params(0, 5, 0, 0, 0, 0)},
        {3, {0x55, 0xAA, 0x04, 0x0A, 0x12, 0x34, 0x00, 0x54}, true, params(0, 0, 0, 0, 0x12, 0x34)},
        {3, WithChecksum({0x55, 0xAA, 0x04, 0x0A, 0xA0, 0x34}), true, params(0, 0, 0, 0, 0x00, 0x34)},
        {3, WithChecksum({0x55, 0xAA, 0x04, 0x0A, 0x12, 0x9A}), true, params(0, 0, 0, 0, 0x12, 0x00)},
        {2, {0x55, 0xAA, 0x03, 0x08, 0x05, 0x00, 0x11}, false, params(0, 0, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        TRadioParams p;
        EXPECT_EQ(StoreReadReply(c.step, c.reply.data(), static_cast<DWORD>(c.reply.size()), p), c.valid);
        EXPECT_EQ(p.AirRate, c.after.AirRate);
        EXPECT_EQ(p.Channel, c.after.Channel);
        EXPECT_EQ(p.ModelCode, c.after.ModelCode);
        EXPECT_EQ(p.Version, c.after.Version);
        EXPECT_EQ(p.RadioId[0], c.after.RadioId[0]);
        EXPECT_EQ(p.RadioId[1], c.after.RadioId[1]);
    }
}

TEST(RadioTables, ModelReplies)
{
    TRadioParams p;
    // 16 is the highest model code accepted here and 17 the first refused. Both frames are well
    // formed, so the refusal comes from the code and not from the checksum.
    const Bytes model16 = WithChecksum({0x55, 0xAA, 0x04, 0x10, 16, 0x1A});
    EXPECT_TRUE(StoreModelReply(model16.data(), 8, p));
    const Bytes model17 = WithChecksum({0x55, 0xAA, 0x04, 0x10, 17, 0x12});
    EXPECT_FALSE(StoreModelReply(model17.data(), 8, p));
    EXPECT_EQ(p.ModelCode, 17);  // stored all the same
    // Each nibble of the version byte is written as a decimal number, so 0x1A reads 1.10 and not
    // 1.A.
    EXPECT_EQ(ModelText(0x12), "ZTV-930 1.2");
    EXPECT_EQ(ModelText(0x1A), "ZTV-930 1.10");
}

TEST(RadioTables, IdDigits)
{
    const std::pair<std::array<BYTE, 3>, std::string> cases[] = {
        {{0x12, 0x34, 0}, "123400"},
        {{0x00, 0x34, 0}, "003400"},
        {{0x1A, 0x34, 0}, "1103400"},  // a nibble of 10 gives two digits
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(IdText(id.data(), IdForm::WindowDigits), text);
    BYTE a = 0, b = 0;
    // The first four digits are packed two to a byte, "12" into 0x12 and "34" into 0x34. Text that
    // is too short or holds a letter is refused.
    EXPECT_TRUE(IdBytes("123400", &a, &b));
    EXPECT_EQ(a, 0x12);
    EXPECT_EQ(b, 0x34);
    EXPECT_FALSE(IdBytes("123", &a, &b));
    EXPECT_FALSE(IdBytes("", &a, &b));
    EXPECT_FALSE(IdBytes("12a4", &a, &b));

    // IDs counted out to a batch count in the window's digits: 0109, 0110.
    EXPECT_EQ(IdNumber("0109"), 109);
    // Exactly four decimal digits are wanted. "+109" has the right length and would pass a plain
    // integer conversion, so it proves that each character is checked.
    for (const char* bad : {"01A0", "010", "01090", "", "+109"}) EXPECT_EQ(IdNumber(bad), -1) << bad;
    // The number's decimal digits are packed, not its binary value: 110 becomes 01 10, where
    // binary would give 00 6E. 9999 fills all four digits.
    const std::pair<int, std::array<BYTE, 2>> counted[] = {{109, {0x01, 0x09}}, {110, {0x01, 0x10}}, {9999, {0x99, 0x99}}};
    for (const auto& [n, bytes] : counted) {
        BYTE id[2] = {};
        IdBytesOfNumber(n, id);
        EXPECT_EQ(id[0], bytes[0]) << n;
        EXPECT_EQ(id[1], bytes[1]) << n;
    }
}

TEST(WriteCheck, RefusesEveryValueTheRadioCannotTake)
{
    // Each index stands at the highest value accepted, so the rows below that go one higher test
    // the exact limit.
    WriteRequest good;
    good.channelIndex = 11;
    good.airRateIndex = 8;
    good.baudIndex = 7;
    good.parityIndex = 2;
    good.idKnown = true;
    EXPECT_EQ(CheckWriteRequest(good), 0u);
    // Every row spoils a fresh copy of the good request and names the exact fault bits expected.
    // The last row resets the request to its defaults and must report all five faults together, so
    // checking may not stop at the first.
    const std::pair<std::function<void(WriteRequest&)>, unsigned> cases[] = {
        {[](WriteRequest& w) { w.channelIndex = -1; }, WriteFaultChannel},
        {[](WriteRequest& w) { w.channelIndex = 12; }, WriteFaultChannel},
        {[](WriteRequest& w) { w.airRateIndex = 9; }, WriteFaultAirRate},
        // The air rate a radio of fixed air rate reported goes back as it is.
        {[](WriteRequest& w) {
             w.airRateIndex = 9;
             w.airRateAsRead = true;
         },
         0u},
        {[](WriteRequest& w) { w.baudIndex = 8; }, WriteFaultBaud},
        {[](WriteRequest& w) { w.parityIndex = 3; }, WriteFaultParity},
        {[](WriteRequest& w) { w.idKnown = false; }, WriteFaultId},
        {[](WriteRequest& w) { w = WriteRequest{}; },
         WriteFaultChannel | WriteFaultAirRate | WriteFaultBaud | WriteFaultParity | WriteFaultId},
    };
    for (const auto& [spoil, faults] : cases) {
        WriteRequest w = good;
        spoil(w);
        EXPECT_EQ(CheckWriteRequest(w), faults);
    }
}

TEST(WriteCheck, TheIdGoesBackAsTheRadioSentIt)
{
    TRadioParams p;
    const Bytes reply = WithChecksum({0x55, 0xAA, 0x04, 0x0A, 0x1A, 0xCD});
    ASSERT_TRUE(StoreReadReply(3, reply.data(), static_cast<DWORD>(reply.size()), p));
    EXPECT_EQ(IdText(p.RadioId, IdForm::WindowDigits), "1100000");  // the display makes 0xCD a 0
    WriteRequest w;
    KeepIdAsRead(p, &w);
    ASSERT_TRUE(w.idKnown);
    // The caller supplies header, LEN and command; EncodeWriteRequest fills in the value and the
    // checksum. Here 0x04 + 0x09 + 0x1A + 0xCD = 0xF4, so the frame ends in 00 F4. Bytes taken
    // from the displayed text would have lost 0xCD.
    BYTE frame[8] = {0x55, 0xAA, 0x04, 0x09, 0x00};
    EncodeWriteRequest(1, w, frame);
    EXPECT_EQ(Bytes(frame, frame + 8), WithChecksum({0x55, 0xAA, 0x04, 0x09, 0x1A, 0xCD}));

    // So does an air-rate code the list has no entry for, on a radio that
    // keeps its own.
    const Bytes air = WithChecksum({0x55, 0xAA, 0x03, 0x04, 0x0A});
    ASSERT_TRUE(StoreReadReply(1, air.data(), static_cast<DWORD>(air.size()), p));
    // Code 10 would be list index 9, and AirRateCode(9) gives 1, so a trip through the index would
    // write another rate. The code as read is kept instead and goes out as 0x0A.
    KeepAirRateAsRead(p, &w);
    BYTE airFrame[8] = {0x55, 0xAA, 0x03, 0x03, 0x00};
    EncodeWriteRequest(0, w, airFrame);
    EXPECT_EQ(Bytes(airFrame, airFrame + 7), WithChecksum({0x55, 0xAA, 0x03, 0x03, 0x0A}));
    EXPECT_EQ(WriteFieldValue(w, WriteAirRateStep), "code 10");
}

TEST(RadioTables, WriteCodes)
{
    // Codes are the index plus one. An index of -1 gives 0, and one past the end of the list falls
    // back to 1.
    EXPECT_EQ(AirRateCode(3), 4);
    EXPECT_EQ(AirRateCode(8), 9);
    EXPECT_EQ(AirRateCode(9), 1);
    EXPECT_EQ(AirRateCode(-1), 0);
    EXPECT_EQ(ChannelCode(0), 1);
    EXPECT_EQ(ChannelCode(11), 12);
    EXPECT_EQ(ChannelCode(33), 1);
    EXPECT_EQ(ChannelCode(-1), 0);
    // The low nibble is the baud index plus 2 and the high nibble the parity: 0 for index 0, 2 for
    // index 1, 1 for index 2. So {7, 1} gives 0x20 + 0x09 = 0x29. A baud index of -1 or 10 gives 1
    // in the low nibble, and parity -1 counts as 0.
    const std::tuple<int, int, BYTE> serial[] = {
        {3, 0, 0x05}, {3, 1, 0x25}, {3, 2, 0x15}, {7, 1, 0x29}, {7, 2, 0x19}, {7, -1, 0x09},
        {0, 0, 0x02}, {-1, 0, 0x01}, {10, 0, 0x01}, {9, 0, 0x0B},
    };
    for (auto [b, p, code] : serial) EXPECT_EQ(SerialCode(b, p), code) << b << "," << p;
    int baud = -1, parity = -1;
    // The way back: 0x19 has low nibble 9, baud index 7, and high nibble 1, parity index 2. 0x01
    // is what SerialCode gives for a baud index outside the list, and 0x35 has a good baud nibble
    // but no known parity.
    EXPECT_TRUE(DecodeSerialCode(0x19, &baud, &parity));
    EXPECT_EQ(baud, 7);
    EXPECT_EQ(parity, 2);
    EXPECT_FALSE(DecodeSerialCode(0x01, &baud, &parity));
    EXPECT_FALSE(DecodeSerialCode(0x35, &baud, &parity));
}

}  // namespace
