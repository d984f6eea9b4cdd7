// candev decode --data-bitrate on the sessions `candev frame` writes of FD
// frames: every format back through the listen-only FD node, in every
// output, and a disturbed data bit as the node's error.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_run.h"
#include "sigrok_session.h"

namespace candev::cli::test {
namespace {

using Json = nlohmann::json;

class DecodeFd : public testing::Test {
protected:
    void SetUp() override {
        if (!capture::SigrokAvailable()) GTEST_SKIP() << capture::kSigrokNotBuilt;
        folder_ = MakeTempFolder();
    }
    void TearDown() override {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    // Writes the frame's session, with BRS at 2 Mbit/s in the data phase.
    void Session(const std::string& frame, const std::string& path) {
        std::vector<std::string> args = {"frame", frame, "--sample-rate", "20M", "--sr", path};
        const size_t flags = frame.find("##") + 2;
        if (flags < frame.size() && ((frame[flags] - '0') & 1) != 0) args.insert(args.end(), {"--data-bitrate", "2M"});
        const RunResult run = RunCandev(args);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    // The samples of the frame's session with the part of data bit 4 from
    // fraction `from` to `to` of the bit inverted, written to f.bin (20 M samples/s).
    void FlipDataBit(const std::string& frame, double from, double to) {
        Session(frame, Path("f.sr"));
        Parsed<std::unique_ptr<capture::SessionReader>> session = capture::OpenSession(Path("f.sr"));
        ASSERT_TRUE(session) << session.error;
        std::vector<uint8_t> samples;
        ASSERT_TRUE((*session.value)->ReadSamples([&](const uint8_t* s, size_t n) { samples.insert(samples.end(), s, s + n); }));
        const RunResult bits = RunCandev({"frame", frame, "--data-bitrate", "2M", "--json"});
        ASSERT_EQ(bits.status, 0) << bits.err;
        constexpr double kIdleUs = 22;
        constexpr double kSamplesPerUs = 20;
        bool flipped = false;
        const Json doc = Json::parse(bits.out);
        for (const Json& bit : doc["bits"]) {
            if (bit["field"] != "DATA" || bit["index"] != 4) continue;
            const double start = kIdleUs + bit["startUs"].get<double>();
            const double duration = bit["durationUs"].get<double>();
            const auto first = static_cast<size_t>(std::lround((start + from * duration) * kSamplesPerUs));
            const auto last = static_cast<size_t>(std::lround((start + to * duration) * kSamplesPerUs));
            for (size_t s = first; s < last; ++s) samples.at(s) ^= 1u;
            flipped = true;
        }
        ASSERT_TRUE(flipped);
        std::ofstream(Path("f.bin"), std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                                             static_cast<std::streamsize>(samples.size()));
    }
    static RunResult Decode(std::vector<std::string> args) {
        args.insert(args.end(), {"--bitrate", "500k", "--data-bitrate", "2M"});
        args.insert(args.begin(), "decode");
        return RunCandev(args);
    }

    std::string folder_;
};

TEST_F(DecodeFd, DecodesTheFrameWithItsFlagsAndData) {
    Session("123##1AABBCC", Path("f.sr"));
    const RunResult text = Decode({Path("f.sr")});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    EXPECT_NE(text.out.find("500000 bit/s, data phase 2000000 bit/s, sample point 80.0 %"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  123##1AABBCC  FD base data frame, CRC-17 0x"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("1 frame: 1 without error"), std::string::npos) << text.out;
    const RunResult json = Decode({Path("f.sr"), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json doc = Json::parse(json.out);
    EXPECT_EQ(doc["dataBitRate"], 2000000);
    ASSERT_EQ(doc["events"].size(), 1u);
    const Json& frame = doc["events"][0];
    EXPECT_EQ(frame["type"], "frame");
    EXPECT_EQ(frame["fd"], true);
    EXPECT_EQ(frame["brs"], true);
    EXPECT_EQ(frame["esi"], false);
    EXPECT_EQ(frame["data"], (Json{0xAA, 0xBB, 0xCC}));
    const RunResult candump = Decode({Path("f.sr"), "--format", "candump"});
    ASSERT_EQ(candump.status, 0) << candump.err;
    EXPECT_EQ(candump.out, "(1703462400.000022) can0 123##5AABBCC\n");
}

// ISO 11898-1:2015: FD frame formats (base and extended), DLC 0..15, with
// and without the bit-rate switch, ESI.
struct FdRow {
    std::string frame;
    std::string candump;  // the decoded frame as candump logs it
};

const std::vector<FdRow> kRows = {
    {"123##0", "123##4"},
    {"123##1", "123##5"},
    {"7FF##011", "7FF##411"},
    {"000##111223344556677", "000##511223344556677"},
    {"456##21122334455667788", "456##61122334455667788"},
    {"12345678##3112233445566778899AABBCC", "12345678##7112233445566778899AABBCC"},
    {"1FFFFFFF##0" + std::string(32, 'F'), "1FFFFFFF##4" + std::string(32, 'F')},
    {"5A5##1" + std::string(40, '0'), "5A5##5" + std::string(40, '0')},
    {"5A5##0" + std::string(48, 'A'), "5A5##4" + std::string(48, 'A')},
    {"00000001##1" + std::string(64, '5'), "00000001##5" + std::string(64, '5')},
    {"321##3" + std::string(96, 'C'), "321##7" + std::string(96, 'C')},
    {"321##1" + std::string(128, '3'), "321##5" + std::string(128, '3')},
};

TEST_F(DecodeFd, EveryFormatComesBack) {
    for (const FdRow& row : kRows) {
        SCOPED_TRACE(row.frame);
        const std::string path = Path("row.sr");
        Session(row.frame, path);
        const RunResult run = Decode({path, "--format", "candump"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "(1703462400.000022) can0 " + row.candump + "\n");
    }
}

// ISO 11898-1:2015: CRC-17 up to 16 data bytes, CRC-21 above, and the stuff
// count (dynamic stuff bits modulo 8): the text shows those received, as
// `candev frame` computes them for the frame sent.
TEST_F(DecodeFd, TextShowsTheCrcAndStuffCountReceived) {
    for (const FdRow& row : kRows) {
        SCOPED_TRACE(row.frame);
        const std::string path = Path("row.sr");
        Session(row.frame, path);
        std::vector<std::string> frame = {"frame", row.frame, "--json"};
        if (((row.frame[row.frame.find("##") + 2] - '0') & 1) != 0) frame.insert(frame.end(), {"--data-bitrate", "2M"});
        const RunResult sent = RunCandev(frame);
        ASSERT_EQ(sent.status, 0) << sent.err;
        const Json bits = Json::parse(sent.out);
        const auto crcBits = bits["crcBits"].get<uint32_t>();
        const std::string want =
            fmt::format(", CRC-{} 0x{:0{}X} ok, stuff count {} ok, ", crcBits, bits["crc"].get<uint32_t>(),
                        (crcBits + 3) / 4, bits["stuffCount"]["count"].get<uint32_t>());
        const RunResult run = Decode({path});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(want), std::string::npos) << want << "\n" << run.out;
    }
}

// A data bit driven the other way in the data phase: the listen-only node's
// error (its stuff or CRC check), on the FD frame.
TEST_F(DecodeFd, DisturbedDataBitGivesTheNodesError) {
    FlipDataBit("123##1AABBCC", 0, 1);
    const RunResult run = Decode({Path("f.bin"), "--sample-rate", "20M", "--format", "jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json first = Json::parse(run.out.substr(0, run.out.find('\n')));
    EXPECT_EQ(first["type"], "error") << run.out;
    EXPECT_EQ(first["fd"], true) << run.out;
    EXPECT_TRUE(first["kind"] == "stuff" || first["kind"] == "crc") << run.out;
}

// Bad input: one line naming the option, exit status 2.
TEST_F(DecodeFd, RefusesADataRateItCannotUse) {
    Session("123##1AA", Path("f.sr"));
    const RunResult slow = RunCandev({"decode", Path("f.sr"), "--bitrate", "500k", "--data-bitrate", "250k"});
    EXPECT_EQ(slow.status, 2);
    EXPECT_NE(slow.err.find("--data-bitrate 250000 is below the nominal --bitrate 500000"), std::string::npos) << slow.err;
    const RunResult fast = RunCandev({"decode", Path("f.sr"), "--bitrate", "500k", "--data-bitrate", "15M"});
    EXPECT_EQ(fast.status, 2);
    EXPECT_EQ(fast.err.rfind("candev: --data-bitrate: ", 0), 0u) << fast.err;
    const RunResult bad = RunCandev({"decode", Path("f.sr"), "--bitrate", "500k", "--data-bitrate", "fast"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("candev: --data-bitrate: ", 0), 0u) << bad.err;
    const RunResult measured = RunCandev({"decode", Path("f.sr"), "--bitrate", "auto", "--data-bitrate", "2M"});
    EXPECT_EQ(measured.status, 2);
    EXPECT_EQ(measured.err,
              "candev: --bitrate auto measures the shortest bits, which in an FD capture are the data phase's: give the "
              "nominal --bitrate with --data-bitrate\n");
}

// --data-sample-point places the data phase's sample points: half of a
// data bit inverted is read as the half the sample point lies in. The
// sender's sample point is 80 %: at BRS's sample point the receiver's data
// bits are off its own by the difference, which its resynchronisations on
// the edges before the inverted bit take up at a jump width of 4 quanta
// (ISO 11898-1:2015: the data phase's bit timing, sample point and jump width).
struct DataPointRow {
    std::string name;
    double from;  // the inverted part of the bit, as fractions of it
    double to;
    std::string point;
    std::string type;  // the first event: "frame", or "error" where the inverted half is read
};

const std::vector<DataPointRow> kDataPointRows = {
    {"EarlyPointReadsTheInvertedFirstHalf", 0, 0.5, "30", "error"},
    {"LatePointReadsTheIntactSecondHalf", 0, 0.5, "80", "frame"},
    {"EarlyPointReadsTheIntactFirstHalf", 0.5, 1, "30", "frame"},
    {"LatePointReadsTheInvertedSecondHalf", 0.5, 1, "80", "error"},
};

TEST_F(DecodeFd, DataSamplePointPlacesTheDataPhasesSamples) {
    for (const DataPointRow& row : kDataPointRows) {
        SCOPED_TRACE(row.name);
        FlipDataBit("123##1AABBCC", row.from, row.to);
        const RunResult run = Decode({Path("f.bin"), "--sample-rate", "20M", "--format", "jsonl", "--sjw", "4",
                                      "--data-sample-point", row.point});
        ASSERT_EQ(run.status, 0) << run.err;
        const Json first = Json::parse(run.out.substr(0, run.out.find('\n')));
        EXPECT_EQ(first["type"], row.type) << run.out;
    }
}

TEST_F(DecodeFd, DataSamplePointInTheHeaderAndJson) {
    Session("123##1AABBCC", Path("f.sr"));
    const RunResult text = Decode({Path("f.sr"), "--data-sample-point", "70"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("500000 bit/s, data phase 2000000 bit/s, sample point 80.0 % (data phase 70.0 %), "),
              std::string::npos)
        << text.out;
    const Json given = Json::parse(Decode({Path("f.sr"), "--data-sample-point", "72.5", "--json"}).out);
    EXPECT_DOUBLE_EQ(given["dataSamplePoint"].get<double>(), 0.725);
    const Json nominal = Json::parse(Decode({Path("f.sr"), "--sample-point", "75", "--json"}).out);
    EXPECT_DOUBLE_EQ(nominal["dataSamplePoint"].get<double>(), 0.75);
    const Json classical = Json::parse(RunCandev({"decode", Path("f.sr"), "--bitrate", "500k", "--json"}).out);
    EXPECT_TRUE(classical["dataSamplePoint"].is_null());
}

// Bad input: one line naming the option, exit status 2; the range is
// checked on the number as written.
TEST_F(DecodeFd, RefusesADataSamplePointOutsideTheBit) {
    Session("123##1AA", Path("f.sr"));
    for (const char* value : {"0", "100", "100.5", "-5", "fast", "nan", "inf", "1e400", "70%", ""}) {
        SCOPED_TRACE(value);
        const RunResult run = Decode({Path("f.sr"), "--data-sample-point", value});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind("candev: --data-sample-point '", 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    const RunResult classical = RunCandev({"decode", Path("f.sr"), "--bitrate", "500k", "--data-sample-point", "70"});
    EXPECT_EQ(classical.status, 2);
    EXPECT_EQ(classical.err.rfind("candev: --data-sample-point is the data phase's: give it with --data-bitrate", 0), 0u)
        << classical.err;
}

}  // namespace
}  // namespace candev::cli::test
