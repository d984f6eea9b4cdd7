// The tool's reference pages, made from its own command-line definition so
// that `candev help TOPIC`, the man page candev.1 and the bash completion
// always name the same commands and options.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace candev::cli {

// The help of one command ("frame") as `candev frame --help` prints it, or of
// the tool when topic is empty; nothing for a topic that is no command.
std::optional<std::string> HelpTopic(const CLI::App& app, const std::string& topic);
// The command names, "frame, timing, ... and demo", for messages.
std::string TopicList(const CLI::App& app);
// candev.1 in man(7) roff.
std::string ManPage(const CLI::App& app, const std::string& version);
// A bash completion script for candev (bash-completion's completions/candev).
std::string BashCompletion(const CLI::App& app);

}  // namespace candev::cli
