#include "cli_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace candev::cli::test {

namespace {

std::string ShellQuote(const std::string& arg) {
    std::string quoted = "'";
    for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string MakeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "candev-test-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    return made == nullptr ? std::string() : std::string(made);
}

RunResult RunCandev(const std::vector<std::string>& args, const std::string& workingFolder) {
    std::string command;
    if (!workingFolder.empty()) command = "cd " + ShellQuote(workingFolder) + " && ";
    command += CandevCommand(args);
    return RunShell(command);
}

std::string CandevCommand(const std::vector<std::string>& args) {
    // CANDEV_CLI names another program to run in the built tool's place (the
    // Windows tool through Wine runs the same cases).
    const char* cli = std::getenv("CANDEV_CLI");
    std::string command = ShellQuote(cli != nullptr && *cli != 0 ? cli : CANDEV_CLI_PATH);
    for (const std::string& arg : args) {
        command += ' ';
        command += ShellQuote(arg);
    }
    return command;
}

bool HaveProgram(const std::string& name) {
    return std::system(("command -v " + ShellQuote(name) + " >/dev/null 2>&1").c_str()) == 0;
}

RunResult RunShell(const std::string& shellCommand) {
    const std::string folder = MakeTempFolder();
    const std::string outPath = folder + "/out";
    const std::string errPath = folder + "/err";
    const std::string command = "( " + shellCommand + " ) >" + ShellQuote(outPath) + " 2>" + ShellQuote(errPath);
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    std::filesystem::remove_all(folder);
    return result;
}

std::string Golden(const std::string& name, const std::string& actual) {
    return GoldenFile(std::string(CANDEV_GOLDEN_DIR) + "/" + name, actual);
}

std::string GoldenFile(const std::string& path, const std::string& actual) {
    const char* update = std::getenv("CANDEV_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") std::ofstream(path, std::ios::binary) << actual;
    return ReadText(path);
}

}  // namespace candev::cli::test
