// interrupt_test.cpp: `halbrin locate -o FILE` stopped by a signal part-way
// through a large job.
//
// The job (a 300 by 300 grid of 180,000 triangles and 720,000 queries, about
// 44 MB of output) is caught at two points, each held by the test so that the
// tool cannot finish first however fast the machine:
// - while reading: the queries come through a FIFO that the test keeps open
//   after writing the first of them, so the tool would wait for the rest; the
//   tool runs under ptrace and is stopped as it starts to read them (its
//   temporary output, which has no name, is open and empty), and the signal
//   comes there;
// - while writing: the tool runs under ptrace and is stopped just after its
//   first write into the output's directory (the temporary has started to
//   fill), and the signal comes there.
// Either way SIGINT or SIGTERM must end it with status 128 + the signal, leave
// the earlier FILE exactly as it was and leave no temporary file behind.
#include "tool_process.h"  // ToolProcess, TempDir, readFile (tests/cli)

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <charconv>
#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace halbrin_soak {
namespace {

using halbrin::test::readFile;
using halbrin::test::TempDir;
using halbrin::test::ToolOptions;
using halbrin::test::ToolProcess;
using halbrin::test::ToolRun;

constexpr int kCells = 300;  // the grid is kCells by kCells unit squares

void appendNumber(std::string& out, double v) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    out.append(buffer, end);
}

void writeLines(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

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

// A FIFO that the tool reads its queries from, opened for reading and writing
// by the test, so that the tool's open never waits and its reads never see the
// end while the test holds it.
class QueriesFifo {
public:
    explicit QueriesFifo(const TempDir& dir) : path_(dir / "queries.fifo") {
        if (::mkfifo(path_.c_str(), 0600) == 0) fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~QueriesFifo() {
        if (fd_ >= 0) ::close(fd_);
    }
    QueriesFifo(const QueriesFifo&) = delete;
    QueriesFifo& operator=(const QueriesFifo&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    // Less than a pipe holds, so that the write returns at once.
    bool write(const std::string& text) const {
        return ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

private:
    std::string path_;
    int fd_ = -1;
};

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
        TempDir out, fifoDir;
        const std::string earlier = "simplex,b1,b2,b3\n1,0.5,0.25,0.25\n";
        out.write("out.csv", earlier);
        const bool reading = c.moment == Moment::whileReading;
        QueriesFifo fifo(fifoDir);
        ASSERT_TRUE(fifo.ok()) << "cannot make the FIFO " << fifo.path();
        ToolProcess tool({"locate", "-o", "out.csv", input("points.csv"), input("simplices.csv"),
                          reading ? fifo.path() : input("queries.csv")},
                         ToolOptions().in(out.path().string()).traced());
        if (reading) {
            ASSERT_TRUE(fifo.write("0.25,0.2\n0.25,0.4\n"));  // the first queries; the rest never come
            ASSERT_TRUE(tool.runUntilReadIn(fifoDir.path())) << "the tool ended before reading: " << tool.wait().err;
            EXPECT_EQ(tool.openFilesIn(out.path()), std::vector<int64_t>{0}) << "the output is not open and empty";
        } else {
            ASSERT_TRUE(tool.runUntilWriteIn(out.path())) << "the tool ended before writing: " << tool.wait().err;
            const std::vector<int64_t> open = tool.openFilesIn(out.path());
            ASSERT_EQ(open.size(), 1u) << "the output is not open";
            EXPECT_GT(open[0], 0) << "the temporary holds nothing";
        }
        tool.signal(c.signal);
        const ToolRun f = tool.wait();
        EXPECT_EQ(f.status, 128 + c.signal) << f.err;
        EXPECT_EQ(readFile(out / "out.csv"), earlier);
        EXPECT_EQ(out.entries(), (std::set<std::string>{"out.csv"}));
    }
}

// The same job left alone replaces FILE whole: the interruption cases above
// stop a run that would have written it.
TEST_F(LargeJob, AnUninterruptedLocateReplacesTheFile) {
    TempDir out;
    out.write("out.csv", "earlier\n");
    const ToolRun f = halbrin::test::runTool(
        {"locate", "-o", "out.csv", input("points.csv"), input("simplices.csv"), input("queries.csv")},
        ToolOptions().in(out.path().string()));
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(out.entries(), (std::set<std::string>{"out.csv"}));
    const std::string text = readFile(out / "out.csv");
    int64_t lines = 0;
    for (const char ch : text) lines += ch == '\n' ? 1 : 0;
    EXPECT_EQ(lines, int64_t{8} * kCells * kCells);
}

}  // namespace
}  // namespace halbrin_soak
