// The protocol exception at res (ISO 11898-1:2015): an FD-enabled receiver
// that has it enabled meets a recessive res as the frame of a later
// protocol and integrates to the next idle bus, without error; without it,
// a recessive res is a form error. Each row at the minimum, typical and
// maximum pair of nominal and data timings.
#include <string>
#include <vector>

#include "fd_case.h"

namespace candev::net::test {
namespace {

class FdResException : public testing::TestWithParam<TimingPair> {};

const FdFrame kTwoBytes = Fd(0x123, {0xAA, 0xBB});

// The events of node n, bus integration before the frame left out.
std::vector<std::string> Of(const std::vector<std::string>& events, uint32_t n) {
    std::vector<std::string> out;
    const std::string prefix = std::to_string(n) + "@";
    for (const std::string& e : events) {
        if (e.starts_with(prefix)) out.push_back(e);
    }
    return out;
}

// ISO 16845-1:2016 protocol exception, res bit: res forced recessive over
// its whole bit. The transmitter's bit error there, its flag, and the frame
// sent again; a receiver without the exception flags its form error with
// it; one with the exception neither detects nor flags anything, is idle
// after the error frame's eleven recessive bits and receives the frame
// sent again.
TEST_P(FdResException, ResRecessive) {
    struct Row {
        const char* what;
        std::vector<bool> exception;  // per receiver
    };
    for (const Row& row : {Row{"one receiver with the exception", {true}},
                           Row{"one with it, one without", {false, true}}}) {
        SCOPED_TRACE(row.what);
        FdCase c(GetParam(), kTwoBytes);
        c.Add();
        for (const bool on : row.exception) {
            NodeConfig rx = c.Config();
            rx.protocolException = on;
            c.Add(rx);
        }
        ASSERT_TRUE(c.Net().At(0).QueueFd(kTwoBytes));
        const int32_t res = BitOf(c.Bits(), BitTag{RES, 0});
        c.ForceQuanta(res, 0, GetParam().nominal.StepsPerBit(), kRecessiveLevel);
        const std::vector<std::string> got = c.Run(2 * c.Length() + 40);
        const int64_t l = c.Length();
        const int64_t again = res + 7 + 8 + 3;  // flag, delimiter and intermission after res
        const std::vector<std::string> tx = Of(got, 0);
        ASSERT_GE(tx.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(tx.begin(), tx.begin() + 4),
                  (std::vector<std::string>{F(0, 0, "sof tx"), F(0, res, "error bit RES 0"), F(0, res, "tec 8 rec 0"),
                                            F(0, res + 1, "active-flag")}));
        for (uint32_t n = 1; n <= row.exception.size(); ++n) {
            SCOPED_TRACE(n);
            const std::vector<std::string> node = Of(got, n);
            if (row.exception[n - 1]) {
                // Idle at the last bit of intermission, where eleven recessive bits have passed.
                EXPECT_EQ(node, (std::vector<std::string>{F(n, 0, "sof rx"), F(n, again - 1, "idle"),
                                                          F(n, again, "sof rx"),
                                                          F(n, again + l - 2, "received 123#AABB")}));
            } else {
                ASSERT_GE(node.size(), 3u);
                EXPECT_EQ(node[1], F(n, res, "error form RES 0"));
                EXPECT_EQ(node[2], F(n, res, "tec 0 rec 1"));
            }
        }
        EXPECT_EQ(tx.back(), F(0, again + l - 1, "tec 7 rec 0"));
    }
}

INSTANTIATE_TEST_SUITE_P(Timings, FdResException, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<TimingPair>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace candev::net::test
