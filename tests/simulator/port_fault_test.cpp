// Port faults injected at the virtual instrument: each gives the library's
// documented 0 result and leaves the instrument as it was.
#include <gtest/gtest.h>

#include <functional>

#include "candev/port_protocol.h"
#include "virtual_bench.h"

namespace candev::test {
namespace {

using sim::PortOperation;

// The instrument state that a refused call must leave alone. Members are copies, so a snapshot
// keeps its values while the instrument goes on.
struct Snapshot {
    uint32_t status = 0;
    std::vector<sim::RawRecord> records;
    bool auxOn = false;
    uint32_t sendFlag = 0;
    uint32_t rawBlockWrites = 0;
    size_t transmissions = 0;
    int64_t latestSegment = sim::kNoSegment;

    // Compares every member, so a new one is checked by both parameterized tests at once. Take and
    // the stream operator must be extended by hand.
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// GoogleTest prints snapshots through this when a comparison fails. Of the records only the number
// is shown, so two snapshots that differ just in record contents print alike.
std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    return out << "{status " << s.status << ", records " << s.records.size() << ", aux " << s.auxOn << ", send flag "
               << s.sendFlag << ", raw writes " << s.rawBlockWrites << ", transmissions " << s.transmissions
               << ", latest segment " << s.latestSegment << "}";
}

// The values are matched to Snapshot's members by position, so the order here must follow the
// declaration. The begin and end iterators come from two WaitingRecords() calls and must belong to
// the same container.
Snapshot Take(const sim::VirtualInstrument& i) {
    return {i.StatusWord(), {i.WaitingRecords().begin(), i.WaitingRecords().end()}, i.AuxUnitOn(), i.SendFlag(),
            i.RawBlockWrites(), i.Log().size(), i.LatestSegment()};
}

// One library call and the port call to fail beneath it. The op and code pair picks the fault;
// call is then run once with the fault and once without, so it must give 0 on failure and
// something other than 0 on success.
struct FaultCase {
    const char* name;
    PortOperation op;
    uint32_t code;  // command code, or the Transfer kind
    // The wide result lets a case add its output values to the library's own result.
    std::function<int64_t(ICANDevice&)> call;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

// Sized for the larger use, a whole segment of 72000 bytes. The tests check return values and
// instrument state, not what lands here.
uint8_t gBuffer[kSegmentLength500k];  // ReadFrames and ReadSegment land here
const uint32_t kRawBlock[sim::kRawBlockWords] = {1, 2, 3, 4, 5, 6, 7, 8};

// The table is built on first use. A library call that makes several port calls can appear more
// than once: ReadSegment is listed with a fault in its layout read and again with one in its
// transfer.
const std::vector<FaultCase>& FaultCases() {
    static const std::vector<FaultCase> cases = {
        {"IsStatusMask3", PortOperation::QueryStatus, 0, [](ICANDevice& d) { return d.IsStatusMask3(); }},
        {"IsStatusMask7", PortOperation::QueryStatus, 0, [](ICANDevice& d) { return d.IsStatusMask7(); }},
        {"SetTiming", PortOperation::WriteBlock, kCmdBusTiming,
         [](ICANDevice& d) { return d.SetTiming(kTiming500k, kSampleRate); }},
        {"Start", PortOperation::WriteBlock, kCmdRunControl, [](ICANDevice& d) { return d.Start(); }},
        {"GetPendingFrameCount", PortOperation::ReadBlock, kCmdReceiveQueue,
         [](ICANDevice& d) { return d.GetPendingFrameCount(); }},
        {"ReadFrames", PortOperation::Transfer, kTransferRecords,
         [](ICANDevice& d) { return d.ReadFrames(gBuffer, 1); }},
        {"ReadSegmentLayout", PortOperation::ReadBlock, kCmdSampleLayout,
         [](ICANDevice& d) { return d.ReadSegment(gBuffer, kSampleAreaStart, 0); }},
        {"ReadSegmentTransfer", PortOperation::Transfer, kTransferSegment,
         [](ICANDevice& d) { return d.ReadSegment(gBuffer, kSampleAreaStart, 0); }},
        {"SendFrame", PortOperation::WriteBlock, kCmdInjection,
         [](ICANDevice& d) { return d.SendFrame(kExampleFrame.data(), nullptr); }},
        {"CancelSend", PortOperation::WriteBlock, kCmdInjection, [](ICANDevice& d) { return d.CancelSend(); }},
        {"MeasureBitRate", PortOperation::ReadBlock, kCmdBitTime,
         [](ICANDevice& d) {
             // The measured rate is added to the result so that a failed call must also leave the
             // output at 0. A result of 0 with a rate of 500000 would give 500000 and fail the
             // test.
             uint32_t rate = 0;
             return d.MeasureBitRate(&rate, kMeasureTimeoutMs) + int64_t{rate};
         }},
        {"EnableAuxUnit", PortOperation::WriteBlock, kCmdAuxUnit, [](ICANDevice& d) { return d.EnableAuxUnit(); }},
        {"DisableAuxUnit", PortOperation::WriteBlock, kCmdAuxUnit, [](ICANDevice& d) { return d.DisableAuxUnit(); }},
        {"QueryAuxUnit", PortOperation::ReadBlock, kCmdAuxUnit,
         [](ICANDevice& d) {
             // All three outputs start at 0 and join the sum, so a value written by a failed call
             // shows up as a result other than 0.
             uint64_t first = 0;
             uint64_t second = 0;
             uint32_t third = 0;
             return d.QueryAuxUnit(&first, &second, &third) + int64_t(first + second + third);
         }},
        {"WriteRawBlock", PortOperation::WriteBlock, kCmdRawBlock,
         [](ICANDevice& d) { return d.WriteRawBlock(kRawBlock); }},
        {"SetSendFlag", PortOperation::WriteBlock, kCmdInjection, [](ICANDevice& d) { return d.SetSendFlag(1); }},
        {"GetSegmentInfo", PortOperation::ReadBlock, kCmdSampleLayout,
         [](ICANDevice& d) {
             // As with the bit rate, zeroed outputs added to the result catch a failure that still
             // hands out a length or count.
             uint32_t length = 0;
             uint32_t count = 0;
             return d.GetSegmentInfo(&length, &count) + int64_t{length} + int64_t{count};
         }},
    };
    return cases;
}

// A configured, running instrument with its aux unit on, one record waiting
// and one captured segment.
class PortFault : public VirtualBench, public ::testing::WithParamInterface<FaultCase> {
protected:
    // The base class creates the device, so it goes first. The waiting record is there because
    // GetPendingFrameCount would give 0 on an empty queue even without a fault, and the aux unit
    // is on so that a disable which got through would show in the snapshot.
    void SetUp() override {
        VirtualBench::SetUp();
        ConfigureAndStart();
        ASSERT_NE(device->EnableAuxUnit(), 0);
        instrument.PutFrame(kExampleFrame.data());
    }
};

TEST_P(PortFault, GivesZeroAndDisturbsNothing) {
    const FaultCase& c = GetParam();
    const Snapshot before = Take(instrument);
    // Armed only after SetUp and the snapshot, so neither can use up the single fault.
    instrument.FailNextCalls(c.op, c.code, 1);
    EXPECT_EQ(c.call(*device), 0);
    EXPECT_EQ(Take(instrument), before);
    // Runs after the snapshots are compared, because a call that succeeds, such as SendFrame, may
    // change the instrument.
    EXPECT_NE(c.call(*device), 0) << "the fault outlived its one call";
}

// Uses only the call of each case, not its op and code, since here the whole port is down instead
// of one selected operation.
TEST_P(PortFault, UnpluggedEveryCallFails) {
    const FaultCase& c = GetParam();
    instrument.Unplug();
    // Taken after Unplug, so that a change made by unplugging itself is not blamed on the call.
    const Snapshot before = Take(instrument);
    EXPECT_EQ(c.call(*device), 0);
    EXPECT_EQ(Take(instrument), before);
    instrument.Plug();
    // Plugging in again must be enough: the call succeeds without a new SetTiming or Start.
    EXPECT_NE(c.call(*device), 0);
}

// GoogleTest builds the test names from the case names, so these must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(VirtualBench, PortFault, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST_F(VirtualBench, FaultsLastTheirCountOfCalls) {
    instrument.FailNextCalls(PortOperation::WriteBlock, kCmdRunControl, 2);
    // A braced list is evaluated from left to right, so the three results stand in call order: the
    // two faults give 0 and 0, and the third call gives 1.
    const std::vector<int32_t> results = {device->Start(), device->Start(), device->Start()};
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 1}));
}

// The write went through, so the transmission waits; the failed read does
// not count towards finishing it.
TEST_F(VirtualBench, AFailedReadBackLeavesTheTransmissionPending) {
    ConfigureAndStart();
    // A fault matches the operation as well as the code, so the write of the same command still
    // gets through.
    instrument.FailNextCalls(PortOperation::ReadBlock, kCmdInjection, 1);
    EXPECT_EQ(device->SendFrame(kExampleFrame.data(), nullptr), 0);
    EXPECT_EQ(LastTransmission().state, sim::TransmissionState::Pending);
    EXPECT_EQ(device->GetPendingFrameCount(), 0u);
}

TEST_F(VirtualBench, UnpluggedTheStatusWordIsZero) {
    instrument.Unplug();
    // Starts with all bits set, so the 0 expected below proves that the failing query wrote the
    // word.
    uint32_t status = 0xFFFFFFFF;
    EXPECT_EQ(instrument.QueryStatus(&status), 0);
    EXPECT_EQ(status, 0u);
    // Stop has no entry in FaultCases, so its result on an unplugged instrument is checked here.
    EXPECT_EQ(device->Stop(), 0);
}

}  // namespace
}  // namespace candev::test
