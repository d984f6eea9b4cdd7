// candev's files as a user's data sees them: an output that is an input is
// refused and the input left as it was; a kill part-way leaves the previous
// file whole; SIGTERM leaves no temporary file; standard output through a
// pipe carries each frame as it is decoded.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "example_capture.h"

namespace candev::cli::test {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = MakeTempFolder();
        WriteBytes(Path("c.bin"), ExampleCapture());
        ASSERT_EQ(RunCandev({"frame", "123#1122", "--sr", Path("f.sr")}).status, 0);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string folder_;
};

// A command whose output names a file it reads: {} stands for the folder.
struct SameFileCase {
    const char* name;
    std::string command;  // a shell command line after the tool's path
    const char* file;     // the input that must stay byte-identical
    const char* words;
};
// Printed by name: GoogleTest would print the padding's bytes too.
void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class OutputIsAnInput : public Files, public ::testing::WithParamInterface<SameFileCase> {};

std::string Replace(std::string text, const std::string& folder) {
    for (size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at)) text.replace(at, 2, folder);
    return text;
}

TEST_P(OutputIsAnInput, IsRefusedAndTheInputStaysWhole) {
    ASSERT_EQ(symlink(Path("c.bin").c_str(), Path("link.bin").c_str()), 0);
    ASSERT_EQ(link(Path("c.bin").c_str(), Path("hard.bin").c_str()), 0);
    const std::string before = ReadText(Path(GetParam().file));
    ASSERT_FALSE(before.empty());
    const RunResult run = RunShell(CandevCommand({}) + " " + Replace(GetParam().command, folder_));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().words), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(ReadText(Path(GetParam().file)), before);
    EXPECT_EQ(Names(), (std::vector<std::string>{"c.bin", "f.sr", "hard.bin", "link.bin"}));
}

constexpr const char* kDecodeArgs = " --bitrate 500k --sample-rate 10M";

INSTANTIATE_TEST_SUITE_P(
    Candev, OutputIsAnInput,
    ::testing::Values(
        SameFileCase{"SamePath", std::string("decode {}/c.bin") + kDecodeArgs + " --format candump --output {}/c.bin",
                     "c.bin", "--output '"},
        SameFileCase{"SamePathAsText", std::string("decode {}/c.bin") + kDecodeArgs + " --output {}/c.bin", "c.bin",
                     "is an input of this run"},
        SameFileCase{"PathWithDots", std::string("decode {}/c.bin") + kDecodeArgs + " --format jsonl --output {}//./c.bin",
                     "c.bin", "is an input of this run"},
        SameFileCase{"SymbolicLink", std::string("decode {}/link.bin") + kDecodeArgs + " --format candump --output {}/c.bin",
                     "c.bin", "is an input of this run"},
        SameFileCase{"HardLink", std::string("decode {}/c.bin") + kDecodeArgs + " --format candump --output {}/hard.bin",
                     "c.bin", "is an input of this run"},
        SameFileCase{"StandardInputFromTheFile",
                     std::string("decode -") + kDecodeArgs + " --format candump --output {}/c.bin < {}/c.bin", "c.bin",
                     "is an input of this run"},
        SameFileCase{"SigrokSession", "decode {}/f.sr --bitrate 500k --format pcap --output {}/f.sr", "f.sr",
                     "is an input of this run"},
        SameFileCase{"TwoOutputsOneFile", "frame 123#11 --svg {}/c.bin --vcd {}/c.bin", "c.bin",
                     "--vcd '"}),
    [](const ::testing::TestParamInfo<SameFileCase>& p) { return std::string(p.param.name); });

// The tool run by sh with its standard input and output as pipes of the test.
class Child {
public:
    explicit Child(const std::string& command) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child() {
        CloseInput();
        if (out_ >= 0) close(out_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool Started() const { return pid_ > 0; }
    bool Write(const std::vector<uint8_t>& bytes) const {
        return write(in_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void CloseInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    // Standard output up to the first line holding words, or what came within the wait.
    std::string ReadUntil(const std::string& words, std::chrono::seconds wait) const {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (got.find(words) == std::string::npos || got.back() != '\n') {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // The raw wait status.
    int Wait() {
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    void Signal(int number) const { kill(pid_, number); }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

constexpr auto kPatience = std::chrono::seconds(20);  // a bound for a failure, never reached when it works

struct StreamCase {
    const char* format;
    const char* firstFrame;  // the line of the capture's first frame
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.format; }

class StreamsToAPipe : public Files, public ::testing::WithParamInterface<StreamCase> {};

// The first frame arrives while the input is still open: the reader gets
// each frame as it is decoded, not when the input ends.
TEST_P(StreamsToAPipe, EachFrameAsItIsDecoded) {
    Child candev(CandevCommand({"decode", "-", "--bitrate", "500k", "--sample-rate", "10M", "--format", GetParam().format}));
    ASSERT_TRUE(candev.Started());
    ASSERT_TRUE(candev.Write(ExampleCapture()));
    const std::string got = candev.ReadUntil(GetParam().firstFrame, kPatience);
    EXPECT_NE(got.find(GetParam().firstFrame), std::string::npos) << got;
    candev.CloseInput();
    const int status = candev.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(Candev, StreamsToAPipe,
                         ::testing::Values(StreamCase{"candump", "(1703462400.000040) can0 123#1122\n"},
                                           StreamCase{"jsonl", R"("notation":"123#1122")"},
                                           StreamCase{"text", "  123#1122  standard data frame"}),
                         [](const ::testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.format); });

// Decodes from the test's pipe into out.log, which holds an older log, and
// waits until the run's temporary file is there: the write has begun.
class InterruptedWrite : public Files {
protected:
    void Begin(Child& candev) {
        WriteBytes(Path("out.log"), std::vector<uint8_t>(previous_.begin(), previous_.end()));
        ASSERT_TRUE(candev.Started());
        ASSERT_TRUE(candev.Write(ExampleCapture()));
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (Names().size() < 4 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(Names().size(), 4u) << "no temporary file beside out.log";
    }
    std::string Command() const {
        return CandevCommand({"decode", "-", "--bitrate", "500k", "--sample-rate", "10M", "--format", "candump",
                              "--output", Path("out.log")});
    }
    const std::string previous_ = "(1703462400.000040) can0 7FF#00\n";
};

TEST_F(InterruptedWrite, KillLeavesThePreviousFileWhole) {
    Child candev(Command());
    Begin(candev);
    candev.Signal(SIGKILL);
    candev.Wait();
    EXPECT_EQ(ReadText(Path("out.log")), previous_);
}

TEST_F(InterruptedWrite, TerminationRemovesTheTemporaryFile) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        Child candev(Command());
        Begin(candev);
        candev.Signal(signalNumber);
        const int status = candev.Wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_EQ(ReadText(Path("out.log")), previous_);
        EXPECT_EQ(Names(), (std::vector<std::string>{"c.bin", "f.sr", "out.log"})) << signalNumber;
    }
}

TEST_F(InterruptedWrite, TheFinishedRunReplacesTheFile) {
    Child candev(Command());
    Begin(candev);
    candev.CloseInput();
    const int status = candev.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadText(Path("out.log")),
              "(1703462400.000040) can0 123#1122\n(1703462400.000204) can0 20000088#0000040800000000\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"c.bin", "f.sr", "out.log"}));
}

// A failed read keeps the old file and leaves no temporary file: a folder
// opens, but reading it fails.
TEST_F(Files, AFailedReadKeepsTheOldFile) {
    WriteBytes(Path("out.log"), {'o', 'l', 'd', '\n'});
    const RunResult run = RunCandev({"decode", folder_, "--bitrate", "500k", "--sample-rate", "10M", "--format",
                                     "candump", "--output", Path("out.log")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot read '"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(Path("out.log")), "old\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"c.bin", "f.sr", "out.log"}));
}

// A file replaced keeps its permissions; every written file is whole.
TEST_F(Files, AReplacedFileKeepsItsMode) {
    WriteBytes(Path("f.svg"), {'x'});
    ASSERT_EQ(chmod(Path("f.svg").c_str(), 0640), 0);
    ASSERT_EQ(RunCandev({"frame", "123#11", "--svg", Path("f.svg")}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat(Path("f.svg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(ReadText(Path("f.svg")).find("</svg>"), std::string::npos);
}

// pcap goes to standard output when it is no terminal; a terminal is
// refused (script gives the run one).
TEST_F(Files, PcapToStandardOutputUnlessATerminal) {
    const RunResult piped = RunShell(CandevCommand({"frame", "123#11", "--format", "pcap"}) + " | od -An -tx1 -N4");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, " 4d 3c b2 a1\n");  // the nanosecond pcap magic, little-endian
    if (!HaveProgram("script")) GTEST_SKIP() << "script is not installed";
    const RunResult terminal =
        RunShell("script -qec \"" + CandevCommand({"frame", "123#11", "--format", "pcap"}) + "\" /dev/null");
    EXPECT_EQ(terminal.status, 2);
    EXPECT_NE(terminal.out.find("pcap is binary: give the file with --output"), std::string::npos) << terminal.out;
}

}  // namespace
}  // namespace candev::cli::test
