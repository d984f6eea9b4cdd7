// candev's reference pages: `candev help COMMAND`, the man page and the bash
// completion the build makes from the tool's options, each checked against
// the tool itself and by the program that reads it (groff, bash).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace candev::cli::test {
namespace {

const std::vector<std::string> kCommands = {"frame", "timing", "decode", "scenario", "demo"};

// `candev X --help` names the tool by the path it ran from; help X says candev.
std::string AsTyped(std::string text) {
    const std::string path = CANDEV_CLI_PATH;
    if (const size_t at = text.find(path); at != std::string::npos) text.replace(at, path.size(), "candev");
    return text;
}

std::vector<std::string> LongOptions(const std::string& help) {
    std::vector<std::string> options;
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        const size_t end = help.find_first_of(" ,)\n", at);
        if (at > 0 && help[at - 1] != ' ' && help[at - 1] != ',') continue;
        options.push_back(help.substr(at, end - at));
    }
    return options;
}

TEST(HelpTopic, IsTheCommandsOwnHelp) {
    for (const auto& command : kCommands) {
        const RunResult help = RunCandev({"help", command});
        const RunResult own = RunCandev({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.out, AsTyped(own.out)) << command;
    }
    const RunResult all = RunCandev({"help"});
    EXPECT_EQ(all.out, AsTyped(RunCandev({"--help"}).out));
}

TEST(ManPage, ReadsWithoutWarningsAndHasEveryOption) {
    if (!HaveProgram("groff")) GTEST_SKIP() << "groff is not installed";
    const RunResult groff = RunShell("groff -ww -z -man '" CANDEV_MAN_PAGE "' 2>&1");
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.out, "") << "groff's warnings";
    // roff writes an option's dashes as \-.
    const std::string page = ReadText(CANDEV_MAN_PAGE);
    for (const auto& command : kCommands) {
        EXPECT_NE(page.find(".SS \"\\&candev " + command + " [options]"), std::string::npos) << command;
        for (const auto& option : LongOptions(RunCandev({command, "--help"}).out)) {
            EXPECT_NE(page.find("\\-\\-" + option.substr(2) + "\\fR"), std::string::npos) << command << " " << option;
        }
    }
}

struct Completion {
    const char* name;
    std::vector<std::string> words;  // the line up to the cursor, the last word being completed
    const char* offered;             // COMPREPLY, joined by spaces
};

class BashCompletion : public ::testing::TestWithParam<Completion> {};

TEST_P(BashCompletion, OffersTheToolsWords) {
    if (!HaveProgram("bash")) GTEST_SKIP() << "bash is not installed";
    const std::string folder = MakeTempFolder();
    std::ofstream(folder + "/demo-frame.svg") << "<svg/>";
    std::string words;
    for (const auto& word : GetParam().words) words += " '" + word + "'";
    const RunResult run = RunShell("cd '" + folder + "' && bash --norc -c '. \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                                   "_candev; echo \"${COMPREPLY[*]}\"' '" CANDEV_COMPLETION "'" + words);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(GetParam().offered) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Words, BashCompletion,
    ::testing::Values(Completion{"Commands", {"candev", ""}, "frame timing decode scenario demo help"},
                      Completion{"ACommand", {"candev", "sc"}, "scenario"},
                      Completion{"TopOptions", {"candev", "--"}, "--help --version"},
                      Completion{"ACommandsOption", {"candev", "frame", "123#11", "--bi"}, "--bitrate"},
                      Completion{"AnOptionOfThatCommandOnly", {"candev", "timing", "--to"}, "--tolerance"},
                      Completion{"NoOptionOfAnotherCommand", {"candev", "decode", "--to"}, ""},
                      Completion{"AnOptionsFile", {"candev", "frame", "123#11", "--svg", "demo"}, "demo-frame.svg"},
                      Completion{"HelpTopics", {"candev", "help", "de"}, "decode demo"}),
    [](const ::testing::TestParamInfo<Completion>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace candev::cli::test
