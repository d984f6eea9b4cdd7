// The network's shortcuts change nothing: stepping whole bits with shared
// receiving and the jump to the CRC delimiter, whole frames, and sample
// points instead of quanta give the same event stream, event for event, as
// stepping every node quantum by quantum.
#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

#include "network_case.h"
#include "synth/fd_frame.h"

namespace candev::net::test {
namespace {

struct Busy {
    const char* what;
    std::vector<ForceRow> forces;
};

std::vector<std::string> RunBusy(const TimingSetting& setting, const Busy& busy) {
    Bench bench(setting);
    for (uint32_t n = 0; n < 6; ++n) {
        NodeConfig config;
        config.acknowledges = n != 5;
        bench.Add(config);
    }
    for (const ForceRow& force : busy.forces) bench.Force(force.bit, force.level, force.count);
    std::vector<std::string> events;
    const char* frames[] = {"123#1122", "124#11", "048C0001#55AA", "123#R2", "7FF#FFFFFFFF", "000#00"};
    for (int round = 0; round < 6; ++round) {
        // Refills at uneven moments, so receivers fall behind the leading one
        // mid-frame and the jump meets them there.
        for (uint32_t n = 0; n < 6; ++n) {
            if (bench.At(n).Pending() < 2) bench.Queue(n, frames[n]);
        }
        const std::vector<std::string> part = bench.Run(97 + round * 13);
        events.insert(events.end(), part.begin(), part.end());
    }
    return events;
}

TEST(SteppingPaths, WholeBitsEqualQuanta) {
    const Busy rows[] = {
        {"contention, no disturbance", {}},
        {"contention with errors and an overload", {{40, 0}, {150, 1}, {300, 0, 3}, {420, 0}}},
    };
    for (const Busy& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<std::string> quanta = RunBusy(kTimingSettings[1], row);
        EXPECT_GT(quanta.size(), 40u);
        EXPECT_EQ(RunBusy(kTimingSettings[3], row), quanta);  // whole bits
        EXPECT_EQ(RunBusy(kTimingSettings[5], row), quanta);  // sample points
        EXPECT_EQ(RunBusy(kTimingSettings[7], row), quanta);  // whole frames
    }
}

// One run cut at every bit of two frames back to back (0x123 wins over
// 0x124, which goes next), then the rest: whole frames carry a frame's end
// (CRC delimiter, ACK, EOF, intermission) across the cut as stepping by
// quanta does, and leave every node at the cut where quanta leave it.
// rest: how it steps after the cut (whole bits take the frame's end on from
// where whole frames left each node, bit by bit).
std::vector<std::string> RunCut(const TimingSetting& setting, int64_t cut, bool error, Stepping rest) {
    Bench bench(setting);
    for (uint32_t n = 0; n < 4; ++n) bench.Add();
    // An error in the first attempt leaves the receivers' counters up: the
    // ACK slots after it change them (and emit), as they do not without it.
    if (error) bench.Force(30, kDominant, 6);
    bench.Queue(0, "123#1122");
    bench.Queue(1, "124#11");
    bench.Queue(0, "125#33");
    std::vector<std::string> events = bench.Run(cut);
    for (uint32_t n = 0; n < 4; ++n) {
        const Node& node = bench.At(n);
        char line[96];
        std::snprintf(line, sizeof line, "node %u: bit %lld doing %u pending %u tec %u rec %u", n,
                      static_cast<long long>(node.BitCount()), static_cast<unsigned>(node.Activity()),
                      node.Pending(), node.Tec(), node.Rec());
        events.push_back(line);
    }
    bench.Net().SetStepping(rest);
    const std::vector<std::string> after = bench.Run(420 - cut);
    events.insert(events.end(), after.begin(), after.end());
    return events;
}

TEST(SteppingPaths, RunsCutInAFramesEndEqualQuanta) {
    // Bus integration takes eleven bits; both frames end inside these cuts.
    for (const bool error : {false, true}) {
        for (int64_t cut = 40; cut < 300; ++cut) {
            SCOPED_TRACE(testing::Message() << (error ? "after an error, " : "") << "cut at bit " << cut);
            const std::vector<std::string> quanta = RunCut(kTimingSettings[1], cut, error, Stepping::Quanta);
            EXPECT_GT(quanta.size(), 8u);
            EXPECT_EQ(RunCut(kTimingSettings[3], cut, error, Stepping::Bits), quanta);  // whole bits
            EXPECT_EQ(RunCut(kTimingSettings[7], cut, error, Stepping::Frames), quanta);  // whole frames
            EXPECT_EQ(RunCut(kTimingSettings[7], cut, error, Stepping::Bits), quanta);  // then whole bits
        }
    }
}

// Changes from outside between two runs cut at every bit: a node that had
// nothing to send gets a frame (the lowest identifier: it wins next) and
// another's receive counter is set (its ACK slots count then), or that one
// goes bus off (leaving a frame it was in). Where a cut falls right after
// a frame that whole frames carried, or inside one, what follows must see
// them, and whatever whole bits (between: bits of them after the cut, a
// whole frame among them) did to the nodes.
enum class Change : uint8_t { None, QueuedAndCounted, BusOff };
std::vector<std::string> RunChanged(const TimingSetting& setting, int64_t cut, Change change, int64_t between) {
    Bench bench(setting);
    for (uint32_t n = 0; n < 4; ++n) bench.Add();
    bench.Queue(0, "123#1122");
    bench.Queue(1, "124#11");
    bench.Queue(0, "125#33");
    bench.Queue(1, "126#44");
    bench.Queue(3, "127#55");
    std::vector<std::string> events = bench.Run(cut);
    if (change == Change::QueuedAndCounted) {
        bench.Queue(2, "100#AA");
        bench.At(3).SetCounters(0, 5);
    } else if (change == Change::BusOff) {
        bench.At(3).SetCounters(256, 0);
    }
    const Stepping most = bench.Net().MostStepping();
    if (between > 0) {
        bench.Net().SetStepping(std::min(most, Stepping::Bits));
        const std::vector<std::string> part = bench.Run(between);
        events.insert(events.end(), part.begin(), part.end());
        bench.Net().SetStepping(most);
    }
    const std::vector<std::string> after = bench.Run(560 - cut - between);
    events.insert(events.end(), after.begin(), after.end());
    return events;
}

TEST(SteppingPaths, ChangesBetweenRunsEqualQuanta) {
    struct Row {
        Change change;
        int64_t between;
    };
    const Row rows[] = {{Change::QueuedAndCounted, 0}, {Change::QueuedAndCounted, 2}, {Change::BusOff, 0},
                        {Change::None, 70}};
    for (const Row row : rows) {
        for (int64_t cut = 40; cut < 300; ++cut) {
            SCOPED_TRACE(testing::Message() << "cut at bit " << cut << ", change " << static_cast<int>(row.change)
                                            << ", then " << row.between << " whole bits");
            const std::vector<std::string> quanta = RunChanged(kTimingSettings[1], cut, row.change, row.between);
            EXPECT_GT(quanta.size(), 20u);
            EXPECT_EQ(RunChanged(kTimingSettings[7], cut, row.change, row.between), quanta);  // whole frames
        }
    }
}

}  // namespace
}  // namespace candev::net::test

namespace candev::net::test {
namespace {

// A network holds the nodes it was made for; one more is refused, not
// written over another or past its storage.
TEST(NetworkNodes, RefusesANodeBeyondItsRoom) {
    Network network(nullptr, 16, 2);
    EXPECT_EQ(network.AddNode({}), 0u);
    EXPECT_EQ(network.AddNode({}), 1u);
    EXPECT_EQ(network.AddNode({}), kNoNode);
    EXPECT_EQ(network.NodeCount(), 2u);
}

}  // namespace
}  // namespace candev::net::test

namespace candev::net::test {
namespace {

// Random networks, each run on every stepping: the whole event stream, the
// bus as sampled mid-bit and the busy bits must be those of stepping every
// node quantum by quantum.
struct RandomRun {
    std::vector<std::string> events;
    std::vector<uint8_t> bus;
    int64_t busyBits = 0;
};

// Every field of an event, the image byte by byte: the text above leaves
// out what the events of a start of frame or a loss carry.
std::string AllFields(const Event& e) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "detail %u error %u state %u tag %u/%d tec %u rec %u image", e.detail,
                  static_cast<unsigned>(e.error), static_cast<unsigned>(e.state), e.tag.flags, e.tag.index, e.tec,
                  e.rec);
    std::string text = buffer;
    for (uint8_t byte : e.image) {
        std::snprintf(buffer, sizeof buffer, " %02X", byte);
        text += buffer;
    }
    return text;
}

// Each event with the network's bit as its reader sees it then.
class Recorder final : public EventSink {
public:
    void OnEvent(const Event& event) override {
        events.push_back(EventText(event) + " [" + AllFields(event) + "] (bus bit " + std::to_string(network->Bit()) +
                         ")");
    }
    const Network* network = nullptr;
    std::vector<std::string> events;
};

// Six faults within the first bits of the run: whole bits forced, or a
// glitch from one quantum to most of a bit.
void ScheduleFaults(Network& network, std::mt19937& random, uint32_t quanta, uint32_t bits) {
    for (int k = 0; k < 6; ++k) {
        const int64_t bit = 20 + random() % bits;
        if (random() % 2 == 0) {
            network.ForceBits(bit, 1 + random() % 3, random() % 2);
        } else {
            network.ForceQuanta(bit * quanta + random() % quanta, 1 + random() % (quanta - 1),
                                random() % 3 == 0 ? kInvertedLevel : random() % 2);
        }
    }
}

FrameImage RandomFrame(std::mt19937& random) {
    FrameImage image{};
    const bool extended = random() % 3 == 0;
    const bool remote = random() % 5 == 0;
    const uint32_t dlc = random() % 9;
    // Few identifiers, so that frames meet at one identifier (data against
    // remote, standard against extended at one base identifier).
    const uint32_t base = 0x120 + random() % 4;
    const uint32_t id = extended ? base << 18 | (random() % 2 == 0 ? 0 : random() % 0x40000) : base;
    image[0] = static_cast<uint8_t>((extended ? kInfoExtended : 0) | (remote ? kInfoRemote : 0) | dlc);
    PutIdentifier(image.data(), id, extended ? kExtendedIdBytes : kStandardIdBytes);
    if (!remote) {
        for (uint32_t k = 0; k < dlc; ++k) image[DataOffset(image.data()) + k] = static_cast<uint8_t>(random());
    }
    return image;
}

// What a network is made of, drawn from one seed; faulty adds disturbances
// (whole bits and glitches within a bit), an attack, the send driver and
// clocks off by up to 0.3 % (one of them sometimes by 2 %); offClock puts
// the last node's clock off by one of its deviations and nothing else on
// the bus: the others, on ideal clocks, share their work, and their
// transmitters' frames are carried while the node off its clock steps.
// fdKinds makes each node one of the kinds of FD node at random (the frames
// stay classical ones). offNodes: how many of the last nodes offClock puts
// off, each by another of its deviations.
using Deviations = std::array<int32_t, 3>;
RandomRun RunRandom(uint32_t seed, bool faulty, Stepping stepping, const Deviations* offClock = nullptr,
                    bool fdKinds = false, uint32_t offNodes = 1) {
    std::mt19937 random(seed);
    const TimingSetting& setting = kTimingSettings[random() % 3];
    const uint32_t quanta = setting.timing.QuantaPerBit();
    Recorder recorder;
    Network network(&recorder, quanta);
    recorder.network = &network;
    network.SetStepping(stepping);
    RandomRun run;
    // Half the networks keep the bus as sampled; the others count busy bits without it.
    if (seed % 2 == 0) network.TraceBus(&run.bus);
    const uint32_t nodes = 2 + random() % 5;
    for (uint32_t n = 0; n < nodes; ++n) {
        NodeConfig config;
        config.timing = setting.timing;
        config.acknowledges = random() % 8 != 0;
        config.oneShot = random() % 8 == 0;
        if (faulty && random() % 2 == 0) {
            config.timing.clockPpm = random() % 6 == 0 ? 20000 : static_cast<int32_t>(random() % 6001) - 3000;
        }
        if (offClock != nullptr && n + offNodes >= nodes) config.timing.clockPpm = (*offClock)[(seed + nodes - 1 - n) % 3];
        if (fdKinds) config.fd = static_cast<FdMode>(random() % 4);
        network.AddNode(config);
        if (random() % 4 == 0) network.At(n).SetCounters(random() % 2 == 0 ? 127 : 250, random() % 140);
    }
    if (faulty) ScheduleFaults(network, random, quanta, 1500);
    int64_t bits = 0;
    for (int round = 0; round < 12; ++round) {
        for (uint32_t n = 0; n < nodes; ++n) {
            if (network.At(n).Pending() < 2 && random() % 3 != 0) {
                const FrameImage image = RandomFrame(random);
                network.At(n).Queue(image.data());
            }
        }
        if (faulty && round == 4) {
            FrameBits attack;
            const FrameImage image = RandomFrame(random);
            BuildFrame(attack, image.data());
            network.AttackNode(random() % nodes, attack.stuffed, {}, 1, true);
        }
        if (faulty && round == 7) {
            FrameBits send;
            const FrameImage image = RandomFrame(random);
            BuildFrame(send, image.data());
            DriveInjection injection;
            injection.bits.bytes.assign(4, 0);
            injection.bits.count = 30;
            SetBit(injection.bits, static_cast<int32_t>(random() % 30), 1);
            injection.fromQuantum = random() % quanta;
            injection.toQuantum = injection.fromQuantum + 1 + random() % (quanta - injection.fromQuantum);
            network.QueueSend(send.stuffed, injection, 2);
        }
        const int64_t step = 40 + random() % 260;
        network.Run(step);
        bits += step;
        // Between runs every node stands where stepping by quanta leaves it
        // (on ideal clocks and the nominal grid, where bits end together).
        if (!faulty && !offClock) {
            for (uint32_t n = 0; n < nodes; ++n) {
                const Node& node = network.At(n);
                char line[96];
                std::snprintf(line, sizeof line, "node %u: bit %lld doing %u pending %u tec %u rec %u", n,
                              static_cast<long long>(node.BitCount()), static_cast<unsigned>(node.Activity()),
                              node.Pending(), node.Tec(), node.Rec());
                recorder.events.push_back(line);
            }
        }
        if (network.Disturbed()) network.DropPastDisturbances();
    }
    EXPECT_EQ(network.Bit(), bits);
    run.events = std::move(recorder.events);
    run.busyBits = network.BusyBits();
    return run;
}

// The busy bits are compared where the nodes stay on the nominal grid:
// after a glitch has moved their bits within the nominal ones, whole-bit
// stepping resumes on the grid, and a bit that the nodes enter a few quanta
// late counts where it began on the grid.
void ExpectSameRuns(const RandomRun& got, const RandomRun& want, bool busyBits) {
    if (busyBits) {
        EXPECT_EQ(got.busyBits, want.busyBits);
    }
    EXPECT_EQ(got.bus, want.bus);
    const size_t common = std::min(got.events.size(), want.events.size());
    size_t k = 0;
    while (k < common && got.events[k] == want.events[k]) ++k;
    if (k < common || got.events.size() != want.events.size()) {
        ADD_FAILURE() << "event " << k << " of " << want.events.size() << ": "
                      << (k < got.events.size() ? got.events[k] : "(none)") << " instead of "
                      << (k < want.events.size() ? want.events[k] : "(none)");
    }
}

struct RandomRows {
    const char* name;  // the case's name
    const char* what;
    bool faulty;
    uint32_t firstSeed;
    const Deviations* offClock = nullptr;
    bool fdKinds = false;
    uint32_t offNodes = 1;
};

constexpr Deviations kOffClock = {20000, -15000, 2500};
// Too far off to keep in step: its errors break into frames being carried.
constexpr Deviations kFarOffClock = {60000, -45000, 35000};

constexpr RandomRows kRandomRows[] = {
    {"idealClocks", "ideal clocks, nothing but the nodes", false, 1000},
    {"faults", "disturbances, glitches, an attack, the send driver, clocks off", true, 2000},
    {"oneClockOff", "one clock off, nothing else but the nodes", false, 3000, &kOffClock},
    {"oneClockFarOff", "one clock far off, nothing else but the nodes", false, 4000, &kFarOffClock},
    {"fdKindsClockOff", "one clock off, nodes of every FD kind", false, 5000, &kOffClock, true},
    {"fdKindsFaults", "disturbances and clocks off, nodes of every FD kind", true, 6000, nullptr, true},
    // The nodes on ideal clocks go bit by bit together while both others step.
    {"twoClocksOff", "two clocks off, nothing else but the nodes", false, 7000, &kOffClock, false, 2}};

// A case per row: the rows are the suite's longest cases, and run side by side.
class RandomNetworks : public ::testing::TestWithParam<size_t> {};

TEST_P(RandomNetworks, OnEveryPathEqualQuanta) {
    constexpr uint32_t kNetworks = 40;
    const RandomRows& row = kRandomRows[GetParam()];
    const Stepping paths[] = {Stepping::SamplePoints, Stepping::Bits, Stepping::Frames};
    size_t events = 0;
    for (uint32_t seed = row.firstSeed; seed < row.firstSeed + kNetworks; ++seed) {
        const RandomRun want = RunRandom(seed, row.faulty, Stepping::Quanta, row.offClock, row.fdKinds, row.offNodes);
        events += want.events.size();
        for (Stepping path : paths) {
            SCOPED_TRACE(std::string(row.what) + ", seed " + std::to_string(seed) + ", stepping " +
                         std::to_string(static_cast<int>(path)));
            ExpectSameRuns(RunRandom(seed, row.faulty, path, row.offClock, row.fdKinds, row.offNodes), want,
                           !row.faulty || path == Stepping::SamplePoints);
        }
    }
    // The networks do something: frames, arbitration and errors to compare.
    EXPECT_GT(events, kNetworks * 20);
}

INSTANTIATE_TEST_SUITE_P(SteppingPaths, RandomNetworks, ::testing::Range(size_t{0}, std::size(kRandomRows)),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                             return std::string(kRandomRows[p.param].name);
                         });

}  // namespace
}  // namespace candev::net::test

namespace candev::net::test {
namespace {

// Random FD networks: every node FD-enabled on one pair of bit timings
// (sometimes without a data timing, or with one node FD-tolerant or on a
// clock 0.25 % off, where the whole-frame path must leave the frames to
// stepping by quanta), FD frames of every length with and without the
// bit-rate switch among classical ones, counters that make some
// transmitters error passive (ESI, suspend transmission), now and then a
// listen-only node; faulty adds disturbances, glitches, an attack and the
// send driver. Every path must give the events of stepping quantum by
// quantum, with each receiver's FD frame at its FrameReceived.
class FdRecorder final : public EventSink {
public:
    void OnEvent(const Event& event) override {
        std::string text = EventText(event) + " (bus bit " + std::to_string(network->Bit()) + ")";
        if (event.kind == EventKind::FrameReceived && event.detail != 0) {
            const FdFrame& f = network->At(event.node).ReceivedFd();
            text += " fd " + std::to_string(f.identifier) + " dlc " + std::to_string(f.dlc) + (f.brs ? " brs" : "") +
                    (f.esi ? " esi" : "") + " data";
            for (uint32_t k = 0; k < f.Length(); ++k) text += " " + std::to_string(f.data[k]);
        }
        events.push_back(std::move(text));
    }
    const Network* network = nullptr;
    std::vector<std::string> events;
};

FdFrame RandomFdFrame(std::mt19937& random) {
    FdFrame f;
    f.extended = random() % 3 == 0;
    const uint32_t base = 0x120 + random() % 4;
    f.identifier = f.extended ? base << 18 | (random() % 2 == 0 ? 0 : random() % 0x40000) : base;
    f.fd = random() % 6 != 0;
    f.remote = !f.fd && random() % 5 == 0;
    f.brs = random() % 4 != 0;
    f.dlc = static_cast<uint8_t>(random() % (f.fd ? 16 : 9));
    for (uint32_t k = 0; k < f.Length(); ++k) f.data[k] = static_cast<uint8_t>(random() % 3 == 0 ? 0 : random());
    return f;
}

enum class FdMix : uint8_t { AllEnabled, NoDataTiming, OneTolerant, OneClockOff };

RandomRun RunRandomFd(uint32_t seed, bool faulty, FdMix mix, Stepping stepping) {
    std::mt19937 random(seed);
    const TimingSetting& setting = kTimingSettings[random() % 3];
    static const BitTiming kData[] = {{2, 1, 1, 0}, {3, 2, 1, 0}, {5, 2, 2, 0}, {1, 1, 1, 0}};
    const BitTiming data = kData[random() % 4];
    const uint32_t quanta = setting.timing.QuantaPerBit();
    FdRecorder recorder;
    Network network(&recorder, quanta);
    recorder.network = &network;
    network.SetStepping(stepping);
    RandomRun run;
    if (seed % 2 == 0) network.TraceBus(&run.bus);
    const uint32_t nodes = 2 + random() % 5;
    for (uint32_t n = 0; n < nodes; ++n) {
        NodeConfig config;
        config.fd = FdMode::Enabled;
        config.timing = setting.timing;
        if (mix != FdMix::NoDataTiming) config.dataTiming = data;
        config.acknowledges = random() % 8 != 0;
        config.oneShot = random() % 8 == 0;
        config.listenOnly = n > 0 && random() % 10 == 0;
        if (n == nodes - 1 && mix == FdMix::OneTolerant) config.fd = FdMode::Tolerant;
        if (n == nodes - 1 && mix == FdMix::OneClockOff) config.timing.clockPpm = 2500;
        network.AddNode(config);
        if (random() % 4 == 0) network.At(n).SetCounters(random() % 2 == 0 ? 127 : 250, random() % 140);
    }
    if (faulty) ScheduleFaults(network, random, quanta, 3000);
    int64_t bits = 0;
    for (int round = 0; round < 14; ++round) {
        for (uint32_t n = 0; n < nodes; ++n) {
            const FdFrame frame = RandomFdFrame(random);
            if (network.At(n).Pending() < 2 && random() % 3 != 0) network.At(n).QueueFd(frame);
        }
        if (faulty && round == 4) {
            FrameBits attack;
            const FrameImage image = RandomFrame(random);
            BuildFrame(attack, image.data());
            network.AttackNode(random() % nodes, attack.stuffed, {}, 1, true);
        }
        if (faulty && round == 7) {
            FrameBits send;
            const FrameImage image = RandomFrame(random);
            BuildFrame(send, image.data());
            network.QueueSend(send.stuffed, {}, 2);
        }
        // Runs end anywhere in a frame: the whole-frame path carries frames partway.
        const int64_t step = 20 + random() % 400;
        network.Run(step);
        bits += step;
        if (network.Disturbed()) network.DropPastDisturbances();
    }
    EXPECT_EQ(network.Bit(), bits);
    run.events = std::move(recorder.events);
    run.busyBits = network.BusyBits();
    return run;
}

struct FdRandomRow {
    const char* name;  // the case's name
    const char* what;
    bool faulty;
    FdMix mix;
    uint32_t firstSeed;
};

constexpr FdRandomRow kFdRandomRows[] = {
    {"enabled", "FD-enabled nodes, nothing but the nodes", false, FdMix::AllEnabled, 5000},
    {"enabledFaults", "FD-enabled nodes, disturbances, glitches, an attack, the send driver", true, FdMix::AllEnabled,
     6000},
    {"noDataTiming", "FD-enabled nodes without a data timing", false, FdMix::NoDataTiming, 7000},
    {"oneTolerant", "one node FD-tolerant", false, FdMix::OneTolerant, 8000},
    {"oneClockOff", "one clock off", false, FdMix::OneClockOff, 9000},
};

// A case per row, as for the classical networks.
class RandomFdNetworks : public ::testing::TestWithParam<size_t> {};

TEST_P(RandomFdNetworks, OnEveryPathEqualQuanta) {
    constexpr uint32_t kNetworks = 30;
    const FdRandomRow& row = kFdRandomRows[GetParam()];
    const Stepping paths[] = {Stepping::SamplePoints, Stepping::Bits, Stepping::Frames};
    size_t events = 0;
    for (uint32_t seed = row.firstSeed; seed < row.firstSeed + kNetworks; ++seed) {
        const RandomRun want = RunRandomFd(seed, row.faulty, row.mix, Stepping::Quanta);
        events += want.events.size();
        for (Stepping path : paths) {
            SCOPED_TRACE(std::string(row.what) + ", seed " + std::to_string(seed) + ", stepping " +
                         std::to_string(static_cast<int>(path)));
            // Without a data timing the whole-bit paths step on the nominal grid, where glitches count otherwise.
            const bool grid = row.mix == FdMix::NoDataTiming && path != Stepping::SamplePoints;
            ExpectSameRuns(RunRandomFd(seed, row.faulty, row.mix, path), want, !(row.faulty && grid));
        }
    }
    EXPECT_GT(events, kNetworks * 20);
}

INSTANTIATE_TEST_SUITE_P(SteppingPaths, RandomFdNetworks, ::testing::Range(size_t{0}, std::size(kFdRandomRows)),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                             return std::string(kFdRandomRows[p.param].name);
                         });

}  // namespace
}  // namespace candev::net::test
