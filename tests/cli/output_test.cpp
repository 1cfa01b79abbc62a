// The output path: rows as the tool prints them, write failures, and the
// atomic file that replaces its target only when a run succeeds.
#include "io/atomic_file.h"
#include "io/output_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support.h"

namespace halbrin::io {
namespace {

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

void writeAll(int fd, const std::string& s) { ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

TEST(AtomicFile, CommitReplacesTheTargetWithTheWholeNewContent) {
    TempDir dir;
    const std::string target = dir.write("result.csv", "old\n");
    {
        AtomicFile file(target);
        EXPECT_EQ(file.temporaryPath().rfind(dir.path().string() + "/.result.csv.", 0), 0u);
        writeAll(file.fd(), "new\n");
        EXPECT_EQ(readFile(target), "old\n");  // untouched until commit
        file.commit();
    }
    EXPECT_EQ(readFile(target), "new\n");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"result.csv"}));
}

TEST(AtomicFile, WithoutCommitTheEarlierFileStaysAndNoTemporaryRemains) {
    TempDir dir;
    const std::string target = dir.write("result.csv", "old\n");
    {
        AtomicFile file(target);
        writeAll(file.fd(), "half a resu");
    }
    EXPECT_EQ(readFile(target), "old\n");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"result.csv"}));
}

TEST(AtomicFile, TheNewFileGetsTheModeTheUmaskGives) {
    TempDir dir;
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        const mode_t old = ::umask(mask);
        const std::string target = dir / std::to_string(mask);
        {
            AtomicFile file(target);
            file.commit();
        }
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "umask " << mask;
    }
}

TEST(AtomicFile, ADirectoryThatIsNotThereIsAClearError) {
    TempDir dir;
    const std::string target = dir / "no/such/dir/out.csv";
    try {
        AtomicFile file(target);
        ADD_FAILURE() << "created a file in a missing directory";
    } catch (const OutputError& e) {
        EXPECT_EQ(std::string(e.what()), target + ": cannot create a temporary file beside it: No such file or directory");
    }
    EXPECT_TRUE(dir.entries().empty());
}

// A run interrupted while it writes leaves the earlier file and no temporary;
// the process ends with 128 + the signal, as a shell reports it.
TEST(AtomicFile, AnInterruptRemovesTheTemporaryAndKeepsTheEarlierFile) {
    for (const int sig : {SIGINT, SIGTERM}) {
        TempDir dir;
        const std::string target = dir.write("result.csv", "old\n");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            AtomicFile file(target);
            (void)!::write(file.fd(), "partial", 7);
            ::raise(sig);
            ::_exit(99);  // not reached: the handler exits
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_EQ(readFile(target), "old\n");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"result.csv"}));
    }
}

TEST(AtomicFile, AfterCommitTheSignalsActAsBefore) {
    TempDir dir;
    const std::string target = dir / "result.csv";
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    {
        AtomicFile file(target);
        file.commit();
    }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace halbrin::io
