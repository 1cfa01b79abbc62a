// chunks.h: how a search is cut into module calls, and how many worker
// processes run them.
//
// The cut follows from the input alone, never from the machine: the same
// queries and mesh give the same chunks on any number of cores and with any
// number of workers, so the answers are the same too.
//
//   chunk length  L = max(65536, S / 4) in 1-D and 2-D, max(65536, S / 16) in
//                 3-D and beyond, S the number of simplices. Each module call
//                 builds the incidence index of the whole mesh (some 60-130 ns
//                 a triangle, 90-150 a tetrahedron), and a walk costs some
//                 250 ns a query in 2-D and 2-4 us in 3-D: a chunk's index
//                 costs about as much as its walks in 2-D and a third of them
//                 in 3-D. Longer chunks would cost less work in all but leave
//                 cores idle: on 15 cores, L = S in 2-D (S / 4 in 3-D) made a
//                 million queries on one core 20% faster and on all cores 65%
//                 slower;
//   chunks        C = min(256, max(1, floor(n / L))) for n queries, so a
//                 search of fewer than 2 L queries (at least 131072) is one
//                 call; chunk k holds the queries floor(k n / C) to
//                 floor((k+1) n / C) - 1 of the module's order.
//
// Example: 1e6 queries in a 2-D mesh of 2e5 triangles: L = 65536, C = 15,
// chunks of 66666 or 66667 queries.
#ifndef HALBRIN_COMPLETE_CHUNKS_H
#define HALBRIN_COMPLETE_CHUNKS_H

#include <cstdint>
#include <vector>

namespace halbrin::chunks {

inline constexpr int64_t kMinLength = 65536;
inline constexpr int64_t kMaxChunks = 256;

struct Chunk {
    int64_t first = 0;  // 0-based position of its first query, in the module's order
    int64_t count = 0;
};

// The chunks of a search of `queries` queries in a mesh of `simplices`
// simplices of dimension dim; one chunk (all of them) for a small search.
std::vector<Chunk> split(int64_t queries, int64_t simplices, int32_t dim);

// What one worker may hold at its peak, in bytes: the incidence index of the
// mesh and what its call makes (values and row indices of the index, column
// starts, the arguments of the call-back that builds it), the outputs of its
// largest chunk, and 16 MiB for the process itself. The inputs are shared,
// counted once, by the caller.
int64_t workerBytes(int32_t dim, int64_t points, int64_t simplices, int64_t longestChunk, int32_t width);

// The default number of workers for `chunks` chunks: the cores this process
// may run on, no more than the chunks, and no more than fit in half of the
// memory available now (MemAvailable, or the control group's headroom when
// lower) at workerBytes each; at least 1.
int32_t defaultWorkers(int64_t chunks, int64_t bytesPerWorker);

}  // namespace halbrin::chunks

#endif
