// running_call_test.cpp: what may happen to a call while it runs: an interrupt
// request, which the call honours at its next call-back, and a fork by another
// thread, whose child must find the host free. The spin fixture keeps a call
// running until the test lets it stop, and tells the test when it is under way.
#include "test_support.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using runtime_test::call;
using runtime_test::HostBalance;
using runtime_test::scalar;

// Long enough that only a hang reaches it, however slow or loaded the machine.
constexpr int kHangSeconds = 120;

const char* const kInterrupted = "zelCallKORVEX: the call was interrupted";

const korvex::Module& spin() {
    static const korvex::Module* module = new korvex::Module(korvex::Module::load(FIXTURE_SPIN));
    return *module;
}

// A pipe, both ends closed at the end of the scope.
class Pipe {
public:
    Pipe() {
        if (pipe(fds_) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    }
    ~Pipe() {
        closeWriteEnd();
        if (fds_[0] >= 0) close(fds_[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void put() const {
        const char byte = 'x';
        if (write(fds_[1], &byte, 1) != 1) ADD_FAILURE() << "write: " << std::strerror(errno);
    }
    void closeWriteEnd() {
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

// A spin call that stops after its first call-back.
korvex::CallResult spinOnce() {
    Pipe stop;
    stop.put();
    return call(spin(), {scalar(-1), scalar(stop.readEnd())});
}

// A spin call on a thread of its own, inside an InterruptScope or not. The
// constructor returns once the call has made its first call-back (started)
// or has ended without one.
class RunningSpin {
public:
    explicit RunningSpin(bool interruptible) {
        spin();  // loaded here, not on the thread
        thread_ = std::thread([this, interruptible] {
            std::optional<korvex::InterruptScope> scope;
            if (interruptible) scope.emplace();
            korvex::CallResult r = call(spin(), {scalar(started_.writeEnd()), scalar(stop_.readEnd())});
            started_.closeWriteEnd();  // a call that never started ends the wait
            const std::lock_guard<std::mutex> lock(mutex_);
            result_ = std::move(r);
            done_.notify_all();
        });
        char byte = 0;
        started = read(started_.readEnd(), &byte, 1) == 1;
    }
    ~RunningSpin() {
        if (thread_.joinable()) {
            stop();
            thread_.join();
        }
    }
    RunningSpin(const RunningSpin&) = delete;
    RunningSpin& operator=(const RunningSpin&) = delete;

    pthread_t handle() { return thread_.native_handle(); }
    void stop() { stop_.put(); }

    // The call's result. A call still running after kHangSeconds is stopped,
    // and so ends normally: the test's own checks then fail.
    korvex::CallResult finish() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const bool ended =
                done_.wait_for(lock, std::chrono::seconds(kHangSeconds), [this] { return result_.has_value(); });
            if (!ended) stop();
        }
        thread_.join();
        return std::move(*result_);
    }

    bool started = false;

private:
    Pipe started_;
    Pipe stop_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<korvex::CallResult> result_;
    std::thread thread_;
};

extern "C" void requestFromHandler(int) { korvex::requestInterrupt(); }

// Installs requestFromHandler for SIGUSR1 for a scope.
class SignalRequests {
public:
    SignalRequests() {
        struct sigaction action = {};
        action.sa_handler = requestFromHandler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous_);
    }
    ~SignalRequests() { sigaction(SIGUSR1, &previous_, nullptr); }
    SignalRequests(const SignalRequests&) = delete;
    SignalRequests& operator=(const SignalRequests&) = delete;

private:
    struct sigaction previous_ = {};
};

TEST(RunningCall, AnInterruptEndsTheCallAtItsNextCallBackAndReclaimsEverything) {
    const SignalRequests signals;
    struct Case {
        const char* how;
        void (*request)(RunningSpin& running);
    };
    const Case cases[] = {
        {"from another thread", [](RunningSpin&) { korvex::requestInterrupt(); }},
        {"from a signal handler on the calling thread",
         [](RunningSpin& running) { pthread_kill(running.handle(), SIGUSR1); }},
    };
    for (const Case& c : cases) {
        const HostBalance balance;
        RunningSpin running(true);
        ASSERT_TRUE(running.started) << c.how;
        c.request(running);
        const korvex::CallResult r = running.finish();
        ASSERT_FALSE(r.ok()) << c.how << ": the call ran on until it was told to stop";
        EXPECT_EQ(*r.error, kInterrupted) << c.how;
        EXPECT_TRUE(r.outputs.empty()) << c.how;
        // The output and the block at least; the arguments of a call-back too
        // when the interrupt came between creating and destroying them.
        EXPECT_GE(r.accounting.reclaimedArrays, 1) << c.how;
        EXPECT_EQ(r.accounting.reclaimedBlocks, 1) << c.how;
    }
}

TEST(RunningCall, ARequestIsHonouredOnceByTheNextInterruptibleCall) {
    const HostBalance balance;
    const korvex::InterruptScope scope;
    korvex::requestInterrupt();  // before the call opens: it waits for it
    const korvex::CallResult first = spinOnce();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(*first.error, kInterrupted);
    EXPECT_TRUE(spinOnce().ok()) << "the request was not used up";
    // callBuiltin is a call like any other.
    korvex::requestInterrupt();
    const korvex::CallResult builtin = runtime_test::builtin("mldivide", {scalar(2), scalar(1)});
    ASSERT_FALSE(builtin.ok());
    EXPECT_EQ(*builtin.error, kInterrupted);
}

TEST(RunningCall, CallsOutsideEveryScopeIgnoreARequest) {
    const HostBalance balance;
    {
        const korvex::InterruptScope scope;  // this thread's: not the spin thread's
        korvex::requestInterrupt();
        RunningSpin running(false);
        // The call made a call-back with the request pending.
        ASSERT_TRUE(running.started);
        running.stop();
        const korvex::CallResult r = running.finish();
        ASSERT_TRUE(r.ok()) << *r.error;
        EXPECT_GE(r.outputs[0]->data()[0], 1.0);
        // Still pending: this thread's next call takes it.
        const korvex::CallResult mine = spinOnce();
        ASSERT_FALSE(mine.ok());
        EXPECT_EQ(*mine.error, kInterrupted);
    }
    korvex::requestInterrupt();
    EXPECT_TRUE(spinOnce().ok()) << "a call outside every scope honoured a request";
}

TEST(RunningCall, AScopeDropsARequestMadeBeforeItBegan) {
    korvex::requestInterrupt();
    const korvex::InterruptScope scope;
    EXPECT_TRUE(spinOnce().ok());
}

// The child's work after a fork: two calls and the host's counts, each of
// which takes the host lock. Its verdict, '0' when all went well, goes to
// verdictFd; then the child kills itself, so that no checker run at exit
// (valgrind's leak check) counts against it the memory of the thread that the
// fork left behind. A child that blocks on the host lock dies of SIGALRM.
[[noreturn]] void callInChild(int verdictFd) {
    alarm(kHangSeconds);
    char verdict = '0';
    {
        const korvex::CallResult first = spinOnce();
        const korvex::CallResult second = spinOnce();
        if (!first.ok() || !second.ok() || first.outputs[0]->data()[0] != 1.0) verdict = '1';
    }
    if (korvex::liveArrays() < 0 || korvex::liveBlocks() < 0) verdict = '2';
    if (write(verdictFd, &verdict, 1) != 1) _exit(3);
    kill(getpid(), SIGKILL);
    _exit(4);
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return "signal " + std::to_string(sig) +
               (sig == SIGALRM ? " (SIGALRM: the child hung, the host lock held)" : "");
    }
    return "status " + std::to_string(status);
}

TEST(RunningCall, TheChildOfAForkStartsWithAFreeHost) {
    for (const bool busy : {true, false}) {
        const char* const when = busy ? "another thread in a call" : "the host idle";
        std::optional<RunningSpin> running;
        if (busy) {
            running.emplace(false);
            ASSERT_TRUE(running->started) << when;
        }
        Pipe verdict;
        const pid_t child = fork();
        ASSERT_NE(child, -1) << std::strerror(errno);
        if (child == 0) callInChild(verdict.writeEnd());
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child) << std::strerror(errno);
        verdict.closeWriteEnd();
        char said = 0;
        const bool told = read(verdict.readEnd(), &said, 1) == 1;
        EXPECT_TRUE(told && said == '0' && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "fork with " << when << ": the child said " << (told ? said : '-') << " and ended with "
            << describeStatus(status);
        if (busy) {
            // The parent's call was left alone and ends as it would have.
            running->stop();
            const korvex::CallResult r = running->finish();
            EXPECT_TRUE(r.ok()) << when;
        }
        EXPECT_TRUE(spinOnce().ok()) << "the parent after a fork with " << when;
    }
}

}  // namespace
