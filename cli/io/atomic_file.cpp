#include "io/atomic_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include "io/output_sink.h"

namespace halbrin::io {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what, int err) {
    throw OutputError(path + ": " + what + ": " + std::strerror(err));
}

[[noreturn]] void failDirectory(const std::string& path) {
    throw OutputError(path + ": names a directory, not a file");
}

// {==================================================================
// Signals: every temporary still open is removed before the process ends
// ===================================================================

// What the handler needs, kept where it can reach it without locks or
// allocation: each temporary's directory and name, and whether it exists.
struct NamedTemporary {
    int dirFd = -1;
    char name[NAME_MAX + 1] = {};
    volatile sig_atomic_t armed = 0;
};
NamedTemporary gTemporaries[AtomicFile::kMaxOpen];
int gArmed = 0;  // changed only with the signals below blocked

struct sigaction gPrevious[NSIG];
bool gHandled[NSIG];

// The signals whose default action ends the process (the real-time ones too).
constexpr int kEnding[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGABRT, SIGBUS,  SIGFPE,    SIGSEGV, SIGUSR1,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

template <typename Each>
void forEachEndingSignal(Each&& each) {
    for (const int s : kEnding) each(s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
}

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    forEachEndingSignal([&](int s) { sigaddset(&set, s); });
    return set;
}

// A fault raised by the kernel for an instruction: returning from the
// handler runs the instruction again, and it faults again.
bool isFault(int sig, const siginfo_t* info) {
    return (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info && info->si_code > 0;
}

extern "C" void removeTemporariesAndEnd(int sig, siginfo_t* info, void*) {
    for (NamedTemporary& t : gTemporaries) {
        if (t.armed) ::unlinkat(t.dirFd, t.name, 0);
        t.armed = 0;
    }
    // The signal again, under the disposition the process had before: its
    // default action ends the process with this signal's status.
    ::sigaction(sig, &gPrevious[sig], nullptr);
    if (isFault(sig, info)) return;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    // An earlier handler let the process go on; its outputs are gone.
    ::_exit(128 + sig);
}

// Blocks the handled signals for its lifetime, so that the handler never sees
// a temporary half-registered.
class SignalsBlocked {
public:
    SignalsBlocked() noexcept {
        const sigset_t set = endingSignals();
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t old_;
};

// A signal the process ignores stays ignored (`nohup` ignores SIGHUP).
void installHandlers() noexcept {
    struct sigaction sa {};
    sa.sa_sigaction = removeTemporariesAndEnd;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sa.sa_mask = endingSignals();
    forEachEndingSignal([&](int s) {
        gHandled[s] = false;
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0) return;
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;
        gHandled[s] = sigaction(s, &sa, &gPrevious[s]) == 0;
    });
}

void restoreHandlers() noexcept {
    forEachEndingSignal([](int s) {
        if (gHandled[s]) sigaction(s, &gPrevious[s], nullptr);
        gHandled[s] = false;
    });
}

// Registers a temporary with the handler; call with the signals blocked.
int arm(int dirFd, const std::string& name) {
    for (int i = 0; i < AtomicFile::kMaxOpen; ++i) {
        NamedTemporary& t = gTemporaries[i];
        if (t.armed) continue;
        t.dirFd = dirFd;
        std::memcpy(t.name, name.c_str(), name.size() + 1);
        t.armed = 1;
        if (gArmed++ == 0) installHandlers();
        return i;
    }
    return -1;
}

// Call with the signals blocked.
void disarm(int slot) noexcept {
    if (slot < 0 || !gTemporaries[slot].armed) return;
    gTemporaries[slot].armed = 0;
    if (--gArmed == 0) restoreHandlers();
}

// }==================================================================
// Where a path leads
// ===================================================================

std::string directoryOf(const std::string& p) {
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

std::string nameOf(const std::string& p) {
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

const char* asDirectory(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

struct Target {
    enum class Kind { create, replace, inPlace } kind = Kind::create;
    std::string path;     // the final name, links resolved from their own directory
    struct stat st {};    // what is there (replace, inPlace)
    int descriptor = -1;  // inPlace: this process's descriptor that path names
};

// N when dir/name is this process's /dev/fd/N (or /proc/self/fd/N), else -1.
int ownDescriptor(const std::string& dir, const std::string& name) {
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
    struct stat d {
    }, own{};
    if (::stat(asDirectory(dir), &d) != 0 || ::stat("/proc/self/fd", &own) != 0) return -1;
    if (d.st_dev != own.st_dev || d.st_ino != own.st_ino) return -1;
    return std::stoi(name);
}

// A link of the process file system (/proc/N/fd/M and the like), which
// names an open file rather than a path to read.
bool isProcessLink([[maybe_unused]] const std::string& dir) {
#ifdef __linux__
    constexpr long kProcSuperMagic = 0x9fa0;
    struct statfs fs {};
    return ::statfs(asDirectory(dir), &fs) == 0 && static_cast<long>(fs.f_type) == kProcSuperMagic;
#else
    return false;
#endif
}

// Follows path as open(2) would; OutputError naming path when it cannot be.
Target follow(const std::string& path) {
    constexpr int kMaxLinks = 40;
    Target t;
    t.path = path;
    for (int hops = 0;; ++hops) {
        if (::lstat(t.path.c_str(), &t.st) != 0) {
            const int err = errno;
            // /dev/fd/N of a descriptor not open is no file to create.
            if (err == ENOENT && ownDescriptor(directoryOf(t.path), nameOf(t.path)) >= 0)
                fail(path, "cannot write", EBADF);
            if (err == ENOENT) return t;  // a new file; its directory is checked when it is created
            fail(path, "cannot write", err);
        }
        if (!S_ISLNK(t.st.st_mode)) {
            if (S_ISDIR(t.st.st_mode)) failDirectory(path);
            t.kind = S_ISREG(t.st.st_mode) ? Target::Kind::replace : Target::Kind::inPlace;
            return t;
        }
        const std::string dir = directoryOf(t.path);
        t.descriptor = ownDescriptor(dir, nameOf(t.path));
        if (t.descriptor >= 0 || isProcessLink(dir)) {
            if (::stat(t.path.c_str(), &t.st) != 0) fail(path, "cannot write", errno);
            if (S_ISDIR(t.st.st_mode)) failDirectory(path);
            t.kind = Target::Kind::inPlace;
            return t;
        }
        if (hops == kMaxLinks) fail(path, "cannot write", ELOOP);
        char link[PATH_MAX];
        const ssize_t n = ::readlink(t.path.c_str(), link, sizeof link);
        if (n < 0) fail(path, "cannot write", errno);
        if (static_cast<size_t>(n) == sizeof link) fail(path, "cannot write", ENAMETOOLONG);
        const std::string to(link, static_cast<size_t>(n));
        t.path = to.starts_with('/') ? to : dir + to;
    }
}

int connectTo(const std::string& socketPath, const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) fail(path, "cannot connect", ENAMETOOLONG);
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(path, "cannot connect", errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        fail(path, "cannot connect", err);
    }
    return fd;
}

// The destination itself, open for writing.
int openInPlace(const Target& t, const std::string& path) {
    if (t.descriptor >= 0) {
        const int flags = ::fcntl(t.descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) fail(path, "cannot write", EBADF);
        const int fd = ::fcntl(t.descriptor, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) fail(path, "cannot write", errno);
        return fd;
    }
    if (S_ISSOCK(t.st.st_mode)) return connectTo(t.path, path);
    // A regular file reached through a process link is another's open
    // file: add to it rather than cut it short.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(t.st.st_mode) ? O_APPEND : 0);
    int fd;
    do fd = ::open(t.path.c_str(), flags);  // a FIFO waits here for its reader
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(path, "cannot write", errno);
    return fd;
}

// ".NAME.PID.N.tmp", NAME shortened (not inside a UTF-8 sequence) as far as
// the directory's longest name requires.
std::string temporaryName(const std::string& name, int dirFd, unsigned attempt) {
    long nameMax = ::fpathconf(dirFd, _PC_NAME_MAX);
    if (nameMax <= 0 || nameMax > NAME_MAX) nameMax = NAME_MAX;
    std::string suffix(1, '.');
    suffix.append(std::to_string(::getpid())).append(1, '.').append(std::to_string(attempt)).append(".tmp");
    size_t keep = name.size();
    if (1 + keep + suffix.size() > static_cast<size_t>(nameMax)) {
        keep = static_cast<size_t>(std::max(nameMax - 1 - static_cast<long>(suffix.size()), 0L));
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string temp(1, '.');
    return temp.append(name, 0, keep).append(suffix);
}

// The file being replaced passes its permission bits on, and its owner and
// group where this process may set them (the group alone, if only that).
// Done once the temporary is complete: a write, like fchown, may clear the
// set-user-ID and set-group-ID bits.
void takeOverAttributes(int fd, mode_t mode, uid_t uid, gid_t gid) {
    if (uid != ::geteuid() || gid != ::getegid()) {
        if (::fchown(fd, uid, gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), gid);
    }
    (void)!::fchmod(fd, mode & 07777);
}

// The first name temporaryName() gives for which make(name) succeeds (true;
// false with errno otherwise), trying the next while make fails with EEXIST:
// that name, or "" with make's errno.
template <typename Make>
std::string freshName(const std::string& name, int dirFd, Make&& make) {
    constexpr unsigned kAttempts = 100;
    for (unsigned attempt = 0;; ++attempt) {
        std::string candidate = temporaryName(name, dirFd, attempt);
        if (make(candidate)) return candidate;
        if (errno != EEXIST || attempt == kAttempts) return "";
    }
}

// The name of this process's descriptor fd, which links to its file even
// when that has no name of its own.
std::string selfPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file without a name in the directory (O_TMPFILE), which commit() can
// link in through selfPath(); -1 with errno when there is none.
int openUnnamed([[maybe_unused]] int dirFd, [[maybe_unused]] mode_t mode) {
#ifdef O_TMPFILE
    const int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    if (::access(selfPath(fd).c_str(), F_OK) == 0) return fd;
    ::close(fd);  // no /proc: it could never be given a name
#endif
    errno = EOPNOTSUPP;
    return -1;
}

// The errors of openUnnamed() that say only that the file system (or the
// kernel) has no unnamed files: a named temporary does instead.
bool lacksUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

}  // namespace

AtomicFile::AtomicFile(std::string path, Temporary temporary) : path_(std::move(path)) {
    if (nameOf(path_).empty()) failDirectory(path_);
    const Target t = follow(path_);
    if (t.kind == Target::Kind::inPlace) {
        fd_ = openInPlace(t, path_);
        inPlace_ = true;
        return;
    }
    if (t.kind == Target::Kind::replace && ::faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0)
        fail(path_, "cannot write", errno);

    dir_ = directoryOf(t.path);
    name_ = nameOf(t.path);
    replacing_ = t.kind == Target::Kind::replace;
    mode_ = t.st.st_mode;
    uid_ = t.st.st_uid;
    gid_ = t.st.st_gid;
#ifdef O_PATH
    constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    dirFd_ = ::open(asDirectory(dir_), kDirFlags);
    if (dirFd_ < 0) fail(path_, "cannot create a temporary file beside it", errno);
    // 0666 and the umask give the mode a new file would get; one that
    // replaces a file is for this user alone until it has that file's.
    const mode_t mode = replacing_ ? 0600 : 0666;
    try {
        if (temporary == Temporary::unnamedWherePossible) {
            fd_ = openUnnamed(dirFd_, mode);
            unnamed_ = fd_ >= 0;
            if (unnamed_) return;
            if (!lacksUnnamedFiles(errno)) fail(path_, "cannot create a temporary file beside it", errno);
        }
        SignalsBlocked blocked;
        temp_ = freshName(name_, dirFd_, [&](const std::string& name) {
            fd_ = ::openat(dirFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            return fd_ >= 0;
        });
        if (temp_.empty()) fail(path_, "cannot create a temporary file beside it", errno);
        slot_ = arm(dirFd_, temp_);
        if (slot_ < 0) {
            ::unlinkat(dirFd_, temp_.c_str(), 0);
            throw OutputError(path_ + ": too many output files at once");
        }
    } catch (...) {
        if (fd_ >= 0) ::close(fd_);
        ::close(dirFd_);
        throw;
    }
}

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
    if (dirFd_ >= 0) ::close(dirFd_);
}

void AtomicFile::discard() noexcept {
    SignalsBlocked blocked;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlinkat(dirFd_, temp_.c_str(), 0);
    temp_.clear();
    disarm(slot_);
    slot_ = -1;
}

void AtomicFile::commit() {
    AtomicFile* const self[] = {this};
    commitAll(self);
}

// The content on disk, with the attributes of the file it replaces; in place,
// nothing to do.
void AtomicFile::complete() {
    if (inPlace()) return;
    if (replacing_) takeOverAttributes(fd_, mode_, uid_, gid_);
    if (::fsync(fd_) != 0) {
        const int err = errno;
        discard();
        fail(path_, "cannot write", err);
    }
}

// The completed temporary renamed over the destination (an unnamed one first
// given a name beside it), or the destination written in place closed; call
// with the ending signals blocked.
void AtomicFile::place() {
    const auto failWith = [this](const char* what) {
        const int err = errno;
        discard();
        fail(path_, what, err);
    };
    if (inPlace()) {
        const int fd = fd_;
        fd_ = -1;
        committed_ = true;
        if (::close(fd) != 0 && errno != EINTR) fail(path_, "cannot write", errno);
        return;
    }
    if (unnamed_) {
        const std::string self = selfPath(fd_);
        temp_ = freshName(name_, dirFd_, [&](const std::string& name) {
            return ::linkat(AT_FDCWD, self.c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
        if (temp_.empty()) failWith("cannot move the finished output into place");
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) failWith("cannot write");
    if (::renameat(dirFd_, temp_.c_str(), dirFd_, name_.c_str()) != 0)
        failWith("cannot move the finished output into place");
    committed_ = true;
    temp_.clear();
    disarm(slot_);
    slot_ = -1;
}

void commitAll(std::span<AtomicFile* const> files) {
    for (AtomicFile* f : files) f->complete();
    {
        // An unnamed temporary gets its name here and loses it to the rename
        // before any signal can end the process, and a signal cannot end it
        // with some of the files placed.
        SignalsBlocked blocked;
        for (AtomicFile* f : files) f->place();
    }
    // Make the renames themselves durable; a failure here loses nothing already done.
    for (AtomicFile* f : files) {
        if (f->inPlace()) continue;
        const int dirFd = ::openat(f->dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
    }
}

bool sameDestination(const std::string& a, const std::string& b) {
    // The file there, or the directory and the name a new one would get;
    // else the text.
    struct Identity {
        bool known = false;
        dev_t dev = 0;
        ino_t ino = 0;
        std::string name;
    };
    auto identityOf = [](const std::string& p) {
        Identity id;
        try {
            const Target t = follow(p);
            struct stat d {};
            if (t.kind != Target::Kind::create) {
                id = {true, t.st.st_dev, t.st.st_ino, ""};
            } else if (::stat(asDirectory(directoryOf(t.path)), &d) == 0) {
                id = {true, d.st_dev, d.st_ino, nameOf(t.path)};
            }
        } catch (const OutputError&) {}
        if (!id.known) {
            std::error_code ec;
            const auto absolute = std::filesystem::absolute(p, ec);
            id.name = (ec ? std::filesystem::path(p) : absolute).lexically_normal().string();
        }
        return id;
    };
    // A character device (a terminal, /dev/null) takes every write as it
    // comes, so two outputs may name it without one destroying the other.
    const auto isDevice = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    };
    if (isDevice(a) && isDevice(b)) return false;
    const Identity x = identityOf(a), y = identityOf(b);
    return x.known == y.known && x.dev == y.dev && x.ino == y.ino && x.name == y.name;
}

}  // namespace halbrin::io
