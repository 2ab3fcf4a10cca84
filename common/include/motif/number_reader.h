#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace motif {

// Reads white-space separated decimal numbers (what "%lf" accepts: sign, decimals, exponent,
// hexadecimal, inf, nan) from a file through large buffered reads.
class NumberReader {
  public:
    // kInvalid: a token that is not a number; kTooLong: a token longer than kMaxToken characters;
    // kReadError: the file could not be read (errorNumber() tells why).
    enum class Status { kNumber, kEnd, kInvalid, kTooLong, kReadError };

    // Longest token read; a longer one is invalid input, so memory stays bounded on any file.
    static constexpr size_t kMaxToken = 4096;

    // Opens `path`; ok() tells whether that worked, errorNumber() why not.
    explicit NumberReader(const std::string& path, size_t bufferBytes = 1 << 20);
    ~NumberReader();
    NumberReader(const NumberReader&) = delete;
    NumberReader& operator=(const NumberReader&) = delete;

    bool ok() const { return file_ != nullptr; }
    // errno of the failed open or read.
    int errorNumber() const { return errno_; }
    // Next number into `value`: kEnd at a clean end of input; any other status but kNumber leaves
    // the reader at that token.
    Status next(double& value);
    // Passes over the next token whatever it holds; false at the end of input or a read error.
    bool skip();
    // Numbers read so far; after a failed next() the 1-based position of the bad token is
    // count() + 1.
    int64_t count() const { return count_; }
    // The line (from 1) of the token last read or refused; a line ends at LF, CR LF or a lone CR.
    int64_t line() const { return line_; }
    // After next() returned kInvalid, the token refused.
    std::string_view refused() const;
    // With `on`, a token whose one comma stands for the decimal point is read too.
    void readDecimalComma(bool on) { decimalComma_ = on; }

  private:
    bool refill();
    // Finds the next token in buf_[pos_, end); kNumber means one was found.
    Status token(size_t& end, bool bounded);

    std::FILE* file_ = nullptr;
    std::vector<char> buf_;
    size_t pos_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
    int errno_ = 0;
    int64_t count_ = 0;
    int64_t line_ = 1;
    bool afterCr_ = false;  // the white space last passed over ended at a CR
    size_t refusedEnd_ = 0;
    bool decimalComma_ = false;
};

// The next number of `reader` into `value`; false at a clean end of input. A token that is not a
// number, or a read error, stops the run with kErrInvalidInput after a line naming `source` and the
// token's position or the system's reason.
bool readNumber(NumberReader& reader, double& value, const std::string& source);

// Stops the run with kErrFileNotFound after a line "Cannot open <what>: <reason>" when `reader`
// could not open its file.
void requireOpen(const NumberReader& reader, const std::string& what);

// Parses one whole token as a number; false when the token is not entirely a number.
bool parseNumber(const char* first, const char* last, double& value);

// Parses a token whose one comma is the decimal mark, as in "-0,25": false when the token holds
// no comma, more than one, or a point too (a thousands mark, as in "1.234,5", is not read).
bool parseDecimalComma(const char* first, const char* last, double& value);

}  // namespace motif
