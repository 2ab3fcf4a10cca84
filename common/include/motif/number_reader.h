#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace motif {

// Reads white-space separated decimal numbers (what "%lf" accepts: sign, decimals, exponent,
// hexadecimal, inf, nan) from a file through large buffered reads.
class NumberReader {
  public:
    enum class Status { kNumber, kEnd, kInvalid };

    // Opens `path`; ok() tells whether that worked.
    explicit NumberReader(const std::string& path, size_t bufferBytes = 1 << 20);
    ~NumberReader();
    NumberReader(const NumberReader&) = delete;
    NumberReader& operator=(const NumberReader&) = delete;

    bool ok() const { return file_ != nullptr; }
    // Next number into `value`: kEnd at a clean end of input, kInvalid at a token that is not a
    // number (or a read error), after which the reader stays at that token.
    Status next(double& value);
    // Numbers read so far; after kInvalid the 1-based position of the bad token is count() + 1.
    int64_t count() const { return count_; }

  private:
    bool refill();

    std::FILE* file_ = nullptr;
    std::vector<char> buf_;
    size_t pos_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
    int64_t count_ = 0;
};

// The next number of `reader` into `value`; false at a clean end of input. A token that is not a
// number stops the run with code 9 after a line naming `source` and the token's position.
bool readNumber(NumberReader& reader, double& value, const std::string& source);

// Parses one whole token as a number; false when the token is not entirely a number.
bool parseNumber(const char* first, const char* last, double& value);

}  // namespace motif
