/*
 * Runs the chunks of a search in parallel worker processes and returns their outcomes in chunk
 * order, ending at the first error as a sequential run would. findWorker locates the program, and
 * two SharedMemory blocks carry the inputs and the outputs. run starts the processes, sends each
 * the setup with both descriptors, and then keeps each on one chunk at a time. Answers go straight
 * into the shared outputs; only outcomes come back over the sockets. A failure to start or reach a
 * worker, or an interrupt, stops the scheduling and becomes the last outcome.
 */
#include "workers.h"

#include <korvex/embed.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halbrin::workers {
namespace {

namespace fs = std::filesystem;

// How often a wait for the workers looks for an interrupt, in ms.
constexpr int kInterruptPollMs = 50;

// Here -1 means not started or already reaped for pid, and closed for socket. The clean-up
// functions reset both, so that endAll can pass over a worker that deathOf has dealt with.
struct Worker {
    pid_t pid = -1;
    int socket = -1;          // our end
    int64_t chunk = -1;       // the chunk it is working on, -1 when idle
};

// Turns a waitpid status into the end of a sentence that deathOf begins: a worker that leaves
// through _Exit(3) yields "exited with status 3".
std::string describeStatus(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = ::strsignal(sig);
        return "was ended by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : std::string());
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "stopped";
}

// A descriptor at 3 or above, so that it can be moved onto 0 in the child
// (dup2 of a descriptor onto itself would keep its close-on-exec flag).
int aboveStandard(int fd) {
    if (fd > 2) return fd;
    // Reached when a standard descriptor was closed in this process, so that the socket pair took
    // its number. The copy keeps close-on-exec; on failure the result is -1 and the original is
    // closed all the same.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Starts one worker; its standard input is the other end of `socket`.
std::optional<std::string> spawn(const std::string& program, Worker& w) {
    int pair[2];
    // Close-on-exec keeps our end out of workers started later. A copy held there would keep this
    // worker's stream open after we close ours, and it would never see the end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return std::string("cannot make a socket for a worker: ") + std::strerror(errno);
    w.socket = pair[0];
    const int theirs = aboveStandard(pair[1]);
    if (theirs < 0) return std::string("cannot make a socket for a worker: ") + std::strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child. The dup2 has to come before the closing of
    // everything from 3 up, which takes the original of the socket with it.
    posix_spawn_file_actions_adddup2(&actions, theirs, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // A child inherits the caller's signal mask, so it is emptied here; signals blocked in the
    // calling thread would otherwise stay blocked in the worker.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // The worker compares this number with its own parent's and exits if they differ, which covers
    // a search process that ended during the start.
    const std::string parent = std::to_string(::getpid());
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(parent.c_str()), nullptr};
    const int err = ::posix_spawn(&w.pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    // Our copy of the worker's end is closed by now. While it stayed open, the death of the worker
    // would not end the stream, and a read in run would wait forever. posix_spawn returns its
    // error instead of setting errno.
    if (err != 0) {
        w.pid = -1;
        return "cannot start the worker " + program + ": " + std::strerror(err);
    }
    return std::nullopt;
}

// Needs setup.modulePathLength to equal the size of modulePath: the path goes out without a
// terminator, and the worker reads exactly that many bytes.
bool sendSetup(const Worker& w, const Setup& setup, const std::string& modulePath, int inputs, int outputs) {
    alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    iovec part{const_cast<Setup*>(&setup), sizeof setup};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {inputs, outputs};
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    ssize_t n;
    do n = ::sendmsg(w.socket, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    const auto sent = static_cast<size_t>(n);
    // The descriptors went with the first bytes, so the rest of a record sent short follows as
    // plain data and they are not passed twice.
    return (sent == sizeof setup ||
            sendAll(w.socket, reinterpret_cast<const char*>(&setup) + sent, sizeof setup - sent)) &&
           sendAll(w.socket, modulePath.data(), modulePath.size());
}

// Ends every worker: a busy one is killed, an idle one sees its stream end;
// then each is waited for.
void endAll(std::vector<Worker>& workers) {
    // All are told to end before any is waited for, so they wind down side by side. The tests on
    // pid matter: kill with -1 would signal every process it may, and waitpid with -1 would reap
    // any child.
    for (Worker& w : workers) {
        if (w.pid > 0 && w.chunk >= 0) ::kill(w.pid, SIGKILL);
        if (w.socket >= 0) ::close(w.socket);
        w.socket = -1;
    }
    for (Worker& w : workers) {
        if (w.pid <= 0) continue;
        int status = 0;
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        w.pid = -1;
    }
}

// The status of a worker whose stream ended: it has exited, or is about to.
std::string deathOf(Worker& w) {
    ::close(w.socket);
    // The socket is closed before the wait, so that a worker still reading requests sees its
    // stream end and exits instead of leaving both sides waiting.
    w.socket = -1;
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(w.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    const pid_t pid = w.pid;
    w.pid = -1;
    // waitpid fails when the child was already reaped elsewhere, and then there is no status to
    // describe.
    if (got != pid) return "the worker process " + std::to_string(pid) + " is gone";
    return "the worker process " + std::to_string(pid) + " " + describeStatus(status);
}

}  // namespace

// Zero bytes give a valid descriptor but no mapping, so data_ stays as it was. The descriptor is
// close-on-exec because workers receive it by message, not by inheritance.
SharedMemory::SharedMemory(int64_t bytes) : bytes_(bytes) {
    fd_ = ::memfd_create("halbrin-search", MFD_CLOEXEC);
    if (fd_ < 0) throw std::bad_alloc();
    if (bytes_ > 0) {
        void* p = MAP_FAILED;
        if (::ftruncate(fd_, bytes_) == 0)
            p = ::mmap(nullptr, static_cast<size_t>(bytes_), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        // The destructor does not run for a constructor that throws, so the descriptor is closed
        // here.
        if (p == MAP_FAILED) {
            ::close(fd_);
            throw std::bad_alloc();
        }
        data_ = static_cast<double*>(p);
    }
}

SharedMemory::~SharedMemory() {
    if (data_) ::munmap(data_, static_cast<size_t>(bytes_));
    if (fd_ >= 0) ::close(fd_);
}

// Tries the directory of the module with links resolved, then the directory as the path was given,
// then the given path itself. For a module /a/m linked to /b/m that means /b before /a. Returns an
// empty string when none is executable; looked then lists every place tried, for a message.
std::string findWorker(const std::string& modulePath, const std::string& given, std::string& looked) {
    std::vector<fs::path> places;
    std::error_code ec;
    const fs::path real = fs::canonical(modulePath, ec);
    if (!ec) places.push_back(real.parent_path() / kWorkerName);
    const fs::path asGiven = fs::absolute(modulePath, ec).parent_path() / kWorkerName;
    if (!ec && (places.empty() || places.front() != asGiven)) places.push_back(asGiven);
    if (!given.empty()) places.emplace_back(given);
    looked.clear();
    for (const fs::path& p : places) {
        if (::access(p.c_str(), X_OK) == 0) return p.string();
        looked += (looked.empty() ? "" : ", ") + p.string();
    }
    return {};
}

std::vector<chunks::Outcome> run(const std::string& workerPath, const std::string& modulePath, const Setup& setup,
                                 const SharedMemory& inputs, const SharedMemory& outputs,
                                 const std::vector<chunks::Chunk>& list, int32_t jobs,
                                 const std::function<void(int64_t, int64_t)>& progress) {
    const auto total = static_cast<int64_t>(list.size());
    std::vector<std::optional<chunks::Outcome>> outcomes(list.size());
    // There are never more workers than chunks: 8 jobs for 3 chunks start 3. The vector keeps its
    // size from here on, so the pointers in busy stay valid.
    std::vector<Worker> workers(static_cast<size_t>(std::clamp<int64_t>(jobs, 1, total)));
    std::optional<std::string> fatal;
    int64_t next = 0, firstFailed = total, done = 0;

    // Hands out chunks in ascending order, so every chunk before a failed one is already out or
    // answered. True also covers having nothing left to give, which leaves the worker idle; false
    // means that the send failed.
    auto give = [&](Worker& w) {
        if (next >= firstFailed || next >= total) return true;
        const Request r{next, list[static_cast<size_t>(next)].first, list[static_cast<size_t>(next)].count};
        if (!sendAll(w.socket, &r, sizeof r)) return false;
        w.chunk = next++;
        return true;
    };

    // Every worker is started before any is sent work.
    for (Worker& w : workers) {
        if (auto problem = spawn(workerPath, w)) {
            fatal = std::move(problem);
            break;
        }
        if (!sendSetup(w, setup, modulePath, inputs.fd(), outputs.fd())) {
            fatal = deathOf(w) + " as it was being set up";
            break;
        }
    }
    for (Worker& w : workers) {
        if (fatal) break;
        if (!give(w)) fatal = deathOf(w) + " before it was given a chunk";
    }

    // Done once every chunk up to the first failure has its outcome.
    auto finished = [&] {
        // Without a failure firstFailed is total and every outcome is needed. If chunk 2 of 10
        // failed, only 0 to 2 are, and a later chunk still running is abandoned.
        for (int64_t k = 0; k < std::min(firstFailed + 1, total); ++k)
            if (!outcomes[static_cast<size_t>(k)]) return false;
        return true;
    };
    std::vector<pollfd> polled;
    std::vector<Worker*> busy;
    while (!fatal && !finished()) {
        polled.clear();
        busy.clear();
        for (Worker& w : workers) {
            if (w.chunk < 0) continue;
            polled.push_back({w.socket, POLLIN, 0});
            busy.push_back(&w);
        }
        if (busy.empty()) {  // cannot happen: a chunk before the failure is always out
            fatal = "the workers stopped with chunks left";
            break;
        }
        // The timeout bounds how long an interrupt goes unseen while all the workers compute.
        // After a timeout or EINTR the loop below finds each revents still 0 and does nothing.
        const int ready = ::poll(polled.data(), polled.size(), kInterruptPollMs);
        if (korvex::takeInterrupt()) {
            fatal = "zelCallKORVEX: the call was interrupted";
            break;
        }
        if (ready < 0 && errno != EINTR) {
            fatal = std::string("cannot wait for the workers: ") + std::strerror(errno);
            break;
        }
        for (size_t i = 0; i < polled.size() && !fatal; ++i) {
            if (polled[i].revents == 0) continue;
            Worker& w = *busy[i];
            const int64_t chunk = w.chunk;
            const std::string which = " while it searched chunk " + std::to_string(chunk + 1) + " of " +
                                      std::to_string(total);
            Reply reply;
            chunks::Outcome outcome;
            // poll also reports a stream that has closed; the read then fails and leads to
            // deathOf. Once a reply has begun, these reads block until it is whole.
            if (!receiveAll(w.socket, &reply, sizeof reply) || reply.chunk != chunk ||
                !receiveOutcome(w.socket, reply, outcome)) {
                w.chunk = -1;
                fatal = deathOf(w) + which;
                break;
            }
            w.chunk = -1;
            // Replies arrive in any order, so an earlier chunk can fail after a later one:
            // failures of 5 and then 3 leave 3.
            if (outcome.error) firstFailed = std::min(firstFailed, chunk);
            outcomes[static_cast<size_t>(chunk)] = std::move(outcome);
            ++done;
            if (progress) progress(done, total);
            if (!give(w)) fatal = deathOf(w) + " before it was given a chunk";
        }
    }
    // With every worker reaped, none can still be writing to the shared outputs when the caller
    // reads them.
    endAll(workers);

    std::vector<chunks::Outcome> out;
    // Keeps the unbroken run of outcomes from the start. If 0, 1 and 3 arrived and the worker on 2
    // died, the result is 0, 1 and the fatal text; if chunk 1 itself reported an error, the list
    // ends there and the fatal text is dropped.
    for (int64_t k = 0; k < total; ++k) {
        auto& o = outcomes[static_cast<size_t>(k)];
        if (!o) break;
        const bool failed = o->error.has_value();
        out.push_back(std::move(*o));
        if (failed) return out;
    }
    if (fatal) {
        chunks::Outcome last;
        last.error = std::move(fatal);
        out.push_back(std::move(last));
    }
    return out;
}

}  // namespace halbrin::workers
