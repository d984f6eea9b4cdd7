// Runs the built candev with arguments, as a user would, and collects its
// exit status, standard output and standard error.
#pragma once

#include <string>
#include <vector>

namespace candev::cli::test {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

RunResult RunCandev(const std::vector<std::string>& args, const std::string& workingFolder = {});
// The shell command line that runs the built candev with args, quoted.
std::string CandevCommand(const std::vector<std::string>& args);
// Runs a shell command line.
RunResult RunShell(const std::string& shellCommand);
// True when name is a program on PATH.
bool HaveProgram(const std::string& name);
std::string ReadText(const std::string& path);
// A fresh empty folder under the system's temporary folder.
std::string MakeTempFolder();
// The golden file's text; with CANDEV_UPDATE_GOLDEN=1 set, actual is written to it first.
std::string Golden(const std::string& name, const std::string& actual);
// The same for a file anywhere in the sources (a picture under docs/).
std::string GoldenFile(const std::string& path, const std::string& actual);

}  // namespace candev::cli::test
