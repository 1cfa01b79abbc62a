// End-to-end tests of where the tool writes: -o, --svg and --vtk naming
// FIFOs, devices, descriptors, links, read-only files, directories, one file
// twice, and long names; and what a signal leaves of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tool_process.h"

#ifndef HALBRIN_SOURCE_DIR
#error "the build passes the path of the source tree"
#endif

namespace halbrin::test {
namespace {

const std::string kSquare = std::string(HALBRIN_SOURCE_DIR) + "/examples/square/";

ToolRun run(const std::vector<std::string>& args, const TempDir& dir, ToolOptions options = {}) {
    return runTool(args, options.in(dir.path().string()));
}

// The square's locate, with its output options first.
std::vector<std::string> locate(std::vector<std::string> options, const std::string& queries = "") {
    options.insert(options.begin(), "locate");
    options.push_back(kSquare + "points.csv");
    options.push_back(kSquare + "simplices.csv");
    options.push_back(queries.empty() ? kSquare + "queries.csv" : queries);
    return options;
}

const std::string& expected() {
    static const std::string text = readFile(kSquare + "expected/locate.csv");
    return text;
}

std::string kindOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    return S_ISREG(st.st_mode)    ? "file"
           : S_ISLNK(st.st_mode)  ? "link"
           : S_ISFIFO(st.st_mode) ? "fifo"
           : S_ISCHR(st.st_mode)  ? "device"
                                  : "other";
}

// A FIFO keeps its reader, a link its place; the output reaches both.
TEST(Destinations, AFifoADescriptorAndALinkGetTheOutputAndStayWhatTheyWere) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ToolRun r = run(locate({"-o", "fifo"}), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(drain(reader), expected());
    ::close(reader);
    EXPECT_EQ(kindOf(dir / "fifo"), "fifo");

    // Descriptor 3 of the tool, as `-o >(gzip > r.gz)` hands it over.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    r = run(locate({"-o", "/proc/self/fd/3"}), dir, ToolOptions().withDescriptor3(fds[1]));
    ::close(fds[1]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(drain(fds[0]), expected());
    ::close(fds[0]);

    dir.write("target.csv", "earlier\n");
    ASSERT_EQ(::symlink("target.csv", (dir / "link.csv").c_str()), 0);
    r = run(locate({"-o", "link.csv", "--svg", "link.csv.svg"}), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(kindOf(dir / "link.csv"), "link");
    EXPECT_EQ(readFile(dir / "target.csv"), expected());
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"fifo", "target.csv", "link.csv", "link.csv.svg"}));
}

// A device made with /dev/null's numbers in a scratch directory stays a
// device (the real /dev is never touched).
TEST(Destinations, ADeviceGetsTheOutputAndStaysADevice) {
    TempDir dir;
    const dev_t null = makedev(1, 3);
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, null) != 0)
        GTEST_SKIP() << "cannot make a device here (" << std::strerror(errno) << "): needs root";
    for (const char* option : {"-o", "--svg"}) {
        const ToolRun r = run(locate({option, "null"}), dir);
        EXPECT_EQ(r.status, 0) << option << ": " << r.err;
        struct stat st {};
        ASSERT_EQ(::lstat((dir / "null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == null) << option;
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"null"})) << option;
    }
}

// Two options that lead to one file, however written, are bad usage, and
// nothing is written.
TEST(Destinations, TwoOptionsThatNameOneFileAreRefused) {
    TempDir dir;
    const std::string here = dir.path().string();
    const std::set<std::string> before = {"x.vtu", "pic.svg", "out.csv", "link.csv"};
    dir.write("x.vtu", "earlier\n");
    dir.write("pic.svg", "earlier\n");
    dir.write("out.csv", "earlier\n");
    ASSERT_EQ(::symlink("out.csv", (dir / "link.csv").c_str()), 0);
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"-o", "x.vtu", "--vtk", "./x.vtu"}, "-o and --vtk name the same file ('x.vtu' and './x.vtu')"},
        {{"-o", "pic.svg", "--svg", here + "/pic.svg"},
         "-o and --svg name the same file ('pic.svg' and '" + here + "/pic.svg')"},
        {{"-o", "x-queries.vtu", "--vtk", "sub/../x.vtu"},
         "-o and --vtk name the same file ('x-queries.vtu' and 'sub/../x-queries.vtu')"},
        {{"-o", "link.csv", "--svg", "out.csv"}, "-o and --svg name the same file ('link.csv' and 'out.csv')"},
        {{"--svg", "new.svg", "--vtk", "x.vtu", "-o", "./new.svg"},
         "-o and --svg name the same file ('./new.svg' and 'new.svg')"},
    };
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    for (const auto& c : cases) {
        const ToolRun r = run(locate(c.options), dir);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "halbrin: " + c.message + "\n");
        for (const char* name : {"x.vtu", "pic.svg", "out.csv"}) EXPECT_EQ(readFile(dir / name), "earlier\n") << name;
        std::set<std::string> now = before;
        now.insert("sub");
        EXPECT_EQ(dir.entries(), now) << c.message;
    }
}

// Each destination is checked before the tool reads anything: the queries
// named are not there, and the message is still about the destination.
TEST(Destinations, EveryDestinationIsCheckedBeforeTheSearch) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // another user may write here
    ASSERT_EQ(::mkdir((dir / "taken").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "m-queries.vtu").c_str(), 0755), 0);
    const std::string readOnly = dir.write("read-only.csv", "kept\n");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    // Root may write any file: the read-only case runs as nobody.
    const ToolOptions user = ::geteuid() == 0 ? ToolOptions().asUser(65534, 65534) : ToolOptions();
    const struct {
        std::vector<std::string> options;
        std::string message;
        ToolOptions as;
    } cases[] = {
        {{"-o", "taken"}, "taken: names a directory, not a file", {}},
        {{"--svg", "taken"}, "taken: names a directory, not a file", {}},
        {{"--vtk", "m.vtu"}, "m-queries.vtu: names a directory, not a file", {}},
        {{"-o", "read-only.csv"}, "read-only.csv: cannot write: Permission denied", user},
        {{"-o", "no/such/out.csv"},
         "no/such/out.csv: cannot create a temporary file beside it: No such file or directory",
         {}},
    };
    for (const auto& c : cases) {
        const ToolRun r = run(locate(c.options, "missing-queries.csv"), dir, c.as);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, "halbrin: " + c.message + "\n");
        EXPECT_EQ(readFile(readOnly), "kept\n");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"taken", "m-queries.vtu", "read-only.csv"})) << c.message;
    }
}

// An output that cannot be written (a full disk: /dev/full, reached through
// a link of the name given) fails the run before any output is committed:
// every other file stays as it was, and nothing goes to standard output.
TEST(Destinations, AnOutputThatCannotBeWrittenLeavesEveryOtherAsItWas) {
    const std::vector<std::string> interpolate = {"interpolate", "--mesh", kSquare + "fields.msh", "--field",
                                                  "f",           "--onto", kSquare + "square.msh"};
    const struct {
        std::vector<std::string> args;
        std::string full;  // the name that leads to /dev/full
    } cases[] = {
        {locate({"-o", "out.csv", "--svg", "full.svg"}), "full.svg"},
        {locate({"-o", "out.csv", "--svg", "p.svg", "--vtk", "m.vtu"}), "m-queries.vtu"},
        {locate({"--svg", "p.svg", "--vtk", "m.vtu"}), "m-queries.vtu"},
        {locate({"-o", "full.csv", "--svg", "p.svg", "--vtk", "m.vtu"}), "full.csv"},
        {[&] {
             std::vector<std::string> a = interpolate;
             a.insert(a.end(), {"-o", "out.csv", "--vtk", "full.vtu"});
             return a;
         }(),
         "full.vtu"},
    };
    const std::vector<std::string> earlier = {"out.csv", "p.svg", "m.vtu", "m-queries.vtu"};
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& name : earlier)
            if (name != c.full) dir.write(name, "earlier " + name + "\n");
        ASSERT_EQ(::symlink("/dev/full", (dir / c.full).c_str()), 0);
        const std::set<std::string> before = dir.entries();
        const ToolRun r = run(c.args, dir);
        EXPECT_EQ(r.status, 1) << c.full << ": " << r.err;
        EXPECT_TRUE(r.err.ends_with("halbrin: " + c.full + ": cannot write: No space left on device\n"))
            << c.full << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.full;
        for (const auto& name : earlier) {
            if (name == c.full) continue;
            EXPECT_EQ(readFile(dir / name), "earlier " + name + "\n") << c.full << ": " << name;
        }
        EXPECT_EQ(dir.entries(), before) << c.full;
    }
}

// File names up to the longest a file system takes (255 bytes), for each
// option: the temporaries' names fit too.
TEST(Destinations, TheLongestValidNamesWork) {
    TempDir dir;
    const std::string csv = std::string(249, 'c'), svg = std::string(251, 's') + ".svg",
                      vtk = std::string(243, 'v') + ".vtu", vtkQueries = std::string(243, 'v') + "-queries.vtu";
    ASSERT_EQ(vtkQueries.size(), 255u);
    dir.write(csv, "earlier\n");
    const ToolRun r = run(locate({"-o", csv, "--svg", svg, "--vtk", vtk}), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / csv), expected());
    EXPECT_EQ(dir.entries(), (std::set<std::string>{csv, svg, vtk, vtkQueries}));
}

// {==================================================================
// Signals: the tool is held while it reads its queries from a FIFO
// ===================================================================

std::string madeFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
    return path;
}

// The tool, started with its queries from the FIFO dir/q, once it has opened
// them: every output file is open by then. If the tool ends before that,
// the FIFO is opened for it, so that this never waits for nothing.
class HeldAtItsQueries {
public:
    HeldAtItsQueries(const TempDir& dir, const std::vector<std::string>& options)
        : fifo_(madeFifo(dir / "q")), tool_(locate(options, fifo_), ToolOptions().in(dir.path().string())) {
        guard_ = std::thread([this] {
            siginfo_t info{};
            ::waitid(P_PID, static_cast<id_t>(tool_.pid()), &info, WEXITED | WNOWAIT);  // reaps nothing
            standIn_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        });
        writer_ = ::open(fifo_.c_str(), O_WRONLY);  // returns once the tool (or the guard) reads
        (void)!::write(writer_, "0.5,0.25\n", 9);   // a first query; the rest never comes
    }
    ~HeldAtItsQueries() {
        if (guard_.joinable()) {
            ::kill(tool_.pid(), SIGKILL);
            wait();
        }
    }

    pid_t pid() const { return tool_.pid(); }
    std::vector<int64_t> openFilesIn(const TempDir& dir) const { return tool_.openFilesIn(dir.path()); }
    // Ends the queries after the first: the run can finish.
    void endQueries() {
        ::close(writer_);
        writer_ = -1;
    }
    ToolRun wait() {
        guard_.join();
        if (writer_ >= 0) ::close(writer_);
        if (standIn_ >= 0) ::close(standIn_);
        writer_ = standIn_ = -1;
        return tool_.wait();
    }

private:
    std::string fifo_;
    ToolProcess tool_;
    int writer_ = -1;
    int standIn_ = -1;
    std::thread guard_;
};

// Every signal whose default action ends the process, and SIGKILL, which no
// process can catch, sent while the tool reads with all four outputs open:
// no temporary is left, each earlier file is as it was, and the tool ends by
// that same signal.
TEST(Destinations, ASignalRemovesEveryTemporaryAndEndsTheToolByTheSameSignal) {
    const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,  SIGPIPE, SIGTERM,
                           SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,  SIGRTMIN, SIGKILL};
    const std::set<std::string> earlier = {"out.csv", "p.svg", "m.vtu", "m-queries.vtu", "q"};
    for (const int sig : signals) {
        TempDir dir;
        for (const auto& name : earlier)
            if (name != "q") dir.write(name, "earlier " + name + "\n");
        HeldAtItsQueries tool(dir, {"-o", "out.csv", "--svg", "p.svg", "--vtk", "m.vtu"});
        EXPECT_EQ(tool.openFilesIn(dir).size(), 4u) << strsignal(sig);
        ASSERT_EQ(::kill(tool.pid(), sig), 0);
        const ToolRun r = tool.wait();
        EXPECT_EQ(r.signal, sig) << strsignal(sig) << ": status " << r.status << ", " << r.err;
        EXPECT_EQ(dir.entries(), earlier) << strsignal(sig);
        for (const auto& name : earlier) {
            if (name == "q") continue;
            EXPECT_EQ(readFile(dir / name), "earlier " + name + "\n") << strsignal(sig);
        }
    }
}

// `nohup` starts the tool with SIGHUP ignored: it stays ignored, and the run
// goes on to its end. (Were the signal caught, it would end the tool before
// it read on: a signal is delivered as the read it interrupts returns.)
TEST(Destinations, AnIgnoredHangupLeavesTheRunToFinish) {
    TempDir dir;
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &old);  // inherited by the tool
    HeldAtItsQueries tool(dir, {"-o", "out.csv"});
    sigaction(SIGHUP, &old, nullptr);
    ASSERT_EQ(::kill(tool.pid(), SIGHUP), 0);
    tool.endQueries();
    const ToolRun r = tool.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "out.csv"), expected().substr(0, expected().find('\n') + 1));  // its first query
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"q", "out.csv"}));
}

// }==================================================================

}  // namespace
}  // namespace halbrin::test
