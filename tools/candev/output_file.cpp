#include "output_file.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

#include "cli_options.h"

namespace candev::cli {

namespace {

// The registry of temporary files the signal handler removes: fixed slots of
// fixed size, claimed and released with atomic flags, so that the handler
// reads nothing a half-made update could leave torn.
constexpr size_t kTempSlots = 16;
constexpr size_t kTempPathBytes = 4200;  // PATH_MAX and the suffix
constexpr size_t kNameKept = 100;        // of the file name, in the temporary's name
constexpr int kCreateAttempts = 100;

struct TempSlot {
    std::atomic<bool> used{false};
    char path[kTempPathBytes] = {};
};
TempSlot g_temps[kTempSlots];
std::atomic<unsigned> g_tempCounter{0};
bool g_handlersInstalled = false;

void RemovePath(const char* path) {
#ifdef _WIN32
    _unlink(path);
#else
    unlink(path);
#endif
}

extern "C" void RemoveTempsAndStop(int signalNumber) {
    for (TempSlot& slot : g_temps) {
        if (slot.used.load()) RemovePath(slot.path);
    }
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Only where the signal is not ignored: a run started with SIGINT ignored
// (in the background of a script) stays so.
void InstallHandlers() {
    if (g_handlersInstalled) return;
    g_handlersInstalled = true;
    for (const int signalNumber : {SIGINT, SIGTERM}) {
#ifdef _WIN32
        if (std::signal(signalNumber, RemoveTempsAndStop) == SIG_IGN) std::signal(signalNumber, SIG_IGN);
#else
        struct sigaction now {};
        if (sigaction(signalNumber, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = RemoveTempsAndStop;
        sigemptyset(&handler.sa_mask);
        sigaction(signalNumber, &handler, nullptr);
#endif
    }
}

int ClaimSlot(const std::string& path) {
    if (path.size() >= kTempPathBytes) return -1;
    for (size_t i = 0; i < kTempSlots; ++i) {
        if (g_temps[i].used.load()) continue;
        std::memcpy(g_temps[i].path, path.c_str(), path.size() + 1);
        g_temps[i].used.store(true);
        return static_cast<int>(i);
    }
    return -1;
}

void ReleaseSlot(int& slot) {
    if (slot >= 0) g_temps[static_cast<size_t>(slot)].used.store(false);
    slot = -1;
}

// What a path names, for telling whether two paths are one file.
struct Identity {
    bool exists = false;
    bool regular = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string resolved;  // absolute, symbolic links followed where they exist
};

#ifdef _WIN32

std::string Resolved(const std::string& path) {
    char full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    std::string text = n == 0 || n >= sizeof full ? path : std::string(full, n);
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    // Windows' file names ignore case: compared in one case.
    CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

Identity IdentityOf(const std::string& path) {
    Identity id;
    struct _stat64 st {};
    if (_stat64(path.c_str(), &st) == 0) {
        id.exists = true;
        id.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    }
    id.resolved = Resolved(path);
    return id;
}

bool SameFile(const Identity& a, const Identity& b) { return a.resolved == b.resolved; }

#else

// The absolute path with every existing symbolic link followed: the deepest
// existing folder resolved, the rest appended as given.
std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) != nullptr) return buffer;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (realpath(folder.c_str(), buffer) != nullptr) return std::string(buffer) + (buffer[1] == 0 ? "" : "/") + name;
    return path;
}

Identity IdentityOf(const std::string& path) {
    Identity id;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.regular = S_ISREG(st.st_mode);
        id.device = static_cast<uint64_t>(st.st_dev);
        id.inode = static_cast<uint64_t>(st.st_ino);
    }
    id.resolved = Resolved(path);
    return id;
}

bool SameFile(const Identity& a, const Identity& b) {
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return a.resolved == b.resolved;
}

#endif

// The inputs of this run, as their identities when noted.
std::vector<Identity>& Inputs() {
    static std::vector<Identity> inputs;
    return inputs;
}

Checked RefuseInput(const std::string& option, const std::string& path, const Identity& id) {
    for (const Identity& input : Inputs()) {
        if (SameFile(input, id)) {
            return Checked::Fail(fmt::format("{} '{}' is an input of this run; it would be overwritten as it is read: "
                                             "give another file",
                                             option, path));
        }
    }
    return Succeeded();
}

std::string Folder(const std::string& path) {
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// The text of the last system error, or of EIO when none was left.
std::string SystemError() { return std::strerror(errno != 0 ? errno : EIO); }

}  // namespace

void NoteInput(const std::string& path) {
    if (path != "-") {
        Inputs().push_back(IdentityOf(path));
        return;
    }
#ifndef _WIN32
    // Standard input redirected from a file is that file.
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        Identity id;
        id.exists = true;
        id.regular = true;
        id.device = static_cast<uint64_t>(st.st_dev);
        id.inode = static_cast<uint64_t>(st.st_ino);
        Inputs().push_back(id);
    }
#endif
}

Checked CheckOutputs(const std::vector<NamedOutput>& outputs) {
    std::vector<std::pair<const NamedOutput*, Identity>> seen;
    for (const NamedOutput& output : outputs) {
        if (!output.path || *output.path == "-") continue;
        const Identity id = IdentityOf(*output.path);
        if (const Checked refused = RefuseInput(output.option, *output.path, id); !refused) return refused;
        for (const auto& [before, beforeId] : seen) {
            if (SameFile(beforeId, id)) {
                return Checked::Fail(fmt::format("{} '{}' is the file {} writes too: give each output its own file",
                                                 output.option, *output.path, before->option));
            }
        }
        seen.emplace_back(&output, id);
    }
    return Succeeded();
}

ReplacedFile::~ReplacedFile() { Discard(); }

Checked ReplacedFile::Open(const std::string& path) {
    Discard();
    shown_ = path;
    const auto fail = [&](const std::string& why) {
        return Checked::Fail(fmt::format("cannot write '{}': {}", path, why));
    };
    if (path.empty()) return fail("no file name");
    const Identity id = IdentityOf(path);
    if (const Checked refused = RefuseInput("output", path, id); !refused) return refused;
    // /dev/stdout and its kin name a descriptor already open, whatever it is
    // (a file the shell redirected to): written through, never replaced.
    const bool descriptor = path.rfind("/dev/", 0) == 0 || path.rfind("/proc/self/fd/", 0) == 0;
    if (id.exists && (!id.regular || descriptor)) {
        // A device or a named pipe: written as it is, in place.
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) return fail(SystemError());
        path_ = path;
        return Succeeded();
    }
    // Through a symbolic link, its target is replaced, not the link.
    path_ = id.exists ? id.resolved : path;
#ifndef _WIN32
    struct stat existing {};
    const bool keepMode = id.exists && stat(path_.c_str(), &existing) == 0;
#endif
    const std::string folder = Folder(path_);
    const std::string name = path_.substr(folder.size()).substr(0, kNameKept);
    InstallHandlers();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        temp_ = fmt::format("{}.{}.candev-{}-{}", folder, name, ProcessId(), g_tempCounter.fetch_add(1));
        // Claimed before the file exists: a signal between the two removes nothing of ours.
        slot_ = ClaimSlot(temp_);
        if (slot_ < 0) return fail("too many files open at once, or too long a path");
#ifdef _WIN32
        const int fd = _open(temp_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        const int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (fd < 0) {
            const int error = errno;
            ReleaseSlot(slot_);
            temp_.clear();
            if (error == EEXIST) continue;
            return fail(std::strerror(error));
        }
#ifdef _WIN32
        file_ = _fdopen(fd, "wb");
#else
        if (keepMode) fchmod(fd, existing.st_mode & 07777);
        file_ = fdopen(fd, "wb");
#endif
        if (file_ == nullptr) {
            const std::string why = SystemError();
#ifdef _WIN32
            _close(fd);
#else
            close(fd);
#endif
            Discard();
            return fail(why);
        }
        return Succeeded();
    }
    temp_.clear();
    return fail("no free name for a temporary file beside it");
}

Checked ReplacedFile::Commit() {
    if (file_ == nullptr) return Checked::Fail(fmt::format("cannot write '{}': not open", shown_));
    std::string error;
    if (std::fflush(file_) != 0) error = SystemError();
    // A failed write earlier left its errno; a successful call never clears it.
    if (error.empty() && std::ferror(file_) != 0) error = SystemError();
    if (error.empty() && !temp_.empty()) {
#ifdef _WIN32
        if (_commit(_fileno(file_)) != 0) error = SystemError();
#else
        if (fsync(fileno(file_)) != 0) error = SystemError();
#endif
    }
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (error.empty() && !closed) error = SystemError();
    if (error.empty() && !temp_.empty()) {
#ifdef _WIN32
        if (MoveFileExA(temp_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
            error = fmt::format("cannot replace it (Windows error {})", GetLastError());
        }
#else
        if (std::rename(temp_.c_str(), path_.c_str()) != 0) error = SystemError();
#endif
    }
    if (!error.empty()) {
        Discard();
        return Checked::Fail(fmt::format("cannot write '{}': {}", shown_, error));
    }
    temp_.clear();
    ReleaseSlot(slot_);
    return Succeeded();
}

void ReplacedFile::Discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) RemovePath(temp_.c_str());
    temp_.clear();
    ReleaseSlot(slot_);
}

Checked WriteWholeFile(const std::string& path, std::string_view bytes) {
    ReplacedFile file;
    if (const Checked opened = file.Open(path); !opened) return opened;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.Stream()) != bytes.size()) {
        const std::string why = SystemError();
        file.Discard();
        return Checked::Fail(fmt::format("cannot write '{}': {}", path, why));
    }
    return file.Commit();
}

bool StandardOutputIsPipe() {
#ifdef _WIN32
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
#else
    struct stat st {};
    return fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
#endif
}

bool StandardOutputIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

bool StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void StreamStandardOutput() {
    if (!StandardOutputIsPipe()) return;
#ifdef _WIN32
    // The C runtime of Windows takes line buffering for full buffering.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
#endif
}

}  // namespace candev::cli
