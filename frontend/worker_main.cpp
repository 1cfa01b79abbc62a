// worker_main.cpp: halbrin-worker, the worker process of a parallel search
// (workers.h). It is started by the search process, never by hand:
//
//   halbrin-worker PARENT_PID      standard input: a socket (worker_protocol.h)
//
// It loads the module the search process uses, maps the inputs and the
// outputs the search process shares with it, and makes one module call for
// each chunk it is sent, writing the answers in place and replying with the
// outcome. It ends when the stream ends, and with the search process: the
// kernel kills it when its parent goes (PR_SET_PDEATHSIG), and Ctrl-C at a
// terminal, which reaches the whole process group, is left to the search
// process, which ends its workers itself.
#include "chunk_call.h"
#include "worker_protocol.h"

#include <korvex/embed.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace halbrin;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "halbrin-worker: %s\n", what);
    std::_Exit(3);
}

// The Setup record and the two descriptors sent with it.
bool receiveSetup(workers::Setup& setup, int& inputs, int& outputs) {
    alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    iovec part{&setup, sizeof setup};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do n = ::recvmsg(STDIN_FILENO, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    const cmsghdr* c = CMSG_FIRSTHDR(&message);
    if (!c || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(2 * sizeof(int))) return false;
    int fds[2];
    std::memcpy(fds, CMSG_DATA(c), sizeof fds);
    inputs = fds[0];
    outputs = fds[1];
    const auto got = static_cast<size_t>(n);
    return got == sizeof setup ||
           workers::receiveAll(STDIN_FILENO, reinterpret_cast<char*>(&setup) + got, sizeof setup - got);
}

void* mapped(int fd, int64_t bytes, int protection) {
    if (bytes == 0) return nullptr;
    void* p = ::mmap(nullptr, static_cast<size_t>(bytes), protection, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) die("cannot map the memory shared with the search process");
    return p;
}

int run(pid_t parent) {
    workers::Setup setup;
    int inputFd = -1, outputFd = -1;
    if (!receiveSetup(setup, inputFd, outputFd) || setup.magic != workers::kMagic)
        die("no setup from the search process on standard input");
    std::string modulePath(static_cast<size_t>(setup.modulePathLength), '\0');
    if (!workers::receiveAll(STDIN_FILENO, modulePath.data(), modulePath.size())) die("the setup was cut short");
    const auto* in = static_cast<const double*>(mapped(inputFd, setup.inputBytes, PROT_READ));
    auto* out = static_cast<double*>(mapped(outputFd, setup.outputBytes, PROT_READ | PROT_WRITE));
    ::close(inputFd);
    ::close(outputFd);

    const size_t pointValues = static_cast<size_t>(setup.dim) * static_cast<size_t>(setup.points);
    const size_t tableValues = static_cast<size_t>(setup.simplexRows) * static_cast<size_t>(setup.simplexCols);
    const MeshMatrices mesh{{setup.dim, setup.points, in},
                            {setup.simplexRows, setup.simplexCols, in ? in + pointValues : nullptr}};
    const double* queries = in ? in + pointValues + tableValues : nullptr;
    SearchOptions options;
    options.mode = static_cast<SearchMode>(setup.mode);
    options.second = setup.second != 0;
    double* index = out;
    double* second = out ? out + setup.queries : nullptr;

    korvex::setMemoryLimit(setup.memoryLimit);
    korvex::setDebugMemory(setup.debugMemory != 0);
    std::optional<korvex::Module> module;
    std::string loadError;
    try {
        module = korvex::Module::load(modulePath);
    } catch (const korvex::LoadError& e) {
        loadError = std::string("halbrin-worker: ") + e.what();
    }

    workers::Request request;
    while (workers::receiveAll(STDIN_FILENO, &request, sizeof request)) {
        if (request.first < 0 || request.count < 0 || request.first + request.count > setup.queries)
            die("a chunk outside the queries");
        chunks::Outcome outcome;
        if (!module) {
            outcome.error = loadError;
        } else {
            try {
                const korvex::MatrixView chunk{setup.dim, static_cast<int32_t>(request.count),
                                               queries ? queries + request.first * setup.dim : nullptr};
                outcome = chunks::callChunk(*module, mesh, chunk, options, setup.width, index + request.first,
                                            second ? second + request.first * setup.width : nullptr);
            } catch (const std::bad_alloc&) {
                outcome.error = "halbrin-worker: out of memory";
            }
        }
        if (!workers::sendOutcome(STDIN_FILENO, request.chunk, outcome)) break;
    }
    (void)parent;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("halbrin-worker: started by halbrin's search, not by hand\n", stderr);
        return 2;
    }
    const pid_t parent = static_cast<pid_t>(std::atoll(argv[1]));
    // Ends with the search process, even if it went before this line.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return 3;
    std::signal(SIGINT, SIG_IGN);
    return run(parent);
}
