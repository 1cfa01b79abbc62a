// parallel.cpp: the process's pool of worker threads, and its core count.
//
// A call of runRanges queues one job of `ranges` ranges. Its ranges are
// claimed one at a time, under the pool's lock, by the caller and by any
// worker that is free; the caller takes range 0 first, then claims what no
// worker has, then waits for the ranges that workers began. So a job ends
// even when every worker is busy (or none could be started), and a range
// that runs ranges of its own waits only for work that is under way.
//
// The pool is never destroyed: its workers wait on it until the process
// ends. A child made by fork has none of them; it starts its own. Workers
// block every signal, so that a signal sent to the process (Ctrl-C, a
// SIGTERM) reaches the program's own threads, as it did before any worker
// was started.
#include "parallel/parallel.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace halbrin::parallel {
namespace {

// One call of runRanges, on the caller's stack until every range has ended.
struct Job {
    void (*run)(void*, int) = nullptr;
    void* context = nullptr;
    int ranges = 0;
    int next = 1;      // the next range to claim; range 0 is the caller's
    int finished = 0;  // ranges that have ended
};

class Pool {
public:
    static Pool& instance() {
        static Pool* const pool = new Pool;  // never destroyed: workers wait on it
        return *pool;
    }

    void run(Job& job) {
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(&job);
        // Enough workers for every range of this job at once, up to the cores.
        const int wanted = std::min(job.ranges - 1, std::max(cores() - 1, 1));
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);  // a new thread starts with its creator's mask
        while (workers_ < wanted) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error&) {
                break;  // the ranges left go to whoever is free, the caller at least
            }
            ++workers_;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        queued_.notify_all();
        lock.unlock();
        job.run(job.context, 0);
        lock.lock();
        ++job.finished;
        int t = 0;
        while (claim(job, t)) runClaimed(job, t, lock);
        ended_.wait(lock, [&] { return job.finished == job.ranges; });
    }

private:
    Pool() {
        pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                       [] {
                           Pool& pool = instance();
                           pool.workers_ = 0;  // the child has none of the parent's threads
                           pool.queue_.clear();
                           pool.mutex_.unlock();
                       });
    }

    // Takes job's next range into t, under the lock; a job with no range
    // left leaves the queue.
    bool claim(Job& job, int& t) {
        if (job.next >= job.ranges) return false;
        t = job.next++;
        if (job.next == job.ranges) queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
        return true;
    }

    // Runs range t of job outside the lock, and counts it ended.
    void runClaimed(Job& job, int t, std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        job.run(job.context, t);
        lock.lock();
        if (++job.finished == job.ranges) ended_.notify_all();
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            queued_.wait(lock, [&] { return !queue_.empty(); });
            Job& job = *queue_.front();
            int t = 0;
            if (claim(job, t)) runClaimed(job, t, lock);
        }
    }

    std::mutex mutex_;
    std::condition_variable queued_;  // a job was queued
    std::condition_variable ended_;   // the last range of some job ended
    std::deque<Job*> queue_;          // the jobs with ranges not yet claimed, oldest first
    int workers_ = 0;                 // threads started
};

}  // namespace

void runRanges(int ranges, void (*run)(void* context, int t), void* context) {
    if (ranges <= 1) {
        if (ranges == 1) run(context, 0);
        return;
    }
    Job job;
    job.run = run;
    job.context = context;
    job.ranges = ranges;
    Pool::instance().run(job);
}

int cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(std::min<long>(online, 1 << 16)) : 1;
}

}  // namespace halbrin::parallel
