// The files the tool writes, replaced whole or not at all: each is written to
// a temporary file beside it, flushed to disk and renamed over it, so that a
// kill leaves the old file or the new one, never a cut one. Temporary files
// are removed when a write fails and when SIGINT or SIGTERM ends the run. An
// output that is one of the run's inputs is refused before anything is
// written. Standard output streams when it is a pipe.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsed.h"

namespace candev::cli {

// Notes path ("-" for standard input) as an input of this run: no output may
// be written over it.
void NoteInput(const std::string& path);

// Fails, naming the option, when an output is one of the noted inputs (the
// same file, or the same path once resolved) or the same file as an output
// before it in the list. Unset outputs and "-" (standard output) pass.
struct NamedOutput {
    std::string option;  // "--output", "--svg"
    std::optional<std::string> path;
};
Checked CheckOutputs(const std::vector<NamedOutput>& outputs);

// A file being written: the temporary file beside path until Commit renames
// it over path. A path that exists and is no regular file (a device, a named
// pipe) is written in place, as no rename could replace it.
class ReplacedFile {
public:
    ReplacedFile() = default;
    ~ReplacedFile();  // removes the temporary file unless committed
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // Refuses a noted input; creates the temporary file.
    Checked Open(const std::string& path);
    std::FILE* Stream() const { return file_; }
    // Flushes and syncs the data, closes the file and renames it over path.
    Checked Commit();
    // Closes and removes the temporary file; path keeps what it held.
    void Discard();

private:
    std::string path_;  // the file replaced (a symbolic link's target)
    std::string shown_;  // the path as given, for messages
    std::string temp_;
    std::FILE* file_ = nullptr;
    int slot_ = -1;  // in the registry the signal handler empties
};

// Writes bytes to path through a ReplacedFile.
Checked WriteWholeFile(const std::string& path, std::string_view bytes);

// Makes standard output line-buffered when it is a pipe or a socket, so that
// each line reaches the reader as it is written; called once, first thing.
void StreamStandardOutput();
// True when standard output is a pipe or a socket (records are then flushed
// one by one), false for a terminal or a file.
bool StandardOutputIsPipe();
bool StandardOutputIsTerminal();
// True when standard error is a terminal (a progress line may be redrawn there).
bool StandardErrorIsTerminal();

}  // namespace candev::cli
