// embed.h: the C++ embedding API of the stand-in KORVEX host.
//
// Front ends (the command-line tool, the Python binding, tests, benchmarks) use
// this and nothing else of the host: load a module, call it with input matrices
// and a number of outputs, and read back the outputs, the error, the warnings and
// the host's accounting of what the call created.
//
//   korvex::Module m = korvex::Module::load("halbrin.so");
//   double X[] = {0,0, 1,0, 0,1}, T[] = {1,2,3}, XI[] = {0.2,0.2}, mode = 0;
//   korvex::MatrixView in[] = {{2, 3, X}, {1, 3, T}, {2, 1, XI}, {1, 1, &mode}};
//   korvex::CallResult r = m.call(in, 2);
//   // r.ok(), r.outputs[0]->data()[0] == 1, r.outputs[1] holds 0.6, 0.2, 0.2
//
// Calls are serialised host-wide: a module keeps its state in module-level
// memory, so two threads calling at once run one after the other.
#ifndef KORVEX_EMBED_H
#define KORVEX_EMBED_H

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct HostArray;

namespace korvex {

// A read-only input: rows*cols column-major doubles, borrowed for the call
// (the host does not copy them).
struct MatrixView {
    int32_t rows = 0;
    int32_t cols = 0;
    const double* data = nullptr;
};

// An array the host handed back from a call; owns it and releases it on
// destruction. Move-only.
class Matrix {
public:
    explicit Matrix(HostArray* array) noexcept;
    Matrix(Matrix&& other) noexcept;
    Matrix& operator=(Matrix&& other) noexcept;
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;
    ~Matrix();

    int32_t rows() const noexcept;
    int32_t cols() const noexcept;
    // rows*cols doubles, column-major (full); the stored values (sparse).
    const double* data() const noexcept;
    std::span<const double> values() const noexcept;
    bool sparse() const noexcept;
    // Sparse only: row indices (nnz) and column starts (cols+1), 0-based.
    std::span<const int32_t> rowIndices() const noexcept;
    std::span<const int32_t> columnStarts() const noexcept;
    const HostArray* array() const noexcept { return array_; }

private:
    HostArray* array_;
};

// A warning and how often it was given in the call (texts in first-seen order).
struct Warning {
    std::string text;
    int64_t count = 0;
};

// What the host saw of one call.
struct Accounting {
    int64_t arraysCreated = 0;    // arrays created during the call, outputs included
    int64_t blocksCreated = 0;    // qvCalloc blocks made during the call
    int64_t reclaimedArrays = 0;  // released by the host when the call ended: what the module
    int64_t reclaimedBlocks = 0;  // left live, or after an error everything, outputs included
    int64_t operations = 0;       // host operations counted for fault injection
    int64_t peakBytes = 0;        // largest host memory in use during the call
};

struct CallResult {
    // max(numOutputs, 1) slots on success, an empty slot where the module set
    // none; no slots at all after an error.
    std::vector<std::optional<Matrix>> outputs;
    std::optional<std::string> error;
    std::vector<Warning> warnings;
    Accounting accounting;

    bool ok() const noexcept { return !error.has_value(); }
};

// A module file that could not be loaded; the message names the path and why.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A loaded module. Move-only; unloads on destruction.
class Module {
public:
    static Module load(const std::string& path);

    Module(Module&&) noexcept;
    Module& operator=(Module&&) noexcept;
    ~Module();

    CallResult call(std::span<const MatrixView> inputs, int32_t numOutputs) const;
    const std::string& path() const noexcept;

private:
    struct Impl;
    explicit Module(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Interrupting a long call, as a front end does on Ctrl-C: the thread that
// makes the calls holds an InterruptScope around them, and the signal handler
// (or any thread) calls requestInterrupt. The call running in the scope, or
// the next one to start in it, then ends at its next call-back
// (zelCallKORVEX) with the error "zelCallKORVEX: the call was interrupted",
// and the host reclaims everything it created, outputs included, as after any
// error. A call that makes no call-back runs to its end; a call made outside
// every scope never honours a request.
//
// Async-signal-safe: one store to a lock-free atomic.
void requestInterrupt() noexcept;

// Makes the calls of this thread interruptible while it lives. A request
// pending when the outermost scope of a thread begins, or still pending when
// it ends, is dropped. Scopes nest; meant for one thread at a time (the one
// whose calls a signal should end).
class InterruptScope {
public:
    InterruptScope() noexcept;
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

// Runs a host built-in ("sparse", "mldivide") by name inside a call boundary of
// its own, as a module's call-back would; for tests and tools.
CallResult callBuiltin(const std::string& name, std::span<const MatrixView> inputs, int32_t numOutputs);

// Arrays and blocks alive in the host right now, across all calls (outputs
// held by Matrix objects included).
int64_t liveArrays();
int64_t liveBlocks();

// The host keeps the memory of the large arrays and blocks (above 2 KB) that
// calls release, and the outputs the caller lets go, and gives it to later
// requests of about the same size: a repeated call, such as the next one on
// the same mesh, gets memory that is mapped already. It keeps no more than
// the largest call so far made in large arrays and blocks, at most 256 MB,
// and none of it counts as live or against a call's memory limit. It all goes
// back to the system at process exit, or now with releaseCachedBlocks.
struct BlockCacheCounts {
    int64_t fromSystem = 0;  // large allocations made of fresh memory since the process began
    int64_t reused = 0;      // large allocations served from kept memory since then
    int64_t blocks = 0;      // allocations kept now
    int64_t bytes = 0;       // their bytes
};
BlockCacheCounts blockCacheCounts();
void releaseCachedBlocks();

// The host's memory limit: an array or block that would take one call's host
// memory beyond it is refused with a host error naming the request, so that a
// huge request ends the call instead of the process. The default is half of
// the machine's physical memory. bytes must be positive (std::invalid_argument).
void setMemoryLimit(int64_t bytes);
int64_t memoryLimit();
int64_t defaultMemoryLimit();

}  // namespace korvex

#endif
