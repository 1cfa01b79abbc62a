// interrupt_test.cpp: `halbrin locate -o FILE` stopped by a signal part-way
// through a large job.
//
// The job (a 300 by 300 grid of 180,000 triangles and 720,000 queries, about
// 44 MB of output) runs long enough to be caught at two points: just after the
// tool has made its temporary output file (it is still reading its inputs), and
// once the temporary has started to fill (it is writing the result). Either
// way SIGINT or SIGTERM must end it with status 128 + the signal, leave the
// earlier FILE exactly as it was and leave no temporary file behind.
#include "tool_process.h"

#include "support.h"  // TempDir, readFile (tests/cli)

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace halbrin_soak {
namespace {

using halbrin::test::readFile;
using halbrin::test::TempDir;

constexpr int kCells = 300;  // the grid is kCells by kCells unit squares
constexpr auto kPatience = std::chrono::seconds(60);

void appendNumber(std::string& out, double v) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    out.append(buffer, end);
}

void writeLines(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The inputs of the large job, written once for all cases.
class LargeJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        inputs_ = new TempDir;
        std::string points, simplices, queries;
        for (int j = 0; j <= kCells; ++j)
            for (int i = 0; i <= kCells; ++i) {
                appendNumber(points, i);
                points += ',';
                appendNumber(points, j);
                points += '\n';
            }
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i) {
                const int a = j * (kCells + 1) + i + 1, b = a + 1, c = a + kCells + 2, d = a + kCells + 1;
                simplices += std::to_string(a) + ',' + std::to_string(b) + ',' + std::to_string(c) + '\n';
                simplices += std::to_string(a) + ',' + std::to_string(c) + ',' + std::to_string(d) + '\n';
            }
        // Eight queries per cell, the cells in a serpentine sweep.
        for (int j = 0; j < kCells; ++j)
            for (int step = 0; step < kCells; ++step) {
                const int i = j % 2 == 0 ? step : kCells - 1 - step;
                for (const double dx : {0.25, 0.75})
                    for (const double dy : {0.2, 0.4, 0.6, 0.8}) {
                        appendNumber(queries, i + dx);
                        queries += ',';
                        appendNumber(queries, j + dy);
                        queries += '\n';
                    }
            }
        writeLines(*inputs_ / "points.csv", points);
        writeLines(*inputs_ / "simplices.csv", simplices);
        writeLines(*inputs_ / "queries.csv", queries);
    }
    static void TearDownTestSuite() {
        delete inputs_;
        inputs_ = nullptr;
    }
    static std::string input(const std::string& name) { return *inputs_ / name; }

private:
    static TempDir* inputs_;
};

TempDir* LargeJob::inputs_ = nullptr;

enum class Moment { whileReading, whileWriting };

// The size of the one file in dir other than keep, or -1 if there is none.
int64_t temporarySize(const TempDir& dir, const std::string& keep) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.path(), ec)) {
        if (e.path().filename() == keep) continue;
        const auto size = std::filesystem::file_size(e.path(), ec);
        return ec ? 0 : static_cast<int64_t>(size);
    }
    return -1;
}

TEST_F(LargeJob, AStoppedLocateLeavesTheEarlierFileAndNoTemporary) {
    struct Case {
        int signal;
        Moment moment;
        const char* name;
    };
    const Case cases[] = {
        {SIGINT, Moment::whileReading, "SIGINT while reading"},
        {SIGTERM, Moment::whileReading, "SIGTERM while reading"},
        {SIGINT, Moment::whileWriting, "SIGINT while writing"},
        {SIGTERM, Moment::whileWriting, "SIGTERM while writing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        const std::string earlier = "simplex,b1,b2,b3\n1,0.5,0.25,0.25\n";
        out.write("out.csv", earlier);
        ToolProcess tool({"locate", "-o", "out.csv", input("points.csv"), input("simplices.csv"),
                          input("queries.csv")},
                         out.path().string());
        // Wait for the moment: the temporary exists (reading), or holds bytes (writing).
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        bool caught = false;
        while (!caught && !tool.ended() && std::chrono::steady_clock::now() < deadline) {
            const int64_t size = temporarySize(out, "out.csv");
            caught = c.moment == Moment::whileReading ? size >= 0 : size > 0;
            if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(caught) << "the tool ended, or took too long, before the moment came";
        ASSERT_EQ(::kill(tool.pid(), c.signal), 0);
        const ToolProcess::Finished f = tool.wait();
        EXPECT_EQ(f.status, 128 + c.signal) << f.standardError;
        EXPECT_EQ(readFile(out / "out.csv"), earlier);
        EXPECT_EQ(out.entries(), (std::set<std::string>{"out.csv"}));
    }
}

// The same job left alone replaces FILE whole: the interruption cases above
// stop a run that would have written it.
TEST_F(LargeJob, AnUninterruptedLocateReplacesTheFile) {
    TempDir out;
    out.write("out.csv", "earlier\n");
    const ToolProcess::Finished f = runTool(
        {"locate", "-o", "out.csv", input("points.csv"), input("simplices.csv"), input("queries.csv")},
        out.path().string());
    ASSERT_EQ(f.status, 0) << f.standardError;
    EXPECT_EQ(out.entries(), (std::set<std::string>{"out.csv"}));
    const std::string text = readFile(out / "out.csv");
    int64_t lines = 0;
    for (const char ch : text) lines += ch == '\n' ? 1 : 0;
    EXPECT_EQ(lines, int64_t{8} * kCells * kCells);
}

}  // namespace
}  // namespace halbrin_soak
