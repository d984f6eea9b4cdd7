// A text output of the line-based writers that remembers its first failed
// write, so that a full disk is reported once, at the end.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace candev::traffic {

class LineOutput {
public:
    explicit LineOutput(std::FILE* file) : file_(file) {}
    void Write(const std::string& text) {
        if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() && error_ == 0) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    // Flushes; an error message, or empty when everything was written.
    std::string Finish() {
        if (std::fflush(file_) != 0 && error_ == 0) error_ = errno;
        if (std::ferror(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
        return error_ == 0 ? std::string() : std::strerror(error_);
    }

private:
    std::FILE* file_;
    int error_ = 0;
};

}  // namespace candev::traffic
