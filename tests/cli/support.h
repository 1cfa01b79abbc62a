// support.h: what the tests of the tool share: a scratch directory per test,
// removed with everything in it; reading a file or a descriptor whole; a
// text's lines; the message of a reader; the bytes of a binary file.
#ifndef HALBRIN_TESTS_CLI_SUPPORT_H
#define HALBRIN_TESTS_CLI_SUPPORT_H

#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "io/input_error.h"

namespace halbrin::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halbrin-cli-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

    // Writes contents to name in the directory; returns the full path.
    std::string write(const std::string& name, const std::string& contents) const {
        const std::string p = *this / name;
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    // Names of the entries in the directory.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.insert(e.path().filename().string());
        return names;
    }

private:
    std::filesystem::path path_;
};

// The message of the InputError that read() throws, or "" if it throws none.
template <typename Read>
std::string messageOf(Read&& read) {
    try {
        read();
    } catch (const io::InputError& e) {
        return e.what();
    }
    return "";
}

// What is waiting on descriptor fd, read until its end or until nothing more
// is there (a non-blocking one).
inline std::string drain(int fd) {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
}

// The lines of text, without their ends.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bytes of a binary MSH file, its numbers in the byte order asked for.
class BinaryFile {
public:
    explicit BinaryFile(bool bigEndian) : big_(bigEndian) {}
    BinaryFile& text(std::string_view s) {
        bytes += s;
        return *this;
    }
    template <typename T>
    BinaryFile& num(T v) {
        unsigned char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        const bool hostBig = std::endian::native == std::endian::big;
        if (big_ != hostBig) std::reverse(b, b + sizeof(T));
        bytes.append(reinterpret_cast<const char*>(b), sizeof(T));
        return *this;
    }
    // Every number as a T.
    template <typename T, typename... More>
    BinaryFile& nums(T v, More... more) {
        num<T>(v);
        (num<T>(static_cast<T>(more)), ...);
        return *this;
    }
    std::string bytes;

private:
    bool big_;
};

}  // namespace halbrin::test

#endif
