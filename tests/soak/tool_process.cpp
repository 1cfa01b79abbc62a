// tool_process.cpp: fork and exec, with the child's directory, redirections and
// limit set up between the two.
#include "tool_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef HALBRIN_TOOL
#error "HALBRIN_TOOL: the built halbrin tool"
#endif

namespace halbrin_soak {

namespace {

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execTool(char* const argv[], const char* cwd, const char* errPath,
                           int64_t addressSpaceBytes) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    // The file must already exist, since there is no O_CREAT, and it is opened before chdir so
    // that a relative path still resolves from the parent's directory.
    const int err = ::open(errPath, O_WRONLY | O_TRUNC);
    // A failed setup reaches the parent only as exit status 125, and a failed exec as 126. _exit
    // skips the exit handlers and stdio buffers copied from the parent.
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd) != 0) ::_exit(125);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (addressSpaceBytes > 0) {
        // The limit survives exec; lowering the hard value too keeps an unprivileged tool from
        // raising it again.
        const rlimit limit{static_cast<rlim_t>(addressSpaceBytes), static_cast<rlim_t>(addressSpaceBytes)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
    }
    ::execv(argv[0], argv);
    ::_exit(126);
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::string& cwd,
                         int64_t addressSpaceBytes) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "halbrin-soak-stderr-XXXXXX").string();
    const int errFd = ::mkstemp(pattern.data());
    if (errFd < 0) throw std::runtime_error("mkstemp: " + std::string(std::strerror(errno)));
    ::close(errFd);
    errPath_ = pattern;

    // Built before the fork because the child may not allocate. argv points into these strings, so
    // words must not change once argv is filled.
    std::vector<std::string> words{HALBRIN_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) execTool(argv.data(), cwd.c_str(), errPath_.c_str(), addressSpaceBytes);
    // Only the parent gets here. A throwing constructor runs no destructor, so the file is removed
    // by hand.
    if (pid_ < 0) {
        ::unlink(errPath_.c_str());
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    }
}

ToolProcess::~ToolProcess() {
    // Once reaped, the pid may belong to another process and must not be signalled.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(errPath_.c_str());
}

bool ToolProcess::ended() {
    // Zeroed because WNOHANG also returns 0 while the child runs, leaving si_pid at 0.
    siginfo_t info{};
    // WNOWAIT: look, but leave the child for wait() to reap.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

ToolProcess::Finished ToolProcess::wait() {
    Finished f;
    int status = 0;
    // A second call finds no child and returns status -1 with empty text.
    if (::waitpid(pid_, &status, 0) != pid_) return f;
    reaped_ = true;
    // For example, exit 3 gives 3 and SIGKILL (9) gives 137.
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream err(errPath_);
    std::ostringstream text;
    text << err.rdbuf();
    f.standardError = text.str();
    return f;
}

ToolProcess::Finished runTool(const std::vector<std::string>& args, const std::string& cwd,
                              int64_t addressSpaceBytes) {
    ToolProcess p(args, cwd, addressSpaceBytes);
    return p.wait();
}

}  // namespace halbrin_soak
