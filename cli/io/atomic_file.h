// atomic_file.h: an output file that appears whole or not at all.
//
// The output is written to a new temporary file beside the target (same
// directory, so the final rename stays on one file system), created exclusively
// with the mode the umask gives. commit() flushes it to disk and renames it over
// the target; until then an earlier file of that name is untouched. If the run
// fails, the destructor removes the temporary; if it is interrupted (SIGINT,
// SIGTERM, SIGHUP), a handler removes it and exits with 128 + the signal.
//
//   AtomicFile file("result.csv");   // creates .result.csv.<pid>.<n>.tmp
//   OutputSink out(file.fd(), file.path());
//   ... out.flush();
//   file.commit();                   // result.csv now holds the whole output
#ifndef HALBRIN_CLI_IO_ATOMIC_FILE_H
#define HALBRIN_CLI_IO_ATOMIC_FILE_H

#include <string>

namespace halbrin::io {

class AtomicFile {
public:
    // Creates the temporary file; OutputError "PATH: cannot create ...".
    // One AtomicFile at a time: the signal handler knows a single temporary.
    explicit AtomicFile(std::string path);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();

    int fd() const noexcept { return fd_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& temporaryPath() const noexcept { return temp_; }

    // Syncs and closes the temporary and renames it to path(); on failure it
    // removes the temporary and throws OutputError naming path().
    void commit();

private:
    void discard() noexcept;

    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace halbrin::io

#endif
