#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "motif/mapping_guard.h"
#include "motif/scratch_files.h"

struct XXH3_state_s;

namespace motif {

// Checksum of a block of bytes (XXH3, 64 bits): what a page file or descriptor held when written.
uint64_t checksum(const void* data, size_t bytes);

// The checksums of a file's blocks of kBlockBytes from its first byte (the last block may be
// shorter), taken as the run writes the file or as it first reads it: every later read of the
// file is checked block by block against them, so that a file changed under the run stops it
// rather than feeding it other values.
class BlockSums {
  public:
    static constexpr size_t kBlockBytes = 4096;
    // `written`: the run wrote the file; otherwise it took the sums as it first read it (the
    // messages say which).
    explicit BlockSums(bool written = true) : written_(written) {}
    // Sums the next `bytes` bytes of the file.
    void add(const void* data, size_t bytes);
    // Sums the last, short block: the file is whole.
    void finish();
    uint64_t bytes() const { return bytes_; }
    bool written() const { return written_; }
    // Whether the `bytes` bytes at `data` are what the file held from byte `at` (a block's
    // start): whole blocks, or up to the file's end.
    bool matches(const void* data, size_t bytes, uint64_t at) const;
    // The sums as bytes, and back, for the other processes of a team.
    std::string encode() const;
    static BlockSums decode(const std::string& bytes);

  private:
    bool written_;
    uint64_t bytes_ = 0;
    std::vector<uint64_t> sums_;
    std::vector<char> partial_;  // the bytes of the block being summed
};

// Stops the run with kErrCorruptPage: the file at `path` no longer holds what `sums` describe.
[[noreturn]] void fileChanged(const std::string& path, const BlockSums& sums);

// Reads `bytes` bytes from byte `offset` of the open file `fd`, which `sums` describe, into
// `out`: the whole blocks they lie in are read into `scratch` and checked first. A file that
// changed, or ends sooner, stops the run with kErrCorruptPage (fileChanged); thread-safe.
void readChecked(int fd, const BlockSums& sums, void* out, size_t bytes, uint64_t offset,
                 const std::string& path, std::vector<char>& scratch);

// Writes records of `length` little-endian doubles through a large buffer, keeping the checksum
// of what it wrote; a file that cannot be created, written or closed stops the run with
// `failCode` after a line naming the path.
class RecordWriter {
  public:
    // With `blockSums`, it also takes the BlockSums of each file it writes.
    RecordWriter(int length, int failCode, bool blockSums = false);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    void write(const double* row);
    // Closes the file; returns the checksum of all bytes written since open.
    uint64_t close();
    // The block sums of the file last closed (null unless asked for).
    std::shared_ptr<const BlockSums> blockSums() const { return blocks_; }

  private:
    void flush();

    int length_;
    int failCode_;
    bool takeBlocks_;
    std::shared_ptr<BlockSums> blocks_;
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
    // Maps them as map() does and reads them back once in pieces (not mapped), checked against
    // `sums` when given (the sums the run took as it wrote the file, covering those bytes), or
    // taking them; from then on readChecked() and check() are checked against them.
    const void* mapChecked(const std::string& path, size_t bytes,
                           std::shared_ptr<const BlockSums> sums);
    // Reads the mapped bytes back in pieces (not mapped) and checks them against the sums of
    // mapChecked: what the mapping showed the run is what the file held (kErrCorruptPage if not).
    void check() const;
    // Whether a read through the mapping met a page the file no longer held (it reads zeros
    // there instead of ending the process).
    bool cut() const { return guard_.cut(); }
    // Lets go of the mapped pages this process holds (they are read again from the file when
    // touched), so random reads over a large file do not pile up in its memory.
    void release();
    // Reads `bytes` bytes from `offset` of the mapped file into `out` without mapping them (a
    // page touched through the mapping may bring many pages around it into this process's
    // memory); thread-safe. A failure stops the run with kErrCorruptPage (fileChanged for a file
    // with sums).
    void read(void* out, size_t bytes, uint64_t offset) const;
    // The same, the whole blocks they lie in read and checked against the sums of mapChecked.
    void readChecked(void* out, size_t bytes, uint64_t offset) const;
    // Reads the first `bytes` bytes back in pieces without mapping them, handing each to
    // `piece` (when given), and returns their checksum as RecordWriter takes it: a file far
    // larger than memory is checked (or copied) without bringing it in.
    uint64_t readPieces(size_t bytes,
                        const std::function<void(const char*, size_t)>& piece = nullptr) const;

  private:
    void* addr_ = nullptr;
    size_t bytes_ = 0;
    int fd_ = -1;
    std::string path_;
    std::shared_ptr<const BlockSums> sums_;
    MappingGuard guard_;
};

// Reads exactly `bytes` bytes from `offset` of the open file `fd` (`name` says what it is in a
// message); thread-safe. A read error or a file ending sooner stops the run with code 7.
void readAt(int fd, void* out, size_t bytes, uint64_t offset, const std::string& name);

// Writes `n` locations as little-endian int64 values and returns their checksum; failures stop
// the run with code 6.
uint64_t writeDescriptor(const std::string& path, const int64_t* locs, int64_t n);

// Reads exactly `n` locations; a missing, unreadable or short descriptor stops the run with
// code 7.
void readDescriptor(const std::string& path, int64_t* locs, int64_t n);

// Reads whole records of `length` doubles into `data`, at most `maxRows`; returns the number of
// whole records read. A file that cannot be opened or read stops the run with kErrCorruptPage after
// a line with the path and the system's reason.
int64_t readRecords(const std::string& path, double* data, int64_t maxRows, int length);

// ScratchFiles::process().rename(from, to).
void replaceFile(const std::string& from, const std::string& to);

// Creates a scratch file (ScratchFiles::create) and returns a stream writing to it; failure stops
// the run with code 3.
std::FILE* createScratchStream(const std::string& path);
// Closes a text file made by createScratchStream; failure stops the run with code 3.
void closeText(std::FILE* f, const std::string& path);

}  // namespace motif
