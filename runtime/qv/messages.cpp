// messages.cpp: the texts of a call's error and warnings.
//
// Contract: an open call has at most one pending error, set by whatever
// refuses (the last text wins) and read by the boundary when the call ends;
// its warnings are kept as distinct texts with their counts, in first-seen
// order. When memory runs out while an error is set, its text is cut to the
// capacity reserved when the host starts, so that the failure is still told.
#include "host_state.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvex::detail {

[[noreturn]] void abortOutsideCall(const char* text) {
    std::fprintf(stderr, "host: %s (no call is open)\n", text);
    std::fflush(stderr);
    std::abort();
}

std::string describe(const HostArray* a) {
    char text[128];
    switch (a->kind) {
    case ArrayKind::Block:
        std::snprintf(text, sizeof text, "block of %" PRId32 " elements of %" PRId32 " bytes", a->rows, a->cols);
        break;
    case ArrayKind::Sparse:
        std::snprintf(text, sizeof text, "%" PRId32 " by %" PRId32 " sparse array", a->rows, a->cols);
        break;
    case ArrayKind::Dense:
        std::snprintf(text, sizeof text, "%" PRId32 " by %" PRId32 " array", a->rows, a->cols);
        break;
    }
    return text;
}

void setErrorf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    qvi_setError(text);
}

std::string formatBytes(uint64_t bytes) {
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1000.0;
        ++unit;
    }
    char text[64];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%" PRIu64 " bytes", bytes);
    else
        std::snprintf(text, sizeof text, "%.3g %s", value, units[unit]);
    return text;
}

int32_t checkHandle(const HostArray* array, const char* operation, bool wantSparse) {
    if (array == nullptr) {
        setErrorf("%s: the array is null", operation);
        return -1;
    }
    if (!looksLive(array)) {
        setErrorf("%s: the handle is not a live host array (foreign, or already destroyed)", operation);
        return -1;
    }
    if (array->kind == ArrayKind::Block) {
        setErrorf("%s: the handle is a qvCalloc block, not an array", operation);
        return -1;
    }
    if (wantSparse && array->kind != ArrayKind::Sparse) {
        setErrorf("%s: the %" PRId32 " by %" PRId32 " array is not sparse", operation, array->rows, array->cols);
        return -1;
    }
    return 0;
}

}  // namespace korvex::detail

using namespace korvex::detail;

extern "C" {

QVI_API void qvi_warn(const char* text) {
    CallRecord& call = state.call;
    if (!call.open) abortOutsideCall("zelWarnMsgTxt called outside a module call");
    if (text == nullptr) text = "(null warning text)";
    std::vector<WarningEntry>& list = call.warnings;
    if (call.lastWarning < list.size() && list[call.lastWarning].text == text) {
        ++list[call.lastWarning].count;
        return;
    }
    for (size_t k = 0; k < list.size(); ++k) {
        if (list[k].text == text) {
            ++list[k].count;
            call.lastWarning = k;
            return;
        }
    }
    if (list.size() >= kMaxDistinctWarnings) {
        ++call.droppedWarnings;
        return;
    }
    try {
        list.push_back(WarningEntry{text, 1});
        call.lastWarning = list.size() - 1;
    } catch (...) {
        ++call.droppedWarnings;
    }
}

// The warnings as the caller sees them: the distinct texts, then one entry
// counting the texts that did not fit.
QVI_API int32_t qvi_warningCount(void) {
    const CallRecord& call = state.call;
    return static_cast<int32_t>(call.warnings.size()) + (call.droppedWarnings > 0 ? 1 : 0);
}

QVI_API const char* qvi_warningText(int32_t index) {
    const CallRecord& call = state.call;
    const size_t k = static_cast<size_t>(index);
    if (k < call.warnings.size()) return call.warnings[k].text.c_str();
    return "host: further distinct warnings were given; only their number was kept";
}

QVI_API int64_t qvi_warningRepeats(int32_t index) {
    const CallRecord& call = state.call;
    const size_t k = static_cast<size_t>(index);
    if (k < call.warnings.size()) return call.warnings[k].count;
    return call.droppedWarnings;
}

QVI_API void qvi_setError(const char* text) {
    std::string& error = state.call.error;
    if (text == nullptr) text = "(null error text)";
    const size_t length = std::strlen(text);
    try {
        error.assign(text, length);
    } catch (...) {
        // Within the reserved capacity no allocation happens.
        error.assign(text, length < error.capacity() ? length : error.capacity());
    }
}

QVI_API const char* qvi_errorText(void) { return state.call.error.c_str(); }

}  // extern "C"
