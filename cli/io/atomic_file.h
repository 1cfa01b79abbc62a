// atomic_file.h: an output file, which appears whole or not at all wherever
// the file system allows it.
//
// The path is followed as open(2) follows it, symbolic links to their final
// target, and what is there decides how the output is written:
//
//   nothing, or a regular file   a temporary file in the same directory (so
//                                that the rename stays on one file system) is
//                                written, and commit() flushes it and renames
//                                it over the name; until then an earlier file
//                                is untouched. Where the file system can, the
//                                temporary has no name until commit() (Linux's
//                                O_TMPFILE), so that not even `kill -9` leaves
//                                it behind; commit() links it under a
//                                temporary name and renames that at once.
//                                Elsewhere it is .NAME.PID.N.tmp from the
//                                start. The temporary takes the permission
//                                bits of the file it replaces, and its owner
//                                and group where the process may set them; a
//                                new file gets the mode the umask gives.
//   a device, FIFO or socket,    written in place: opened (a socket:
//   or an open descriptor        connected to) as it is, or, for this
//   (/dev/fd/N, /dev/stdout)     process's own descriptors, the very
//                                descriptor duplicated, so that a shell's
//                                `>>` still appends.
//
// Everything that can be checked is checked by the constructor, before any
// work: a directory, a file the process may not write, a place where no
// temporary can be created. If the run fails, the destructor removes the
// temporary; a signal whose default action ends the process removes every
// named temporary still open and then ends the process with that signal.
//
//   AtomicFile file("result.csv");   // a temporary beside it, unnamed if it can be
//   OutputSink out(file.fd(), file.path());
//   ... out.flush();
//   file.commit();                   // result.csv now holds the whole output
//
// Files that belong together (a table and its pictures) are all written
// first and then committed at once by commitAll(), so that one that cannot be
// completed (a full disk) leaves every destination as it was.
#ifndef HALBRIN_CLI_IO_ATOMIC_FILE_H
#define HALBRIN_CLI_IO_ATOMIC_FILE_H

#include <sys/types.h>
#include <span>
#include <string>

namespace halbrin::io {

// How the temporary of a file to replace is made: without a name where the
// file system allows it, else named; `named` always makes the named one (what
// a file system without unnamed files gets; the tests ask for it).
enum class Temporary { unnamedWherePossible, named };

class AtomicFile {
public:
    // Opens the destination; OutputError "PATH: ..." naming what is wrong.
    // At most kMaxOpen named temporaries exist at a time (the signal handler
    // keeps them in fixed storage).
    explicit AtomicFile(std::string path, Temporary temporary = Temporary::unnamedWherePossible);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Removes the temporary unless commit() succeeded; closes the descriptor.
    ~AtomicFile();

    static constexpr int kMaxOpen = 8;

    int fd() const noexcept { return fd_; }
    // The path as given.
    const std::string& path() const noexcept { return path_; }
    // The named temporary being written, or "" when it has no name or the
    // destination is written in place.
    std::string temporaryPath() const { return temp_.empty() ? std::string() : dir_ + temp_; }
    bool inPlace() const noexcept { return inPlace_; }
    bool unnamed() const noexcept { return unnamed_; }

    // Syncs and closes the temporary and puts it in place of the destination
    // (or, in place, closes the descriptor); on failure it removes the
    // temporary and throws OutputError naming path().
    void commit();

private:
    friend void commitAll(std::span<AtomicFile* const> files);
    void complete();
    void place();
    void discard() noexcept;

    std::string path_;
    std::string dir_;   // directory of the file replaced, as written ("" or ending in '/')
    std::string name_;  // name of the file replaced in that directory
    std::string temp_;  // name of the temporary in that directory; "" while it has none
    int dirFd_ = -1;
    int fd_ = -1;
    int slot_ = -1;  // the signal handler's entry for a named temporary
    bool committed_ = false;
    bool inPlace_ = false;  // the destination itself is written
    bool unnamed_ = false;  // the temporary is an O_TMPFILE file, named only by commit()
    // Of the file replaced, which the temporary takes on when it is complete.
    bool replacing_ = false;
    mode_t mode_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// Commits the files as commit() commits each, but first completes every one
// (its content on disk) and only then puts each in place, all with the
// signals that end the process held off. A file that cannot be completed
// leaves every destination as it was; only a rename that fails after another
// succeeded (something changed the directory meanwhile) leaves those before it
// placed. OutputError names the file that failed; every file not committed is
// removed by its destructor, as after a failed commit().
void commitAll(std::span<AtomicFile* const> files);

// Whether writing to a and to b would write the same file: the files they
// lead to (symbolic links followed) are one (same device and inode), or,
// where nothing is there yet, they are one name in one directory. Paths whose
// directory is not there are compared as text, once made absolute and normal.
// A character device is never one destination with another name: writes to a
// terminal or /dev/null do not undo each other.
bool sameDestination(const std::string& a, const std::string& b);

}  // namespace halbrin::io

#endif
