// End-to-end tests of --jobs: the same output for every number of threads,
// also when the system lets the run start no thread at all, and the usage
// errors.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "support.h"
#include "tool_process.h"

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

TEST(Jobs, TheOutputIsTheSameForEveryNumberOfThreads) {
    TempDir dir;
    const Files f = squareWith(dir, 140000, 3);
    for (const char* command : {"locate", "nearest", "simplex"}) {
        for (const char* extra : {"--complete", "--order=spatial"}) {
            std::string first;
            for (const char* jobs : {"1", "2", "4", ""}) {
                std::vector<std::string> args{command, extra, f.points, f.simplices, f.queries};
                if (*jobs) args.insert(args.begin() + 1, {"--jobs", jobs});
                const ToolRun r = runTool(args, ToolOptions().in(dir.path().string()));
                ASSERT_EQ(r.status, 0) << command << ' ' << extra << " --jobs " << jobs << ": " << r.err;
                if (first.empty())
                    first = r.out;
                else
                    EXPECT_TRUE(r.out == first) << command << ' ' << extra << " --jobs " << jobs;
            }
        }
    }
}

// Under a process limit that leaves no room for a thread (the run itself is
// the one process its user may have), every range of the search runs on the
// calling thread: the same output, quietly.
TEST(Jobs, ARunThatCanStartNoThreadSearchesOnItsOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a user of its own for the limit to count only the run";
    // LeakSanitizer's check at exit runs on a thread of its own, which the limit refuses.
    if (std::getenv("ASAN_OPTIONS")) GTEST_SKIP() << "the sanitizers' leak check needs a thread";
    TempDir dir;
    const Files f = squareWith(dir, 140000, 4);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const ToolRun free =
        runTool({"locate", "--jobs", "8", f.points, f.simplices, f.queries}, ToolOptions().in(dir.path().string()));
    ASSERT_EQ(free.status, 0) << free.err;
    const ToolRun limited = runTool({"locate", "--jobs", "8", f.points, f.simplices, f.queries},
                                    ToolOptions().in(dir.path().string()).asUser(65534, 65534).processes(1));
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(limited.err, "");
    EXPECT_TRUE(limited.out == free.out);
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

}  // namespace
}  // namespace halbrin::test
