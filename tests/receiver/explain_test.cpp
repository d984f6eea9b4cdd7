// Explain: SendOptions' toggle and masks land on the bits SendFrame would
// change, and the nodes' verdicts follow from them.
#include <gtest/gtest.h>

#include <vector>

#include "network/explain.h"
#include "receiver_printers.h"

namespace candev {
namespace {

SendOptions NoErrors() { return SendOptions{1, 0, 500000, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

TEST(Explain, WithoutOptionsTheFrameIsAcknowledgedAndChangesNothing) {
    const Explanation ex = Explain(kStandardExample.data(), nullptr);
    EXPECT_TRUE(ex.changes.empty());
    EXPECT_EQ(ex.frameOnly.receiver.state, DecodeState::Complete);
    EXPECT_EQ(ex.frameOnly.receiver.image, kStandardExample);
    EXPECT_TRUE(ex.frameOnly.receiver.acknowledged);
    EXPECT_EQ(ex.frameOnly.transmitter.state, DecodeState::Complete);
    EXPECT_TRUE(ex.frameOnly.transmitter.acknowledged);
}

// The toggle inverts the first bit carrying every flag of the mask; a stuff
// bit made equal to the five before it is a stuff error (ISO 11898-1 stuff rule).
TEST(Explain, ToggledCrcStuffBitIsAStuffErrorForBothNodes) {
    SendOptions options = NoErrors();
    options.toggleMask = CRC | STUFF;
    const Explanation ex = Explain(kStandardExample.data(), &options);
    const std::vector<ChangedBit> changes = {{40, {CRC | STUFF, 4}, ChangeCause::Toggle}};
    EXPECT_EQ(ex.changes, changes);
    const DetectedError stuff{ErrorKind::Stuff, 40, 41, {CRC | STUFF, 4}};
    EXPECT_EQ(ex.frameOnly.receiver.error, stuff);
    EXPECT_EQ(ex.frameOnly.transmitter.error, stuff);
}

// A disturbance reaches a node only while its window covers the node's sample
// point: at 500 kbit/s (200 ticks) and an 87.5 % sample point (tick 175), a
// window from 75 % for 10 % (ticks 150-169) misses it, one from 80 % for 20 %
// covers it, and so does the whole bit (both halves 0).
TEST(Explain, DisturbancesCountOnlyWhereTheWindowCoversTheSamplePoint) {
    struct Case {
        uint32_t low, high;
        bool misses;
        DecodeState receiver;
    };
    for (const Case c : {Case{75, 10, true, DecodeState::Complete}, Case{80, 20, false, DecodeState::Failed},
                         Case{0, 0, false, DecodeState::Failed}, Case{90, 0, true, DecodeState::Complete}}) {
        SendOptions options = NoErrors();
        options.errorEnable = 1;
        options.crcErrorMask = 0x1;
        options.percentLowHalf = c.low;
        options.percentHighHalf = c.high;
        const Explanation ex = Explain(kStandardExample.data(), &options);
        EXPECT_EQ(ex.windowMissesSamplePoint, c.misses) << c.low << "," << c.high;
        EXPECT_EQ(ex.frameOnly.receiver.state, c.receiver) << c.low << "," << c.high;
        EXPECT_EQ(ex.changes.size(), 1u) << "the disturbed bit is listed either way";
    }
}

// The masks of the documented SendFrame example: ID_BASE 0, both DLC-2 bits
// (stuff bit 17 and bit 18), CRC 14. Bit 1 disturbed recessive is a bit error
// for the transmitter; the receiver finds the stuff bit at 17 dominant, a
// sixth dominant bit.
TEST(Explain, FieldMasksDisturbTheBitsSendFrameMarks) {
    SendOptions options = NoErrors();
    options.toggleMask = CRC | STUFF;
    options.errorEnable = 1;
    options.idErrorMask = 0x1;
    options.dlcErrorMask = 0x4;
    options.crcErrorMask = 0x4000;
    const Explanation ex = Explain(kStandardExample.data(), &options);
    const std::vector<ChangedBit> changes = {
        {1, {ID_BASE, 0}, ChangeCause::FieldMask},
        {17, {DLC | STUFF, 2}, ChangeCause::FieldMask},
        {18, {DLC, 2}, ChangeCause::FieldMask},
        {40, {CRC | STUFF, 4}, ChangeCause::Toggle},
        {51, {CRC, 14}, ChangeCause::FieldMask},
    };
    EXPECT_EQ(ex.changes, changes);
    EXPECT_FALSE(ex.randomBitLeftOut);
    EXPECT_EQ(ex.frameOnly.receiver.error, (DetectedError{ErrorKind::Stuff, 17, 18, {DLC | STUFF, 2}}));
    EXPECT_EQ(ex.frameOnly.transmitter.error, (DetectedError{ErrorKind::Bit, 1, 2, {ID_BASE, 0}}));
}

TEST(Explain, RandomBitIsLeftOutUnlessItsPositionIsGiven) {
    SendOptions options = NoErrors();
    options.errorEnable = 1;
    options.randomErrorPercent = 50;
    EXPECT_TRUE(Explain(kStandardExample.data(), &options).randomBitLeftOut);

    constexpr int32_t kLastEofBit = 61;
    const Explanation ex = Explain(kStandardExample.data(), &options, kLastEofBit);
    EXPECT_FALSE(ex.randomBitLeftOut);
    const std::vector<ChangedBit> changes = {{kLastEofBit, {EOF, 6}, ChangeCause::RandomBit}};
    EXPECT_EQ(ex.changes, changes);
    // ISO 11898-1: a dominant last EOF bit is no error for a receiver.
    EXPECT_EQ(ex.frameOnly.receiver.state, DecodeState::Complete);
    EXPECT_TRUE(ex.frameOnly.receiver.overload);
    EXPECT_EQ(ex.frameOnly.transmitter.error, (DetectedError{ErrorKind::Bit, kLastEofBit, 62, {EOF, 6}}));
}

TEST(Explain, MasksWithoutErrorEnableDisturbNothing) {
    SendOptions options = NoErrors();
    options.dataErrorMask = ~uint64_t{0};
    options.randomErrorPercent = 100;
    const Explanation ex = Explain(kStandardExample.data(), &options, 5);
    EXPECT_TRUE(ex.changes.empty());
    EXPECT_EQ(ex.withErrorFlags.receiver.state, DecodeState::Complete);
}

// With error flags: a toggled data bit spoils the CRC; the ACK slot,
// disturbed to dominant, hides that from the transmitter, and the receivers'
// CRC error flag from the bit after the ACK delimiter is a bit error for it
// (ISO 11898-1: CRC error signalling, bit monitoring).
TEST(Explain, ReceiversCrcErrorFlagIsABitErrorForTheTransmitter) {
    constexpr int32_t kAckSlot = 53;
    SendOptions options = NoErrors();
    options.toggleMask = DATA;
    options.errorEnable = 1;
    options.randomErrorPercent = 1;
    const Explanation ex = Explain(kStandardExample.data(), &options, kAckSlot);
    EXPECT_EQ(ex.withErrorFlags.receiver.error, (DetectedError{ErrorKind::Crc, 55, 55, {EOF, 0}}));
    EXPECT_TRUE(ex.withErrorFlags.transmitter.acknowledged);
    EXPECT_EQ(ex.withErrorFlags.transmitter.error, (DetectedError{ErrorKind::Bit, 55, 56, {EOF, 0}}));
}

}  // namespace
}  // namespace candev
