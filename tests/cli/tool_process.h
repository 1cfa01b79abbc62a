// tool_process.h: the built `halbrin` tool run as a child process, the one way
// the tests start it.
//
//   ToolRun r = runTool({"locate", "p.csv", "s.csv", "q.csv"}, ToolOptions().in(dir));
//   // r.status: exit status, or 128 + the signal that ended it; r.out, r.err
//
//   ToolProcess p({"locate", "-o", "out.csv", ...}, ToolOptions().in(dir).traced());
//   if (p.runUntilWriteIn(dir)) p.signal(SIGINT);   // stopped at a known point
//   ToolRun r = p.wait();
//
//   p.openFilesIn(dir)   // the files the tool holds open there, temporaries without a name too
//
// Standard output and error go to files that wait() reads back; the child
// writes no core file, whatever signal ends it. With an
// address-space limit the child cannot even reserve more memory than that: a
// request beyond it fails there instead of being granted by overcommit and
// never touched. A traced child is started under ptrace and held before its
// first instruction, so that a test can let it run up to an event (a write into
// a directory, the start of a read from one) and act there, however fast or
// slow the machine.
#ifndef HALBRIN_TESTS_CLI_TOOL_PROCESS_H
#define HALBRIN_TESTS_CLI_TOOL_PROCESS_H

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace halbrin::test {

// How the child starts, built up in a chain:
//   ToolOptions().in(dir).stdinFrom(fd).traced()
struct ToolOptions {
    std::string cwd;                // the child's directory; empty: this process's
    std::string stdinText;          // what standard input holds ...
    int stdinFd = -1;               // ... unless this descriptor is given (the caller keeps it)
    int64_t addressSpaceBytes = 0;  // the child's RLIMIT_AS; 0: no limit
    bool underPtrace = false;       // started under ptrace, held until runUntilWriteIn or runUntilReadIn
    int descriptor3 = -1;           // becomes the child's descriptor 3 (the caller keeps it)
    uid_t uid = 0;                  // with gid: the user the child runs as, when not 0
    gid_t gid = 0;
    int64_t processLimit = 0;  // the child's RLIMIT_NPROC (threads count); 0: as it is
    std::vector<int> closed;   // standard descriptors (0, 1, 2) the child starts without

    ToolOptions& in(std::string dir) { return cwd = std::move(dir), *this; }
    ToolOptions& stdinHolding(std::string text) { return stdinText = std::move(text), *this; }
    ToolOptions& stdinFrom(int fd) { return stdinFd = fd, *this; }
    ToolOptions& addressSpace(int64_t bytes) { return addressSpaceBytes = bytes, *this; }
    ToolOptions& traced() { return underPtrace = true, *this; }
    ToolOptions& withDescriptor3(int fd) { return descriptor3 = fd, *this; }
    ToolOptions& asUser(uid_t u, gid_t g) { return uid = u, gid = g, *this; }
    ToolOptions& processes(int64_t n) { return processLimit = n, *this; }
    ToolOptions& closing(std::vector<int> fds) { return closed = std::move(fds), *this; }
};

struct ToolRun {
    int status = -1;  // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    int signal = 0;     // the signal that ended it, 0 if it exited
    long maxRssKb = 0;  // the child's peak resident set (KiB), when it was reaped by wait()
};

class ToolProcess {
public:
    // Starts the tool; throws std::runtime_error if it cannot.
    explicit ToolProcess(const std::vector<std::string>& args, const ToolOptions& options = {});
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    // Kills and reaps a child that was not waited for.
    ~ToolProcess();

    pid_t pid() const noexcept { return pid_; }
    // Traced child only: lets it run until a write(2) into a file of directory
    // dir has returned with bytes written, and holds it there (true); false if
    // the child ended first.
    bool runUntilWriteIn(const std::filesystem::path& dir);
    // Traced child only: lets it run until it starts a read(2) from a file of
    // directory dir (a FIFO there that holds its input), and holds it there,
    // before the read (true); false if the child ended first.
    bool runUntilReadIn(const std::filesystem::path& dir);
    // The sizes of the regular files of directory dir that the tool holds
    // open, in the order of its descriptors: the outputs it is writing there,
    // a temporary that has no name included.
    std::vector<int64_t> openFilesIn(const std::filesystem::path& dir) const;
    // Sends sig; a held traced child is then let go, untraced, and the signal
    // reaches it as soon as it runs.
    void signal(int sig);
    // Waits for the end (letting a held child go first).
    ToolRun wait();

private:
    bool runUntil(uint64_t call, bool atEntry, const std::filesystem::path& dir);
    void release();

    TempDir io_;  // stdin, stdout and stderr of the child
    pid_t pid_ = -1;
    bool held_ = false;          // traced and stopped
    std::optional<int> status_;  // waitpid's status once reaped
};

// Runs the tool to its end.
ToolRun runTool(const std::vector<std::string>& args, const ToolOptions& options = {});

}  // namespace halbrin::test

#endif
