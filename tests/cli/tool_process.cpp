// tool_process.cpp: fork and exec, with the child's directory, redirections,
// limit and tracing set up between the two; a ptrace loop for the traced child.
#include "tool_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef HALBRIN_TOOL
#error "HALBRIN_TOOL: the built halbrin tool"
#endif

namespace halbrin::test {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

int exitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execTool(char* const argv[], const char* cwd, int in, const char* outPath,
                           const char* errPath, const ToolOptions& options) {
    const int out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || (cwd[0] != '\0' && ::chdir(cwd) != 0)) ::_exit(125);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (options.descriptor3 >= 0 && ::dup2(options.descriptor3, 3) != 3) ::_exit(125);
    for (const int fd : options.closed) ::close(fd);
    const rlimit noCore{0, 0};
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0) ::_exit(125);
    if (options.uid != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(options.gid) != 0 || ::setuid(options.uid) != 0))
        ::_exit(125);
    if (options.addressSpaceBytes > 0) {
        const rlimit limit{static_cast<rlim_t>(options.addressSpaceBytes),
                           static_cast<rlim_t>(options.addressSpaceBytes)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
    }
    // The child stops at its exec, before the tool's first instruction.
    if (options.underPtrace && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
    ::execv(argv[0], argv);
    ::_exit(126);
}

// The file that descriptor fd of process pid names, or "" if none.
std::filesystem::path fileOf(pid_t pid, uint64_t fd) {
    std::error_code ec;
    const auto link = std::filesystem::path("/proc") / std::to_string(pid) / "fd" / std::to_string(fd);
    const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
    return ec ? std::filesystem::path() : target;
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& args, const ToolOptions& options) {
    std::vector<std::string> words{HALBRIN_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string inPath = io_.write("stdin", options.stdinText);
    const std::string outPath = io_ / "stdout", errPath = io_ / "stderr";
    const int in = options.stdinFd >= 0 ? options.stdinFd : ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail("open " + inPath);

    pid_ = ::fork();
    if (pid_ == 0) execTool(argv.data(), options.cwd.c_str(), in, outPath.c_str(), errPath.c_str(), options);
    if (in != options.stdinFd) ::close(in);
    if (pid_ < 0) fail("fork");
    if (!options.underPtrace) return;

    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) fail("waitpid");
    if (!WIFSTOPPED(status)) {
        status_ = status;
        return;
    }
    held_ = true;
    // Syscall stops are told from signals by bit 0x80; a later exec is an
    // event, not a SIGTRAP to pass on; the child dies with this process.
    if (::ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0)
        fail("ptrace(PTRACE_SETOPTIONS)");
}

ToolProcess::~ToolProcess() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

bool ToolProcess::runUntilWriteIn(const std::filesystem::path& dir) {
    if (!held_) throw std::logic_error("runUntilWriteIn: the tool is not held under ptrace");
    const std::filesystem::path where = std::filesystem::weakly_canonical(dir);
    uint64_t call = ~uint64_t{0}, fd = 0;  // the system call in progress
    int pass = 0;                            // a signal to hand on to the child
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, pass) != 0) fail("ptrace(PTRACE_SYSCALL)");
        pass = 0;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) fail("waitpid");
        if (!WIFSTOPPED(status)) {
            held_ = false;
            status_ = status;
            return false;
        }
        const int sig = WSTOPSIG(status);
        if (sig != (SIGTRAP | 0x80)) {
            if (sig != SIGTRAP || (status >> 16) == 0) pass = sig;  // a real signal, not an event
            continue;
        }
        __ptrace_syscall_info info;
        std::memset(&info, 0, sizeof info);
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) fail("ptrace(PTRACE_GET_SYSCALL_INFO)");
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            call = info.entry.nr;
            fd = info.entry.args[0];
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && call == SYS_write && !info.exit.is_error &&
                   info.exit.rval > 0 && fileOf(pid_, fd).parent_path() == where) {
            return true;
        }
    }
}

void ToolProcess::release() {
    if (!held_) return;
    held_ = false;
    if (::ptrace(PTRACE_DETACH, pid_, nullptr, 0) != 0) fail("ptrace(PTRACE_DETACH)");
}

void ToolProcess::signal(int sig) {
    // Sent while the child is held, the signal is pending when it resumes.
    if (::kill(pid_, sig) != 0) fail("kill");
    release();
}

ToolRun ToolProcess::wait() {
    release();
    if (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) fail("waitpid");
        status_ = status;
    }
    return {exitStatusOf(*status_), readFile(io_ / "stdout"), readFile(io_ / "stderr"),
            WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0};
}

ToolRun runTool(const std::vector<std::string>& args, const ToolOptions& options) {
    return ToolProcess(args, options).wait();
}

bool waitForEntries(const TempDir& dir, size_t count) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0) fail("inotify_init1");
    // Watched before the first look, so that no entry made in between is missed.
    if (::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(watch);
        fail("inotify_add_watch " + dir.path().string());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    bool found = dir.entries().size() >= count;
    while (!found) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            (void)!::read(watch, events, sizeof events);
        }
        found = dir.entries().size() >= count;
    }
    ::close(watch);
    return found;
}

}  // namespace halbrin::test
