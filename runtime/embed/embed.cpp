// embed.cpp: the embedding API over the loader and the call boundary.
#include "korvex/embed.h"
#include "korvex/embed_testing.h"

#include "boundary.h"
#include "host_internal.h"
#include "module_loader.h"

#include <utility>

namespace korvex {

// ---- Matrix ---------------------------------------------------------------

Matrix::Matrix(HostArray* array) noexcept : array_(array) {}

// Leaves other with a null array_, so its destructor releases nothing and each array keeps one
// owner.
Matrix::Matrix(Matrix&& other) noexcept : array_(std::exchange(other.array_, nullptr)) {}

Matrix& Matrix::operator=(Matrix&& other) noexcept {
    // Without this test a self-move would release the array and then store the stale pointer
    // again, to be released a second time.
    if (this != &other) {
        if (array_ != nullptr) qvi_releaseHeld(array_);
        array_ = std::exchange(other.array_, nullptr);
    }
    return *this;
}

Matrix::~Matrix() {
    if (array_ != nullptr) qvi_releaseHeld(array_);
}

// A moved-from Matrix has a null array_; it reads as 0 by 0 with null data and counts as not
// sparse.
int32_t Matrix::rows() const noexcept { return array_ != nullptr ? array_->rows : 0; }
int32_t Matrix::cols() const noexcept { return array_ != nullptr ? array_->cols : 0; }
const double* Matrix::data() const noexcept { return array_ != nullptr ? array_->pr : nullptr; }
bool Matrix::sparse() const noexcept { return array_ != nullptr && array_->kind == detail::ArrayKind::Sparse; }

std::span<const double> Matrix::values() const noexcept {
    if (array_ == nullptr) return {};
    // The sparse count is the last column start, not the room allocated. The full count is widened
    // before multiplying: 50000 by 50000 is 2500000000, beyond int32_t.
    const size_t count = sparse() ? static_cast<size_t>(detail::storedEntries(array_))
                                  : static_cast<size_t>(array_->rows) * static_cast<size_t>(array_->cols);
    return {array_->pr, count};
}

// sparse() is already false for a null array_, so this one test covers the moved-from case too.
std::span<const int32_t> Matrix::rowIndices() const noexcept {
    if (!sparse()) return {};
    return {array_->ir, static_cast<size_t>(detail::storedEntries(array_))};
}

std::span<const int32_t> Matrix::columnStarts() const noexcept {
    if (!sparse()) return {};
    // One start more than there are columns: 4 columns give 5 starts, the last being the stored
    // entry count.
    return {array_->jc, static_cast<size_t>(array_->cols) + 1u};
}

// ---- Interrupts -----------------------------------------------------------

namespace {

thread_local int interruptScopes = 0;  // InterruptScope objects alive on this thread

bool interruptibleHere() { return interruptScopes > 0; }

}  // namespace

void requestInterrupt() noexcept { qvi_requestInterrupt(); }

InterruptScope::InterruptScope() noexcept {
    // Only the step from 0 to 1 clears; a nested scope must not drop a request meant for the call
    // around it.
    if (interruptScopes++ == 0) qvi_clearInterrupt();
}

InterruptScope::~InterruptScope() {
    if (--interruptScopes == 0) qvi_clearInterrupt();
}

// ---- Module ---------------------------------------------------------------

struct Module::Impl {
    detail::SharedLibrary library;
    // Points into library's code, so the two are kept together and move as one.
    ZelFunction entry;
    std::string path;
};

Module::Module(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Module::Module(Module&&) noexcept = default;
Module& Module::operator=(Module&&) noexcept = default;
// Defaulted here rather than in the header because unique_ptr needs the complete Impl to delete
// it.
Module::~Module() = default;

Module Module::load(const std::string& path) {
    detail::SharedLibrary library = detail::SharedLibrary::open(path);
    // Looked up before library is moved into the Impl below.
    const ZelFunction entry = detail::findEntryPoint(library, path);
    return Module(std::make_unique<Impl>(Impl{std::move(library), entry, path}));
}

// The lock is held until runCall has built its result. Needs a Module that has not been moved
// from, since impl_ is then null.
CallResult Module::call(std::span<const MatrixView> inputs, int32_t numOutputs) const {
    detail::HostLock lock;
    return detail::runCall(impl_->entry, inputs, numOutputs, interruptibleHere());
}

const std::string& Module::path() const noexcept { return impl_->path; }

// ---- Built-ins, settings --------------------------------------------------

namespace {

const char* builtinName = nullptr;  // set under the host lock for builtinEntry

// Stands in for a module whose whole job is one call-back.
void builtinEntry(int32_t numOutputs, HostArray* outputs[], int32_t numInputs, const HostArray* inputs[]) {
    // ZelFunction has no parameter for a name, hence builtinName; the cast only fits the
    // call-back's non-const parameter type.
    zelCallKORVEX(numOutputs, outputs, numInputs, const_cast<HostArray**>(inputs), builtinName);
}

}  // namespace

CallResult callBuiltin(const std::string& name, std::span<const MatrixView> inputs, int32_t numOutputs) {
    detail::HostLock lock;
    // Borrowed from name, which outlives runCall; the lock comes first because the pointer is
    // shared by all threads.
    builtinName = name.c_str();
    CallResult result = detail::runCall(builtinEntry, inputs, numOutputs, interruptibleHere());
    builtinName = nullptr;
    return result;
}

void setFailingOperation(int64_t n) { qvi_setFailingOperation(n); }

int64_t liveArrays() { return qvi_liveArrays(); }
int64_t liveBlocks() { return qvi_liveBlocks(); }

BlockCacheCounts blockCacheCounts() {
    detail::BlockCacheSummary s{};
    qvi_blockCache(&s);
    // Filled by position, so this order must follow the fields of BlockCacheCounts.
    return {s.fromSystem, s.reused, s.blocks, s.bytes};
}

void releaseCachedBlocks() { qvi_emptyBlockCache(); }

void setMemoryLimit(int64_t bytes) {
    // Thrown on this side of the C interface, before the host is reached, so a refused value
    // leaves the old limit in force.
    if (bytes <= 0)
        throw std::invalid_argument("setMemoryLimit: the limit must be positive, got " + std::to_string(bytes));
    qvi_setMemoryLimit(bytes);
}

int64_t memoryLimit() { return qvi_memoryLimit(); }
int64_t defaultMemoryLimit() { return qvi_defaultMemoryLimit(); }

void setDebugMemory(bool on) { qvi_setDebugMemory(on ? 1 : 0); }
void setSparseGivesFull(bool on) { qvi_setSparseGivesFull(on ? 1 : 0); }
bool debugMemory() { return qvi_debugMemory() != 0; }

}  // namespace korvex
