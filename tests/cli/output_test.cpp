// The output path: rows as the tool prints them, write failures, and the
// atomic file that replaces its target only when a run succeeds, writes
// devices, FIFOs and descriptors in place, and cleans up on signals.
#include "io/atomic_file.h"
#include "io/output_sink.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "support.h"

namespace halbrin::io {
namespace {

bool underValgrind() {
#if __has_include(<valgrind/valgrind.h>)
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

using test::drain;
using test::readFile;
using test::TempDir;

TEST(WriteRows, PrintsOneCommaSeparatedLinePerQuery) {
    TempDir dir;
    const std::string path = dir / "out.csv";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    {
        OutputSink out(fd, path);
        const std::vector<double> index = {2, std::nan("")};
        const std::vector<double> coords = {0.25, 0.5, 0.25, std::nan(""), std::nan(""), std::nan("")};
        out.text("simplex,b1,b2,b3\n");
        writeRows(out, index, coords, 3);
        writeRows(out, std::vector<double>{7}, {}, 0);
        out.flush();
    }
    ::close(fd);
    EXPECT_EQ(readFile(path), "simplex,b1,b2,b3\n2,0.25,0.5,0.25\nNaN,NaN,NaN,NaN\n7\n");
}

TEST(WriteRows, OutputLargerThanTheBufferComesOutWholeAndInOrder) {
    TempDir dir;
    const std::string path = dir / "big.csv";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<double> index(300000), dist(300000);
    std::string expected;
    for (size_t i = 0; i < index.size(); ++i) {
        index[i] = static_cast<double>(i + 1);
        dist[i] = 0.5 * static_cast<double>(i);
        expected += std::to_string(i + 1) + "," + (i % 2 ? std::to_string(i / 2) + ".5" : std::to_string(i / 2)) + "\n";
    }
    {
        OutputSink out(fd, path);
        writeRows(out, index, dist, 1);
        out.flush();
    }
    ::close(fd);
    const std::string got = readFile(path);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST(OutputSink, AFailedWriteNamesTheDestination) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    OutputSink out(fds[1], "standard output");
    out.text("x\n");
    const auto old = std::signal(SIGPIPE, SIG_IGN);
    try {
        out.flush();
        ADD_FAILURE() << "wrote into a pipe without a reader";
    } catch (const OutputError& e) {
        EXPECT_STREQ(e.what(), "standard output: cannot write: Broken pipe");
    }
    std::signal(SIGPIPE, old);
    ::close(fds[1]);
}

void writeAll(int fd, const std::string& s) {
    ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// Both ways of making a temporary: without a name (the file systems here have
// O_TMPFILE), and the named one of file systems that do not.
const Temporary kTemporaries[] = {Temporary::unnamedWherePossible, Temporary::named};

const char* nameOf(Temporary t) { return t == Temporary::named ? "named temporary" : "unnamed temporary"; }

// The directory of the file open at fd, named or not.
std::filesystem::path directoryOfOpen(int fd) {
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).parent_path();
}

TEST(AtomicFile, CommitReplacesTheTargetWithTheWholeNewContent) {
    for (const Temporary kind : kTemporaries) {
        SCOPED_TRACE(nameOf(kind));
        TempDir dir;
        const std::string target = dir.write("result.csv", "old\n");
        {
            AtomicFile file(target, kind);
            EXPECT_EQ(file.unnamed(), kind != Temporary::named);
            EXPECT_TRUE(std::filesystem::equivalent(directoryOfOpen(file.fd()), dir.path()));
            if (file.unnamed()) {
                EXPECT_EQ(file.temporaryPath(), "");
                EXPECT_EQ(dir.entries(), (std::set<std::string>{"result.csv"}));  // no name until commit
            } else {
                EXPECT_EQ(file.temporaryPath().rfind(dir.path().string() + "/.result.csv.", 0), 0u);
            }
            writeAll(file.fd(), "new\n");
            EXPECT_EQ(readFile(target), "old\n");  // untouched until commit
            file.commit();
        }
        EXPECT_EQ(readFile(target), "new\n");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"result.csv"}));
    }
}

TEST(AtomicFile, WithoutCommitTheEarlierFileStaysAndNoTemporaryRemains) {
    for (const Temporary kind : kTemporaries) {
        TempDir dir;
        const std::string target = dir.write("result.csv", "old\n");
        {
            AtomicFile file(target, kind);
            writeAll(file.fd(), "half a resu");
        }
        EXPECT_EQ(readFile(target), "old\n") << nameOf(kind);
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"result.csv"})) << nameOf(kind);
    }
}

TEST(AtomicFile, TheNewFileGetsTheModeTheUmaskGives) {
    TempDir dir;
    for (const Temporary kind : kTemporaries)
        for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
            const mode_t old = ::umask(mask);
            const std::string target = dir / (std::to_string(mask) + nameOf(kind));
            {
                AtomicFile file(target, kind);
                file.commit();
            }
            ::umask(old);
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "umask " << mask << ", " << nameOf(kind);
        }
}

TEST(AtomicFile, ADirectoryThatIsNotThereIsAClearError) {
    TempDir dir;
    const std::string target = dir / "no/such/dir/out.csv";
    try {
        AtomicFile file(target);
        ADD_FAILURE() << "created a file in a missing directory";
    } catch (const OutputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  target + ": cannot create a temporary file beside it: No such file or directory");
    }
    EXPECT_TRUE(dir.entries().empty());
}

// The message of the OutputError that f throws, or "" if it throws none.
template <typename F>
std::string outputErrorOf(F&& f) {
    try {
        f();
    } catch (const OutputError& e) {
        return e.what();
    }
    return "";
}

struct stat lstatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Opens path, which must be written in place, and writes text to it.
void writeInPlace(const std::string& path, const std::string& text) {
    AtomicFile file(path);
    EXPECT_TRUE(file.inPlace()) << path;
    EXPECT_EQ(file.temporaryPath(), "") << path;
    OutputSink out(file.fd(), path);
    out.text(text);
    out.flush();
    file.commit();
}

// A FIFO, a socket and a descriptor of this process are not files to replace:
// each stays what it was, and its reader gets the output.
TEST(AtomicFile, AFifoASocketOrAnOpenDescriptorIsWrittenWhereItIs) {
    TempDir dir;
    {
        const std::string fifo = dir / "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // there before the writer
        ASSERT_GE(reader, 0);
        writeInPlace(fifo, "through the fifo\n");
        EXPECT_EQ(drain(reader), "through the fifo\n");
        ::close(reader);
        EXPECT_TRUE(S_ISFIFO(lstatOf(fifo).st_mode));
    }
    {
        const std::string socketPath = dir / "socket";
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        writeInPlace(socketPath, "through the socket\n");
        const int peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        EXPECT_EQ(drain(peer), "through the socket\n");
        ::close(peer);
        ::close(listener);
        EXPECT_TRUE(S_ISSOCK(lstatOf(socketPath).st_mode));
    }
    if (::access("/proc/self/fd", F_OK) != 0) {
        ADD_FAILURE() << "no /proc/self/fd: the descriptor cases were not run";
        return;
    }
    {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        writeInPlace("/proc/self/fd/" + std::to_string(fds[1]), "through the pipe\n");
        ::close(fds[1]);
        EXPECT_EQ(drain(fds[0]), "through the pipe\n");
        ::close(fds[0]);
    }
    {
        // A regular file open for appending (a shell's `>> log`) is added to,
        // as the same file.
        const std::string log = dir.write("log", "before\n");
        const ino_t inode = lstatOf(log).st_ino;
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
        writeInPlace("/proc/self/fd/" + std::to_string(fd), "after\n");
        ::close(fd);
        EXPECT_EQ(readFile(log), "before\nafter\n");
        EXPECT_EQ(lstatOf(log).st_ino, inode);
    }
    {
        // A descriptor open for reading only, or not open, is refused before
        // any write.
        const int fd = ::open(dir.write("input", "x").c_str(), O_RDONLY);
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        EXPECT_EQ(outputErrorOf([&] { AtomicFile file(path); }), path + ": cannot write: Bad file descriptor");
        ::close(fd);
        EXPECT_EQ(outputErrorOf([&] { AtomicFile file(path); }), path + ": cannot write: Bad file descriptor");
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"fifo", "socket", "log", "input"}));
}

// Character devices with the numbers of /dev/null and /dev/full, made in a
// scratch directory (which takes the privilege to make devices).
TEST(AtomicFile, ADeviceIsWrittenWhereItIsAndStaysADevice) {
    TempDir dir;
    const struct {
        const char* name;
        dev_t device;
        const char* error;  // of the write, "" for none
    } cases[] = {
        {"null", makedev(1, 3), ""},
        {"full", makedev(1, 7), ": cannot write: No space left on device"},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        if (::mknod(path.c_str(), S_IFCHR | 0666, c.device) != 0)
            GTEST_SKIP() << "cannot make a device here (" << std::strerror(errno) << "): needs root";
        const std::string error = outputErrorOf([&] { writeInPlace(path, "the output\n"); });
        EXPECT_EQ(error, *c.error ? path + c.error : "") << c.name;
        const struct stat st = lstatOf(path);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << c.name;
        EXPECT_EQ(st.st_rdev, c.device) << c.name;
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"null", "full"}));
    // Two outputs may both go to one device: nothing is replaced there.
    ASSERT_EQ(::symlink("null", (dir / "also-null").c_str()), 0);
    EXPECT_FALSE(sameDestination(dir / "null", dir / "also-null"));
    EXPECT_FALSE(sameDestination(dir / "null", dir / "./null"));
}

// A symbolic link stays, and the file at the end of its chain is replaced
// (a missing one created), through relative and absolute links alike.
TEST(AtomicFile, ALinkIsFollowedAndTheFileItLeadsToReplaced) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    const struct {
        const char* link;
        std::string to;        // what the link holds
        const char* replaced;  // the file that gets the output, in dir
    } cases[] = {
        {"relative", "sub/target.csv", "sub/target.csv"}, {"chain", "relative", "sub/target.csv"},
        {"sub/up", "../other.csv", "other.csv"},          {"absolute", dir / "sub/target.csv", "sub/target.csv"},
        {"dangling", "sub/new.csv", "sub/new.csv"},
    };
    dir.write("sub/target.csv", "old\n");
    dir.write("other.csv", "old\n");
    for (const auto& c : cases) ASSERT_EQ(::symlink(c.to.c_str(), (dir / c.link).c_str()), 0) << c.link;
    for (const Temporary kind : kTemporaries)
        for (const auto& c : cases) {
            const std::string text = std::string("written through ") + c.link + " by a " + nameOf(kind) + "\n";
            {
                AtomicFile file(dir / c.link, kind);
                const std::filesystem::path temp = file.temporaryPath(), replaced = dir / c.replaced;
                EXPECT_TRUE(std::filesystem::equivalent(directoryOfOpen(file.fd()), replaced.parent_path())) << c.link;
                if (!file.unnamed()) {
                    const std::string stem = std::string(1, '.').append(replaced.filename().string()).append(1, '.');
                    EXPECT_EQ(temp.filename().string().rfind(stem, 0), 0u) << c.link;
                }
                writeAll(file.fd(), text);
                file.commit();
            }
            EXPECT_EQ(readFile(dir / c.replaced), text) << c.link;
            char held[PATH_MAX] = {};
            ASSERT_GT(::readlink((dir / c.link).c_str(), held, sizeof held - 1), 0) << c.link;
            EXPECT_EQ(held, c.to) << c.link;
        }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"sub", "other.csv", "relative", "chain", "absolute", "dangling"}));

    // Links that lead nowhere in the end are refused at once.
    ASSERT_EQ(::symlink("loop-b", (dir / "loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", (dir / "loop-b").c_str()), 0);
    EXPECT_EQ(outputErrorOf([&] { AtomicFile file(dir / "loop-a"); }),
              dir / "loop-a" + ": cannot write: Too many levels of symbolic links");
}

// The file that replaces another takes its permission bits, and its owner
// and group where the process may set them (root may).
TEST(AtomicFile, AReplacedFileKeepsItsPermissionBitsAndOwner) {
    TempDir dir;
    const mode_t oldMask = ::umask(022);
    const bool root = ::geteuid() == 0;
    for (const Temporary kind : kTemporaries)
        for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0755}, mode_t{04750}}) {
            SCOPED_TRACE(nameOf(kind));
            const std::string target = dir.write("result.csv", "old\n");
            if (root) {
                ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
            }
            ASSERT_EQ(::chmod(target.c_str(), mode), 0);  // after chown, which clears set-user-ID
            {
                AtomicFile file(target, kind);
                writeAll(file.fd(), "new\n");
                file.commit();
            }
            const struct stat st = lstatOf(target);
            EXPECT_EQ(readFile(target), "new\n");
            EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
            if (root) {
                EXPECT_EQ(st.st_uid, 65534u) << std::oct << mode;
                EXPECT_EQ(st.st_gid, 65534u) << std::oct << mode;
            }
        }
    ::umask(oldMask);
}

// A file the user may not write is refused before anything is written, even
// where the directory would let a temporary be created and renamed over it.
// Root may write any file: as root, the check runs as the user nobody.
TEST(AtomicFile, AFileTheUserMayNotWriteIsRefusedBeforeAnyWrite) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string readOnly = dir.write("read-only.csv", "kept\n");
    const std::string writable = dir.write("writable.csv", "old\n");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        std::string report = outputErrorOf([&] { AtomicFile file(readOnly); }) + "\n";
        report += outputErrorOf([&] {
            AtomicFile file(writable);
            writeAll(file.fd(), "new\n");
            file.commit();
        });
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    const std::string report = drain(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(report, readOnly + ": cannot write: Permission denied\n");
    EXPECT_EQ(readFile(readOnly), "kept\n");
    EXPECT_EQ(readFile(writable), "new\n") << "the writable file beside it was replaced";
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"read-only.csv", "writable.csv"}));
}

TEST(AtomicFile, ADirectoryIsRefusedAtOnce) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("sub", (dir / "link").c_str()), 0);
    for (const std::string name : {"sub", "link", "sub/"})
        EXPECT_EQ(outputErrorOf([&] { AtomicFile file(dir / name); }), dir / name + ": names a directory, not a file");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"sub", "link"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "sub"));
}

// Names up to the longest the file system takes (255 bytes) work: the
// temporary's name is cut short to fit, and never inside a UTF-8 character.
TEST(AtomicFile, EveryValidNameWorksHoweverLong) {
    std::string umlauts;
    for (int i = 0; i < 127; ++i) umlauts += "\xc3\xbc";
    for (const Temporary kind : kTemporaries)
        for (const std::string& name : {std::string(249, 'a'), std::string(255, 'b'), umlauts + "x"}) {
            SCOPED_TRACE(nameOf(kind));
            TempDir dir;
            const std::string target = dir.write(name, "old\n");
            {
                // An unnamed temporary gets the same kind of name at commit().
                AtomicFile file(target, kind);
                if (!file.unnamed()) {
                    const std::string temp = std::filesystem::path(file.temporaryPath()).filename().string();
                    EXPECT_LE(temp.size(), 255u);
                    EXPECT_EQ(temp.find_first_of('.'), 0u);
                    const size_t cut = temp.find('.', 1);
                    ASSERT_NE(cut, std::string::npos);
                    EXPECT_EQ(name.rfind(temp.substr(1, cut - 1), 0), 0u) << "the temporary starts with the name";
                    EXPECT_NE(static_cast<unsigned char>(name[cut - 1]) & 0xC0, 0x80u) << "a UTF-8 character was cut";
                }
                writeAll(file.fd(), "new\n");
                file.commit();
            }
            EXPECT_EQ(readFile(target), "new\n") << name.size();
            EXPECT_EQ(dir.entries(), (std::set<std::string>{name}));
        }
}

const int kEndingSignals[] = {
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

// In a child: setUp(), then two outputs in dir with temporaries of kind, one
// replacing result.csv and one new, both half written, then act(). The child exits with 99 if it
// outlives act(), and writes no core file.
template <typename SetUp, typename Act>
pid_t childWritingTwo(const TempDir& dir, Temporary kind, SetUp&& setUp, Act&& act) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Sanitizers catch the faults themselves; the child gives them their
    // default action, as a plain build has it.
    for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(s, SIG_DFL);
    setUp();
    AtomicFile replacing(dir / "result.csv", kind), creating(dir / "new.csv", kind);
    (void)!::write(replacing.fd(), "partial", 7);
    (void)!::write(creating.fd(), "partial", 7);
    act();
    ::_exit(99);
}

int statusOf(pid_t child) {
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return status;
}

// A signal whose default action ends the process removes every named temporary,
// leaves the earlier file, and then ends the process by the same signal, as
// the signal alone would have (a shell reports 128 + the signal).
TEST(AtomicFile, ASignalThatEndsTheProcessRemovesEveryTemporaryFirst) {
    // valgrind delivers some of these itself (real-time signals, SIGSYS,
    // SIGSTKFLT) or fails its own assertions on them; the other stages test
    // every signal natively.
    if (underValgrind()) GTEST_SKIP() << "valgrind does not deliver every signal as the kernel does";
    std::vector<int> signals(std::begin(kEndingSignals), std::end(kEndingSignals));
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
    for (const int sig : signals) {
        TempDir dir;
        const std::string target = dir.write("result.csv", "old\n");
        const int status = statusOf(childWritingTwo(
            dir, Temporary::named, [] {}, [&] { ::kill(::getpid(), sig); }));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig) << ": status " << status;
        EXPECT_EQ(readFile(target), "old\n") << strsignal(sig);
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"result.csv"})) << strsignal(sig);
    }
}

// The kernel's fault for an instruction: the handler removes the named
// temporaries, the instruction runs again and faults as it would have.
TEST(AtomicFile, AFaultRemovesEveryTemporaryAndStillEndsTheProcessAsAFault) {
    TempDir dir;
    dir.write("result.csv", "old\n");
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const int status = statusOf(childWritingTwo(
        dir, Temporary::named, [] {}, [&] { *static_cast<volatile char*>(page) = 1; }));
    ::munmap(page, 4096);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"result.csv"}));
}

// Unnamed temporaries need no handler: whatever ends the process, SIGKILL
// too, takes them with it, and the earlier file stays.
TEST(AtomicFile, UnnamedTemporariesLeaveNothingWhateverEndsTheProcess) {
    for (const int sig : {SIGKILL, SIGTERM}) {
        TempDir dir;
        const std::string target = dir.write("result.csv", "old\n");
        const int status = statusOf(childWritingTwo(
            dir, Temporary::unnamedWherePossible, [] {}, [&] { ::kill(::getpid(), sig); }));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig) << ": status " << status;
        EXPECT_EQ(readFile(target), "old\n") << strsignal(sig);
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"result.csv"})) << strsignal(sig);
    }
}

extern "C" void exitWith42(int) { ::_exit(42); }

// A signal the process was started to ignore (as `nohup` ignores SIGHUP)
// stays ignored; a handler the process had still runs, after the
// temporaries are gone.
TEST(AtomicFile, IgnoredSignalsStayIgnoredAndEarlierHandlersStillRun) {
    {
        TempDir dir;
        const std::string target = dir.write("result.csv", "old\n");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGHUP, SIG_IGN);
            AtomicFile file(target, Temporary::named);
            writeAll(file.fd(), "new\n");
            ::raise(SIGHUP);
            file.commit();
            ::_exit(0);
        }
        const int status = statusOf(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(readFile(target), "new\n");
    }
    {
        TempDir dir;
        dir.write("result.csv", "old\n");
        const int status = statusOf(childWritingTwo(
            dir, Temporary::named, [] { std::signal(SIGUSR1, exitWith42); }, [] { ::raise(SIGUSR1); }));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << "status " << status;
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"result.csv"}));
    }
}

// Two names are one destination when they lead to one file: spelled
// differently, through links (of files or directories) or hard links, or,
// where nothing is there yet, one name in one directory.
TEST(SameDestination, NamesThatLeadToOneFileAreOneHoweverWritten) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    dir.write("x.csv", "x\n");
    dir.write("y.csv", "y\n");
    ASSERT_EQ(::symlink("x.csv", (dir / "link.csv").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (dir / "subdir").c_str()), 0);
    ASSERT_EQ(::symlink("sub/later.csv", (dir / "dangling.csv").c_str()), 0);
    ASSERT_EQ(::link((dir / "x.csv").c_str(), (dir / "hard.csv").c_str()), 0);
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {dir / "x.csv", dir / "./x.csv", true},
        {dir / "x.csv", dir / "sub/../x.csv", true},
        {dir / "x.csv", dir / "link.csv", true},
        {dir / "x.csv", dir / "hard.csv", true},
        {dir / "x.csv", dir / "y.csv", false},
        {dir / "new.csv", dir / "sub/../new.csv", true},
        {dir / "sub/new.csv", dir / "subdir/new.csv", true},
        {dir / "sub/later.csv", dir / "dangling.csv", true},
        {dir / "new.csv", dir / "other.csv", false},
        {dir / "new.csv", dir / "sub/new.csv", false},
        {dir / "no/a.csv", dir / "no/./a.csv", true},
        {dir / "no/a.csv", dir / "no/b.csv", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameDestination(c.a, c.b), c.same) << c.a << " " << c.b;
        EXPECT_EQ(sameDestination(c.b, c.a), c.same) << c.b << " " << c.a;
    }
    EXPECT_EQ(dir.entries(),
              (std::set<std::string>{"sub", "x.csv", "y.csv", "link.csv", "subdir", "dangling.csv", "hard.csv"}));
}

TEST(AtomicFile, AfterCommitTheSignalsActAsBefore) {
    for (const Temporary kind : kTemporaries) {
        TempDir dir;
        struct sigaction before {};
        sigaction(SIGTERM, nullptr, &before);
        {
            AtomicFile file(dir / "result.csv", kind);
            file.commit();
        }
        struct sigaction after {};
        sigaction(SIGTERM, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << nameOf(kind);
    }
}

}  // namespace
}  // namespace halbrin::io
