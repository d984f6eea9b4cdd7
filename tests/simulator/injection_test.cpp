// Injected errors on the virtual instrument's bus: what the other nodes, the
// instrument's receiver and its transmitter make of each, and what reaches
// the host as records.
#include <gtest/gtest.h>

#include "receiver/detected_error.h"
#include "virtual_bench.h"

namespace candev::test {
namespace {

struct InjectionCase {
    const char* name;
    uint32_t toggleMask;
    uint64_t dataErrorMask;        // errors enabled when nonzero
    uint32_t windowStartPercent;   // percentLowHalf: window start
    uint32_t windowLengthPercent;  // percentHighHalf: window length
    std::vector<int32_t> disturbed;  // stuffed bits driven to the opposite level
    DetectedError nodeError;       // the other node's verdict (and the instrument's receiver's)
    DetectedError transmitterError;
    size_t records;
};

std::ostream& operator<<(std::ostream& out, const InjectionCase& c) { return out << c.name; }

// The error detected at a stuffed bit, and the error flag from the next one.
DetectedError At(ErrorKind kind, int32_t position, uint32_t flags, int32_t index) {
    return {kind, position, position + 1, {flags, index}};
}

const DetectedError kNoError{};
// ISO 11898-1: a CRC error is signalled from the bit after the ACK delimiter.
const DetectedError kCrcAfterAckDelimiter{ErrorKind::Crc, 55, 55, {EOF, 0}};

std::vector<int32_t> SetBits(const BitVector& v) {
    std::vector<int32_t> bits;
    for (int32_t i = 0; i < v.count; ++i) {
        if (GetBit(v, i) != 0) bits.push_back(i);
    }
    return bits;
}

class Injection : public VirtualBench, public ::testing::WithParamInterface<InjectionCase> {};

// In the example frame the first data bit (data byte 0 bit 7) is stuffed bit
// 20; the instrument samples at 87.5% of its 200-tick bit, tick 175.
TEST_P(Injection, NodesJudgeTheFrameAsTheBusCarriedIt) {
    const InjectionCase& c = GetParam();
    ConfigureAndStart();
    ASSERT_NE(device->SetSendFlag(1), 0);
    SendOptions options = At500k();
    options.toggleMask = c.toggleMask;
    options.errorEnable = c.dataErrorMask != 0 ? 1 : 0;
    options.dataErrorMask = c.dataErrorMask;
    options.percentLowHalf = c.windowStartPercent;
    options.percentHighHalf = c.windowLengthPercent;
    ASSERT_EQ(device->SendFrame(kExampleFrame.data(), &options), 1);

    ASSERT_EQ(LastTransmission().frames.size(), 1u);
    const sim::BusFrame& frame = LastTransmission().frames[0];
    EXPECT_EQ(SetBits(frame.disturbed), c.disturbed);
    ASSERT_EQ(frame.nodes.size(), 1u);
    EXPECT_EQ(frame.nodes[0].error, c.nodeError);
    EXPECT_EQ(frame.instrument.error, c.nodeError);
    EXPECT_EQ(frame.transmitter.error, c.transmitterError);
    EXPECT_EQ(ReadAll().size(), c.records);
}

INSTANTIATE_TEST_SUITE_P(
    VirtualBench, Injection,
    ::testing::Values(
        InjectionCase{"Clean", 0, 0, 0, 0, {}, kNoError, kNoError, 1},
        // ISO 11898-1: a CRC error is signalled after the ACK delimiter; no node
        // acknowledges. The toggled first CRC bit ends the run of dominant bits
        // that called for the stuff bit at 40, so the frame reads one bit shorter:
        // the ACK slot is at 52 and the CRC error is signalled at 54.
        InjectionCase{"ToggledCrcBit", CRC, 0, 0, 0, {}, {ErrorKind::Crc, 54, 54, {EOF, 0}},
                      At(ErrorKind::Ack, 52, ACK_SLOT, 0), 0},
        // ISO 11898-1: a sixth equal level in the stuffed fields is a stuff error, at every node.
        InjectionCase{"ToggledStuffBit", STUFF, 0, 0, 0, {}, At(ErrorKind::Stuff, 17, DLC | STUFF, 2),
                      At(ErrorKind::Stuff, 17, DLC | STUFF, 2), 0},
        InjectionCase{"WindowMissesTheSamplePoint", 0, 1, 10, 20, {20}, kNoError, kNoError, 1},
        // ISO 11898-1: bit monitoring catches the disturbed data bit at the transmitter.
        InjectionCase{"WindowCoversTheSamplePoint", 0, 1, 80, 10, {20}, kCrcAfterAckDelimiter,
                      At(ErrorKind::Bit, 20, DATA, 0), 0},
        // Every node samples at tick 175 itself, not at the tick after it:
        // a window of ticks 160..175 reaches them, one from tick 176 does not.
        InjectionCase{"WindowEndsAtTheSampleTick", 0, 1, 80, 8, {20}, kCrcAfterAckDelimiter,
                      At(ErrorKind::Bit, 20, DATA, 0), 0},
        InjectionCase{"WindowBeginsAfterTheSampleTick", 0, 1, 88, 10, {20}, kNoError, kNoError, 1},
        InjectionCase{"WholeBitDisturbed", 0, 1, 0, 0, {20}, kCrcAfterAckDelimiter, At(ErrorKind::Bit, 20, DATA, 0),
                      0}),
    [](const ::testing::TestParamInfo<InjectionCase>& param) { return std::string(param.param.name); });

TEST_F(VirtualBench, WithoutOtherNodesNobodyAcknowledges) {
    ConfigureAndStart();
    instrument.SetOtherNodes({});
    ASSERT_EQ(device->SendFrame(kExampleFrame.data(), nullptr), 1);
    EXPECT_EQ(LastTransmission().frames[0].transmitter.error, At(ErrorKind::Ack, 53, ACK_SLOT, 0));

    // Another node's unacknowledged frame ends in its error flag, which the
    // instrument's receiver meets in the ACK delimiter.
    instrument.PutFrame(kExampleFrame.data());
    EXPECT_EQ(LastTransmission().frames[0].transmitter.error, At(ErrorKind::Ack, 53, ACK_SLOT, 0));
    EXPECT_EQ(LastTransmission().frames[0].instrument.error, At(ErrorKind::Form, 54, ACK_DELIM, 0));
    EXPECT_EQ(device->GetPendingFrameCount(), 0u);
}

// A node sampling early sees a disturbance the instrument misses: it alone
// rejects the frame, and its error flag then spoils it for everyone.
TEST_F(VirtualBench, NodesSampleAtTheirOwnSamplePoints) {
    constexpr double kEarlySamplePoint = 0.25;
    ConfigureAndStart();
    instrument.SetOtherNodes({sim::kSampleWhereInstrumentDoes, kEarlySamplePoint});
    SendOptions options = At500k();
    options.errorEnable = 1;
    options.dataErrorMask = 1;
    options.percentLowHalf = 10;
    options.percentHighHalf = 20;
    ASSERT_EQ(device->SendFrame(kExampleFrame.data(), &options), 1);
    const sim::BusFrame& frame = LastTransmission().frames[0];
    ASSERT_EQ(frame.nodes.size(), 2u);
    EXPECT_EQ(frame.nodes[1].error, kCrcAfterAckDelimiter);
    // Its error flag from 55 is a dominant first EOF bit for the others.
    EXPECT_EQ(frame.nodes[0].error, At(ErrorKind::Form, 55, EOF, 0));
    // ISO 11898-1: a transmitter that sends recessive and sees dominant has a
    // bit error: the early node's flag in its first EOF bit (the window missed
    // the transmitter's own sample point).
    EXPECT_EQ(frame.transmitter.error, At(ErrorKind::Bit, 55, EOF, 0));
}

}  // namespace
}  // namespace candev::test
