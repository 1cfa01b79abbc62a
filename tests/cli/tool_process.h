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
// Standard output and error go to files that wait() reads back; the child
// writes no core file, whatever signal ends it. With an
// address-space limit the child cannot even reserve more memory than that: a
// request beyond it fails there instead of being granted by overcommit and
// never touched. A traced child is started under ptrace and held before its
// first instruction, so that a test can let it run up to an event (a write into
// a directory) and act there, however fast or slow the machine.
#ifndef HALBRIN_TESTS_CLI_TOOL_PROCESS_H
#define HALBRIN_TESTS_CLI_TOOL_PROCESS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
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
    bool underPtrace = false;       // started under ptrace, held until runUntilWriteIn
    int descriptor3 = -1;           // becomes the child's descriptor 3 (the caller keeps it)
    uid_t uid = 0;                  // with gid: the user the child runs as, when not 0
    gid_t gid = 0;
    std::vector<int> closed;        // standard descriptors (0, 1, 2) the child starts without

    ToolOptions& in(std::string dir) { return cwd = std::move(dir), *this; }
    ToolOptions& stdinHolding(std::string text) { return stdinText = std::move(text), *this; }
    ToolOptions& stdinFrom(int fd) { return stdinFd = fd, *this; }
    ToolOptions& addressSpace(int64_t bytes) { return addressSpaceBytes = bytes, *this; }
    ToolOptions& traced() { return underPtrace = true, *this; }
    ToolOptions& withDescriptor3(int fd) { return descriptor3 = fd, *this; }
    ToolOptions& asUser(uid_t u, gid_t g) { return uid = u, gid = g, *this; }
    ToolOptions& closing(std::vector<int> fds) { return closed = std::move(fds), *this; }
};

struct ToolRun {
    int status = -1;  // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    int signal = 0;   // the signal that ended it, 0 if it exited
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
    // Sends sig; a held traced child is then let go, untraced, and the signal
    // reaches it as soon as it runs.
    void signal(int sig);
    // Waits for the end (letting a held child go first).
    ToolRun wait();

private:
    void release();

    TempDir io_;                 // stdin, stdout and stderr of the child
    pid_t pid_ = -1;
    bool held_ = false;          // traced and stopped
    std::optional<int> status_;  // waitpid's status once reaped
};

// Runs the tool to its end.
ToolRun runTool(const std::vector<std::string>& args, const ToolOptions& options = {});

// Waits until directory dir holds at least count entries (woken by the
// directory's changes, not polling); false only if that takes longer than a
// hang would, ten minutes.
bool waitForEntries(const TempDir& dir, size_t count);

}  // namespace halbrin::test

#endif
