/*
 * Loads an input whole into one string and then hands out views into that string, so parsing
 * copies nothing. A LineCursor keeps a reference to the text's name and a view of its bytes, and
 * the lines and words taken from it are views too, so the SourceText must outlive them and its
 * bytes must stay as they are. Failed system calls leave as input errors that carry the strerror
 * text.
 */
#include "io/source_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "io/input_error.h"

namespace halbrin::io {
namespace {

[[noreturn]] void failSystem(const std::string& name, const char* doing, int err) {
    std::string what = "cannot ";
    what += doing;
    what += ": ";
    what += std::strerror(err);
    failIn(name, what);
}

// Reads fd to its end into out; a regular file's size sizes the first read.
void readAll(int fd, const std::string& name, std::string& out) {
    struct stat st {};
    size_t expected = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) expected = static_cast<size_t>(st.st_size);
    constexpr size_t kChunk = size_t{1} << 20;
    size_t used = 0;
    out.resize(expected > 0 ? expected + 1 : kChunk);  // +1: sees the end in one read
    for (;;) {
        // Reached when the input outgrows the first guess, as a long pipe does; doubling keeps the
        // copying linear in the total size.
        if (used == out.size()) out.resize(out.size() * 2);
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            failSystem(name, "read", errno);
        }
        used += static_cast<size_t>(n);
    }
    out.resize(used);
}

bool isBlankChar(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

SourceText readSource(const std::string& path) {
    SourceText text;
    text.name = shownName(path);
    if (path == "-") {
        readAll(STDIN_FILENO, text.name, text.bytes);
        return text;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) failSystem(path, "open", errno);
    struct stat st {};
    // POSIX lets a directory be opened read-only, so open() does not catch this case.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        failSystem(path, "read", EISDIR);
    }
    // readAll can throw, also when memory runs out, and no object owns fd, so it is closed on both
    // ways out.
    try {
        readAll(fd, text.name, text.bytes);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return text;
}

LineCursor::LineCursor(const SourceText& text) noexcept : name_(text.name), rest_(text.bytes) {
    if (rest_.starts_with("\xEF\xBB\xBF")) rest_.remove_prefix(3);
}

bool LineCursor::next(std::string_view& line) noexcept {
    if (ended_) return false;
    // rest_ is empty after a final '\n' too, so "a\n" gives one line and not a second, empty one.
    if (rest_.empty()) {
        ended_ = true;
        ++number_;  // the number of the line that would follow
        return false;
    }
    ++number_;
    const size_t end = rest_.find('\n');
    if (end == std::string_view::npos) {
        line = rest_;
        rest_ = {};
    } else {
        line = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

bool nextWord(std::string_view& rest, std::string_view& word) noexcept {
    size_t i = 0;
    while (i < rest.size() && isBlankChar(rest[i])) ++i;
    if (i == rest.size()) {
        rest = {};
        return false;
    }
    size_t j = i;
    while (j < rest.size() && !isBlankChar(rest[j])) ++j;
    word = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return true;
}

bool isBlank(std::string_view line) noexcept {
    for (const char c : line)
        if (!isBlankChar(c)) return false;
    return true;
}

size_t cappedReserve(int64_t count, size_t bytesLeft, size_t minBytes) noexcept {
    if (count <= 0) return 0;
    // The + 1 makes up for the division rounding down: 7 bytes at 2 each give 4. A minBytes of 0
    // counts as 1 and so cannot divide by zero.
    const size_t fits = bytesLeft / (minBytes > 0 ? minBytes : 1) + 1;
    return static_cast<uint64_t>(count) < fits ? static_cast<size_t>(count) : fits;
}

}  // namespace halbrin::io
