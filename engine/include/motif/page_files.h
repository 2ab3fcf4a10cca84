#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct XXH3_state_s;

namespace motif {

// The scratch directory of one run: created if missing and locked until the process ends, so two
// runs can never overwrite each other's pages. Every failure stops the run with code 3.
class ScratchDir {
  public:
    // With `join`, the directory was prepared and is locked by another process of the same run.
    explicit ScratchDir(std::string dir, bool join = false);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& dir() const { return dir_; }
    // dir/name
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Page file and page descriptor of page n: p_n, p_desc_n.
    std::string pageFile(int64_t n) const;
    std::string pageDesc(int64_t n) const;
    // Merge file and merge descriptor of page n in a merged run of w pages: p_w_n, p_desc_w_n.
    std::string mergeFile(int64_t w, int64_t n) const;
    std::string mergeDesc(int64_t w, int64_t n) const;
    // Stops the run with code 3 when the input file `input` lies inside this directory, where
    // the run's own files could overwrite it.
    void refuseInput(const std::string& input) const;

  private:
    std::string numbered(const char* stem, int64_t a, int64_t b = -1) const;

    std::string dir_;
    int lockFd_ = -1;
};

// The files and directories this process made for its runs, so that only they are ever removed.
// Every scratch file is created new: nothing already under its name is followed, opened or
// written. Calls from several threads are safe; `hold` keeps files from being made meanwhile.
class ScratchFiles {
  public:
    // The record of this process.
    static ScratchFiles& process();

    // Creates `path` for reading and writing (mode 0600) and records it; returns its descriptor.
    // A regular file of this user with no other link under the name (a page an earlier run left,
    // or this run's own) is removed first, unless the name is protected; anything else there (a
    // symbolic link, a hard link, another user's file, a directory) is a name planted there:
    // code 3 naming it. Other failures stop the run with `failCode` after a line with the path
    // and the system's reason.
    int create(const std::string& path, int failCode);
    // Creates the directory `path` (mode 0700) and records it; false when something is already
    // there (errno EEXIST), code 3 on any other failure.
    bool makeDirectory(const std::string& path);
    // Creates a fresh directory base/motif-XXXXXX (mode 0700), records it and returns its path;
    // code 3 when it cannot be made.
    std::string makeTemporaryDirectory(const std::string& base);
    // Moves `from`, a file this process made, onto `to`, which must be absent or a regular file of
    // this user (a file of this run); anything else there, or a failure, stops the run with
    // code 3.
    void rename(const std::string& from, const std::string& to);
    // Opens the lock file `path` of the scratch directory `dir` and takes its lock for as long
    // as the returned descriptor stays open: the file is made (and recorded) when missing, or an
    // existing regular file is opened without writing to it. Code 3 when another run holds the
    // lock or the file cannot be used.
    int lock(const std::string& path, const std::string& dir);
    // Marks `names` in the directory `dir` as files that were there before the run: create()
    // never replaces them (code 3 instead), so no file of the user is lost to a scratch name.
    void protect(const std::string& dir, const std::set<std::string>& names);

    // Removes every recorded file under `dir` (every one when `dir` is empty), then the recorded
    // directory `dir` itself when this process made it and it is empty; returns whether the
    // directory is gone (or was not this process's to remove).
    bool remove(const std::string& dir = "");
    // Stops every other thread from creating or removing files while the lock lives.
    std::unique_lock<std::recursive_mutex> hold() {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }

  private:
    bool isProtected(const std::string& path) const;

    mutable std::recursive_mutex mutex_;
    std::set<std::string> files_;
    std::set<std::string> locks_;                             // lock files this process made
    std::map<std::string, std::set<std::string>> protected_;  // by directory
    std::vector<std::string> dirs_;
};

// Opens an existing scratch file for reading without following a symbolic link; failure stops the
// run with code 7 after a line with the path and the system's reason.
int openScratchFile(const std::string& path);

// Checksum of a block of bytes (XXH3, 64 bits): what a page file or descriptor held when written.
uint64_t checksum(const void* data, size_t bytes);

// Writes records of `length` little-endian doubles through a large buffer, keeping the checksum
// of what it wrote; a file that cannot be created, written or closed stops the run with
// `failCode` after a line naming the path.
class RecordWriter {
  public:
    RecordWriter(int length, int failCode);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    void write(const double* row);
    // Closes the file; returns the checksum of all bytes written since open.
    uint64_t close();

  private:
    void flush();

    int length_;
    int failCode_;
    std::FILE* file_ = nullptr;
    std::string path_;
    std::vector<double> buf_;
    size_t used_ = 0;
    ::XXH3_state_s* hash_ = nullptr;
};

// A file mapped read-only into memory; a failure stops the run with code 7.
class MappedFile {
  public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // Maps the first `bytes` bytes of `path` (which must hold them).
    const void* map(const std::string& path, size_t bytes);
    // Lets go of the mapped pages this process holds (they are read again from the file when
    // touched), so random reads over a large file do not pile up in its memory.
    void release();
    // Reads `bytes` bytes from `offset` of the mapped file into `out` without mapping them (a
    // page touched through the mapping may bring many pages around it into this process's
    // memory); thread-safe. A failure stops the run with code 7.
    void read(void* out, size_t bytes, uint64_t offset) const;

  private:
    void* addr_ = nullptr;
    size_t bytes_ = 0;
    int fd_ = -1;
    std::string path_;
};

// Writes `n` locations as little-endian int64 values and returns their checksum; failures stop
// the run with code 6.
uint64_t writeDescriptor(const std::string& path, const int64_t* locs, int64_t n);

// Reads exactly `n` locations; a missing, unreadable or short descriptor stops the run with
// code 7.
void readDescriptor(const std::string& path, int64_t* locs, int64_t n);

// Reads whole records of `length` doubles into `data`, at most `maxRows`; returns the number of
// whole records read. A file that cannot be opened or read stops the run with code 7 after a
// line with the path and the system's reason.
int64_t readRecords(const std::string& path, double* data, int64_t maxRows, int length);

// ScratchFiles::process().rename(from, to).
void replaceFile(const std::string& from, const std::string& to);

// Creates a scratch file (ScratchFiles::create) and returns a stream writing to it; failure stops
// the run with code 3.
std::FILE* createScratchStream(const std::string& path);
// Closes a text file made by createScratchStream; failure stops the run with code 3.
void closeText(std::FILE* f, const std::string& path);

}  // namespace motif
