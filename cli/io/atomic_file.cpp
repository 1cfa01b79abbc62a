#include "io/atomic_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/output_sink.h"

namespace halbrin::io {
namespace {

// What the signal handler needs, kept where it can reach it without locks or
// allocation: the temporary's path as a C string and whether it exists.
char gTempPath[PATH_MAX];
volatile sig_atomic_t gTempArmed = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPrevious[std::size(kSignals)];

extern "C" void removeTemporaryAndExit(int sig) {
    if (gTempArmed) ::unlink(gTempPath);
    ::_exit(128 + sig);
}

// Blocks the handled signals for its lifetime, so that the handler never sees
// the temporary half-registered.
class SignalsBlocked {
public:
    SignalsBlocked() noexcept {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : kSignals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t old_;
};

void installHandler() noexcept {
    struct sigaction sa {};
    sa.sa_handler = removeTemporaryAndExit;
    sigemptyset(&sa.sa_mask);
    for (const int s : kSignals) sigaddset(&sa.sa_mask, s);
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &gPrevious[i]);
}

void restoreHandlers() noexcept {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
}

[[noreturn]] void fail(const std::string& path, const std::string& what, int err) {
    throw OutputError(path + ": " + what + ": " + std::strerror(err));
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    const size_t slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (base.empty()) throw OutputError(path_ + ": names a directory, not a file");

    SignalsBlocked blocked;
    for (unsigned attempt = 0;; ++attempt) {
        temp_ = dir + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".tmp";
        if (temp_.size() >= sizeof gTempPath) fail(path_, "cannot create a temporary file beside it", ENAMETOOLONG);
        // 0666 and the umask give the mode a new file would get.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        if (errno != EEXIST || attempt == 100) fail(path_, "cannot create a temporary file beside it", errno);
    }
    std::memcpy(gTempPath, temp_.c_str(), temp_.size() + 1);
    gTempArmed = 1;
    installHandler();
}

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
}

void AtomicFile::discard() noexcept {
    SignalsBlocked blocked;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    gTempArmed = 0;
    restoreHandlers();
}

void AtomicFile::commit() {
    if (::fsync(fd_) != 0) {
        const int err = errno;
        discard();
        fail(path_, "cannot write", err);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        discard();
        fail(path_, "cannot write", err);
    }
    {
        SignalsBlocked blocked;
        if (::rename(temp_.c_str(), path_.c_str()) != 0) {
            const int err = errno;
            discard();
            fail(path_, "cannot move the finished output into place", err);
        }
        committed_ = true;
        gTempArmed = 0;
        restoreHandlers();
    }
    // Make the rename itself durable; a failure here loses nothing already done.
    const size_t slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

}  // namespace halbrin::io
