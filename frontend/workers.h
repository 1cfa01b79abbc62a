// workers.h: the chunks of a search run in worker processes, each with a host
// of its own (a host runs one call at a time per process).
//
// The workers are started with posix_spawn, never fork, so that a process
// with other threads running (Python, say) can use them safely: the new
// process runs only halbrin-worker (worker_main.cpp), which sits beside the
// module file. They share with the search process two memory files (memfd):
// the mesh and the ordered queries, mapped read-only, written once whatever
// the number of chunks, and the outputs, which each worker fills at its
// chunks' places. No file is made on disk, so nothing is left behind however
// the search ends.
//
// Each worker takes the next chunk in chunk order when it is free. The
// outcome is the one of the chunks in chunk order (chunk_call.h): once a
// chunk fails and every chunk before it has its outcome, the search stops and
// the workers still busy are killed. A worker that dies, or cannot be
// started, ends the search with an error saying so; an interrupt
// (korvex::requestInterrupt, with the calling thread in an InterruptScope)
// ends the workers and the search with the error a call gets,
// "zelCallKORVEX: the call was interrupted". Workers die with the search
// process (worker_main.cpp), so a signal that ends it ends them too.
#ifndef HALBRIN_COMPLETE_WORKERS_H
#define HALBRIN_COMPLETE_WORKERS_H

#include "chunk_call.h"
#include "chunks.h"
#include "worker_protocol.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halbrin::workers {

// A memory file of `bytes` bytes mapped read-write in this process; the
// descriptor is close-on-exec. Throws std::bad_alloc when it cannot be made.
class SharedMemory {
public:
    explicit SharedMemory(int64_t bytes);
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    double* data() const noexcept { return data_; }
    int fd() const noexcept { return fd_; }
    int64_t bytes() const noexcept { return bytes_; }

private:
    int fd_ = -1;
    int64_t bytes_ = 0;
    double* data_ = nullptr;
};

// The worker program for the module at modulePath: halbrin-worker in the
// module file's directory (symbolic links followed), else in the directory of
// modulePath as given, else `given` (when not empty). Empty when there is
// none; `looked` then lists the places looked at.
std::string findWorker(const std::string& modulePath, const std::string& given, std::string& looked);

// Runs the chunks on `jobs` workers of the program at workerPath. setup
// describes inputs and outputs (already filled, apart from the outputs).
// Returns the outcomes in chunk order up to the first that failed; when the
// run itself failed (a worker died, none could be started, an interrupt), the
// outcomes of the chunks done before, in order, then one with that error.
// progress (if set) hears (chunks done, chunks) after each chunk.
std::vector<chunks::Outcome> run(const std::string& workerPath, const std::string& modulePath, const Setup& setup,
                                 const SharedMemory& inputs, const SharedMemory& outputs,
                                 const std::vector<chunks::Chunk>& list, int32_t jobs,
                                 const std::function<void(int64_t, int64_t)>& progress);

}  // namespace halbrin::workers

#endif
