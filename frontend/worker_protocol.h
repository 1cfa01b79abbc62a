// worker_protocol.h: what the search process and a worker process
// (halbrin-worker, worker_main.cpp) say to each other over the worker's
// standard input, a Unix stream socket.
//
//   search -> worker  Setup, with two descriptors (SCM_RIGHTS): the inputs,
//                     a memory file mapped read-only (points, simplex table,
//                     the queries in the module's order), and the outputs, a
//                     memory file the worker writes its answers into, each
//                     chunk's at its own place;
//                     then Request after Request, one chunk each; the end of
//                     the stream tells the worker to exit.
//   worker -> search  Reply for each Request, followed by the error text and
//                     the warnings (count, length, text each).
// Both run on one machine from one build: the records are sent as they lie
// in memory.
#ifndef HALBRIN_COMPLETE_WORKER_PROTOCOL_H
#define HALBRIN_COMPLETE_WORKER_PROTOCOL_H

#include "chunk_call.h"

#include <cstdint>
#include <string>

namespace halbrin::workers {

inline constexpr uint32_t kMagic = 0x68627731;  // "hbw1"
inline constexpr char kWorkerName[] = "halbrin-worker";

struct Setup {
    uint32_t magic = kMagic;
    int32_t mode = 0;
    int32_t second = 0;  // ask for the second output
    int32_t width = 0;   // values per query in the second output
    int32_t dim = 0;     // rows of the points and of the queries
    int32_t points = 0;
    int32_t simplexRows = 0;
    int32_t simplexCols = 0;
    int64_t queries = 0;
    int64_t inputBytes = 0;   // points, then the table, then the queries, column-major doubles
    int64_t outputBytes = 0;  // the index (one per query), then the second output (width per query)
    int64_t memoryLimit = 0;  // the host's, as in the search process
    int32_t debugMemory = 0;
    int32_t modulePathLength = 0;  // the module's path follows the record
};

struct Request {
    int64_t chunk = 0;
    int64_t first = 0;
    int64_t count = 0;
};

struct Reply {
    int64_t chunk = 0;
    int32_t empty = 0;
    int32_t hasError = 0;
    int64_t errorLength = 0;
    int64_t warnings = 0;
    korvex::Accounting accounting;
};

// Whole writes and reads on a socket, through EINTR; false when the other end
// is gone (or, for reads, the stream ended first). Writes never raise SIGPIPE.
bool sendAll(int fd, const void* data, size_t size);
bool receiveAll(int fd, void* data, size_t size);

// Reply and its texts for a chunk's outcome; false when the other end is gone.
bool sendOutcome(int fd, int64_t chunk, const chunks::Outcome& outcome);
// The outcome after a Reply was read; false when the stream ends first.
bool receiveOutcome(int fd, const Reply& reply, chunks::Outcome& outcome);

}  // namespace halbrin::workers

#endif
