// tool_process.cpp: fork and exec, with the child's directory, redirections,
// limit and tracing set up between the two; a ptrace loop for the traced child.
#include "tool_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#ifndef HALBRIN_TOOL
#error "HALBRIN_TOOL: the built halbrin tool"
#endif

namespace halbrin::test {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

int exitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execTool(char* const argv[], const char* cwd, int in, const char* outPath, const char* errPath,
                           const ToolOptions& options) {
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
    if (options.uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(options.gid) != 0 || ::setuid(options.uid) != 0))
        ::_exit(125);
    if (options.processLimit > 0) {
        const rlimit limit{static_cast<rlim_t>(options.processLimit), static_cast<rlim_t>(options.processLimit)};
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(125);
    }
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
    if (::ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0)
        fail("ptrace(PTRACE_SETOPTIONS)");
}

ToolProcess::~ToolProcess() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

bool ToolProcess::runUntilWriteIn(const std::filesystem::path& dir) { return runUntil(SYS_write, false, dir); }

bool ToolProcess::runUntilReadIn(const std::filesystem::path& dir) { return runUntil(SYS_read, true, dir); }

// Runs the child to the entry of system call `call` on a descriptor of a file
// in dir (atEntry), or to its return with bytes done, and holds it there.
bool ToolProcess::runUntil(uint64_t call, bool atEntry, const std::filesystem::path& dir) {
    if (!held_) throw std::logic_error("runUntilWriteIn, runUntilReadIn: the tool is not held under ptrace");
    const std::filesystem::path where = std::filesystem::weakly_canonical(dir);
    uint64_t current = ~uint64_t{0}, fd = 0;  // the system call in progress
    int pass = 0;                             // a signal to hand on to the child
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
            current = info.entry.nr;
            fd = info.entry.args[0];
            if (atEntry && current == call && fileOf(pid_, fd).parent_path() == where) return true;
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && !atEntry && current == call && !info.exit.is_error &&
                   info.exit.rval > 0 && fileOf(pid_, fd).parent_path() == where) {
            return true;
        }
    }
}

std::vector<int64_t> ToolProcess::openFilesIn(const std::filesystem::path& dir) const {
    const std::filesystem::path where = std::filesystem::weakly_canonical(dir);
    const std::filesystem::path fds = std::filesystem::path("/proc") / std::to_string(pid_) / "fd";
    std::vector<std::pair<uint64_t, int64_t>> open;  // descriptor, size
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        const uint64_t fd = std::stoull(entry.path().filename().string());
        struct stat st {};
        if (fileOf(pid_, fd).parent_path() != where || ::stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        open.emplace_back(fd, static_cast<int64_t>(st.st_size));
    }
    std::sort(open.begin(), open.end());
    std::vector<int64_t> sizes;
    for (const auto& [fd, size] : open) sizes.push_back(size);
    return sizes;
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
    struct rusage usage {};
    if (!status_) {
        int status = 0;
        if (::wait4(pid_, &status, 0, &usage) != pid_) fail("wait4");
        status_ = status;
    }
    return {exitStatusOf(*status_), readFile(io_ / "stdout"), readFile(io_ / "stderr"),
            WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0, usage.ru_maxrss};
}

ToolRun runTool(const std::vector<std::string>& args, const ToolOptions& options) {
    return ToolProcess(args, options).wait();
}

}  // namespace halbrin::test
