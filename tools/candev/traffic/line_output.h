// A text output of the line-based writers that remembers its first failed
// write, so that a full disk is reported once, at the end.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "parsed.h"

namespace candev::traffic {

class LineOutput {
public:
    explicit LineOutput(std::FILE* file) : file_(file) {}
    void Write(const std::string& text) {
        if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() && error_ == 0) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    // Flushes; fails with the system's message when a write failed.
    cli::Checked Finish() {
        if (std::fflush(file_) != 0 && error_ == 0) error_ = errno;
        if (std::ferror(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
        return error_ == 0 ? cli::Succeeded() : cli::Checked::Fail(std::strerror(error_));
    }

private:
    std::FILE* file_;
    int error_ = 0;
};

}  // namespace candev::traffic
