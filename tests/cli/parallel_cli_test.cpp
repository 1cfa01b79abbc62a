// End-to-end tests of --jobs: the same output for every number of workers,
// the usage errors, interpolate's parallel search, and a run interrupted
// while its workers search, which must leave no temporary file and no worker
// process behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "support.h"
#include "tool_process.h"

#if !defined(HALBRIN_CHUNK_PROBE)
#error "the build passes the path of the fixture module chunk_probe"
#endif

namespace halbrin::test {
namespace {

// A square of 2 x 64 x 64 triangles and `count` random queries around it.
struct Files {
    std::string points, simplices, queries;
};

Files squareWith(const TempDir& dir, int count, uint32_t seed) {
    std::ostringstream points, simplices, queries;
    const int n = 64;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) points << i << ',' << j << '\n';
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 1, d = c + 1;
            simplices << a << ',' << b << ',' << d << '\n' << a << ',' << d << ',' << c << '\n';
        }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, n + 1.0);
    queries.precision(17);
    for (int q = 0; q < count; ++q) queries << u(rng) << ',' << u(rng) << '\n';
    return {dir.write("points.csv", points.str()), dir.write("simplices.csv", simplices.str()),
            dir.write("queries.csv", queries.str())};
}

TEST(Jobs, TheOutputIsTheSameForEveryNumberOfWorkers) {
    TempDir dir;
    const Files f = squareWith(dir, 140000, 3);  // two chunks
    for (const char* command : {"locate", "nearest", "simplex"}) {
        for (const char* extra : {"--complete", "--order=spatial"}) {
            std::string first;
            for (const char* jobs : {"1", "2", "4"}) {
                const ToolRun r = runTool({command, extra, "--jobs", jobs, f.points, f.simplices, f.queries},
                                          ToolOptions().in(dir.path().string()));
                ASSERT_EQ(r.status, 0) << command << ' ' << extra << " --jobs " << jobs << ": " << r.err;
                if (first.empty()) first = r.out;
                else EXPECT_TRUE(r.out == first) << command << ' ' << extra << " --jobs " << jobs;
            }
        }
    }
}

// interpolate runs its search as the other commands do: with the module
// copied to a folder of its own, a parallel run takes the worker beside the
// tool, and an explicit --complete says what the exact search did.
TEST(Jobs, InterpolateSearchesAsTheOtherCommandsDo) {
    TempDir dir;
    const Files f = squareWith(dir, 140000, 5);  // two chunks
    std::ostringstream table;
    for (int j = 0; j <= 64; ++j)
        for (int i = 0; i <= 64; ++i) table << i + 2 * j << '\n';
    const std::string values = dir.write("values.csv", table.str());
    std::filesystem::create_directory(dir.path() / "elsewhere");
    const std::string module = (dir.path() / "elsewhere" / "halbrin.so").string();
    std::filesystem::copy_file(HALBRIN_MODULE, module);
    std::string first;
    for (const char* jobs : {"1", "2"}) {
        const ToolRun r = runTool({"interpolate", "--module", module, "--complete", "--jobs", jobs, f.points,
                                   f.simplices, values, f.queries},
                                  ToolOptions().in(dir.path().string()));
        ASSERT_EQ(r.status, 0) << "--jobs " << jobs << ": " << r.err;
        EXPECT_EQ(r.err.rfind("halbrin: complete search: found a simplex for ", 0), 0u) << r.err;
        if (first.empty()) first = r.out;
        else EXPECT_TRUE(r.out == first) << "--jobs " << jobs;
    }
}

TEST(Jobs, BadCountsAreUsageErrors) {
    const char* const bad[] = {"0", "-1", "x", "2x", "4097", "1.5"};
    for (const char* value : bad) {
        const ToolRun r = runTool({"locate", "--jobs", value, "p", "s", "q"});
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_EQ(r.err, std::string("halbrin: --jobs must be a whole number from 1 to 4096, not '") + value +
                             "'\nTry 'halbrin --help'.\n")
            << value;
    }
}

// The process ids the probe's calls write to a FIFO, as they start; false if
// `count` of them do not come within a minute (the run is broken).
bool readAnnouncements(int fd, size_t count, std::vector<pid_t>& pids) {
    std::string text;
    while (pids.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) return false;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        text.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
            pids.push_back(static_cast<pid_t>(std::atol(text.substr(0, end).c_str())));
    }
    return true;
}

// Where process descriptors are missing (valgrind does not know the call):
// looks for the same event, the process gone or a zombie, every few
// milliseconds, for up to a minute.
bool endsSoonWithoutDescriptor(pid_t pid) {
    for (int tries = 0; tries < 6000; ++tries) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        ::usleep(10000);
    }
    return false;
}

// The kernel ends the workers when their parent goes: waits for that event
// (a process descriptor turns readable when the process has ended, reaped or
// not); false if it has not come within a minute.
bool endsSoon(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0 && errno == ENOSYS) return endsSoonWithoutDescriptor(pid);
    if (fd < 0) return errno == ESRCH;  // gone already
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, 60000) == 1;
    ::close(fd);
    return ended;
}

// Both workers are inside a module call (the probe's queries at x = -5 tell
// when) when the run gets SIGINT or SIGTERM: the run ends with that signal,
// the output file is not made, no temporary is left, and the workers end.
TEST(Jobs, AnInterruptedParallelRunLeavesNoTemporaryAndNoWorker) {
    for (const int sig : {SIGINT, SIGTERM}) {
        TempDir dir;
        std::ostringstream queries;
        for (int q = 0; q < 2 * 65536; ++q) queries << (q % 65536 == 7 ? "-5" : "0.25") << ",0.25\n";
        dir.write("points.csv", "0,0\n1,0\n0,1\n");
        dir.write("simplices.csv", "1,2,3\n");
        dir.write("queries.csv", queries.str());
        const std::string fifo = dir / "announce";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // never at end of file
        ASSERT_GE(fd, 0);
        ::setenv("HALBRIN_PROBE_FIFO", fifo.c_str(), 1);
        ToolProcess tool({"simplex", "--order", "input", "--complete", "--jobs", "2", "--module", HALBRIN_CHUNK_PROBE,
                          "-o", "out.csv", "points.csv", "simplices.csv", "queries.csv"},
                         ToolOptions().in(dir.path().string()));
        std::vector<pid_t> workers;
        const bool started = readAnnouncements(fd, 2, workers);
        ::unsetenv("HALBRIN_PROBE_FIFO");
        ::close(fd);
        ASSERT_TRUE(started) << "the workers did not start their calls";
        EXPECT_NE(workers[0], workers[1]);
        tool.signal(sig);
        const ToolRun r = tool.wait();
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        for (const pid_t w : workers) EXPECT_TRUE(endsSoon(w)) << "worker " << w << " outlived the run";
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"announce", "points.csv", "queries.csv", "simplices.csv"}));
    }
}

}  // namespace
}  // namespace halbrin::test
