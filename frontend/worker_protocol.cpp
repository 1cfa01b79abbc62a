/*
 * Moves whole records and texts over a stream socket, which may split a transfer at any byte. The
 * outcome functions rest on two loops that finish partial transfers, and they must agree on the
 * order: the Reply, the error text if there is one, then count, length and text for each warning.
 * Nothing in the stream marks where a record starts, so after a false result the next read or
 * write would be out of step.
 */
#include "worker_protocol.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace halbrin::workers {
namespace {

// Texts longer than this are no message of a module: a damaged stream.
constexpr int64_t kMaxText = int64_t{1} << 24;

bool receiveText(int fd, int64_t length, std::string& text) {
    // The length is checked before the resize, so a damaged one cannot ask for a huge allocation.
    if (length < 0 || length > kMaxText) return false;
    text.resize(static_cast<size_t>(length));
    return receiveAll(fd, text.data(), text.size());
}

bool sendText(int fd, const std::string& text) {
    const auto length = static_cast<int64_t>(text.size());
    return sendAll(fd, &length, sizeof length) && sendAll(fd, text.data(), text.size());
}

}  // namespace

bool sendAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool receiveAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the stream, a failure even when part of the data came: after 10 of 24
        // bytes the result is false and those 10 are already stored. A size of 0 succeeds without
        // reading.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool sendOutcome(int fd, int64_t chunk, const chunks::Outcome& outcome) {
    Reply reply;
    reply.chunk = chunk;
    reply.empty = outcome.empty ? 1 : 0;
    reply.hasError = outcome.error ? 1 : 0;
    // The error's length travels in the Reply, so its text follows bare, while each warning's text
    // carries its own length.
    reply.errorLength = outcome.error ? static_cast<int64_t>(outcome.error->size()) : 0;
    reply.warnings = static_cast<int64_t>(outcome.warnings.size());
    reply.accounting = outcome.accounting;
    if (!sendAll(fd, &reply, sizeof reply)) return false;
    if (outcome.error && !sendAll(fd, outcome.error->data(), outcome.error->size())) return false;
    for (const korvex::Warning& w : outcome.warnings)
        if (!sendAll(fd, &w.count, sizeof w.count) || !sendText(fd, w.text)) return false;
    return true;
}

bool receiveOutcome(int fd, const Reply& reply, chunks::Outcome& outcome) {
    outcome = chunks::Outcome{};
    outcome.empty = reply.empty != 0;
    outcome.accounting = reply.accounting;
    if (reply.hasError) {
        std::string text;
        if (!receiveText(fd, reply.errorLength, text)) return false;
        outcome.error = std::move(text);
    }
    if (reply.warnings < 0 || reply.warnings > kMaxText) return false;
    for (int64_t k = 0; k < reply.warnings; ++k) {
        korvex::Warning w;
        int64_t length = 0;
        if (!receiveAll(fd, &w.count, sizeof w.count) || !receiveAll(fd, &length, sizeof length) ||
            !receiveText(fd, length, w.text))
            return false;
        outcome.warnings.push_back(std::move(w));
    }
    return true;
}

}  // namespace halbrin::workers
