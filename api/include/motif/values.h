#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace motif {

// `count` little-endian values of `itemSize` bytes (8: float64, 4: float32) stored from byte
// `offset` of a file: what the page sources and the plot read.
struct ValueFile {
    std::string path;
    uint64_t offset = 0;
    int itemSize = 8;
    int64_t count = 0;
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
    // Reads the next `n` values into `out`; code 9 when the file ends sooner (it changed).
    void read(double* out, int64_t n);

  private:
    ValueFile file_;
    std::FILE* f_ = nullptr;
    int64_t next_ = 0;
    std::vector<float> narrow_;
};

}  // namespace motif
