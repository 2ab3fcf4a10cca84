#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace motif {

class BlockSums;

// `count` little-endian values of `itemSize` bytes (8: float64, 4: float32) stored from byte
// `offset` of a file: what the page sources and the plot read.
struct ValueFile {
    std::string path;
    uint64_t offset = 0;
    int itemSize = 8;
    int64_t count = 0;
    // A copy the run wrote (a staged input): the checksums of its blocks, which every read of it
    // is checked against.
    std::shared_ptr<const BlockSums> sums;
};

// Reads the values of a ValueFile as doubles, front to back from any position.
class ValueReader {
  public:
    // Code 2 when the file cannot be opened.
    explicit ValueReader(const ValueFile& file);
    ~ValueReader();
    ValueReader(const ValueReader&) = delete;
    ValueReader& operator=(const ValueReader&) = delete;

    // Moves to value `index` (0-based).
    void seek(int64_t index);
    // Reads the next `n` values into `out`; kErrInvalidInput when the file ends sooner (it
    // changed), and for a file with sums kErrCorruptPage when a block it reads is not what was
    // written.
    void read(double* out, int64_t n);

  private:
    // The next `bytes` bytes of a file with sums, through a window of whole blocks checked as
    // each is read.
    void readWindowed(char* out, size_t bytes);

    ValueFile file_;
    std::FILE* f_ = nullptr;
    int64_t next_ = 0;
    std::vector<float> narrow_;
    std::vector<char> window_, scratch_;
    uint64_t windowAt_ = 0;  // the file's byte at window_[0]
};

}  // namespace motif
