/*
 * Reads white-space-separated numbers from a text file through a buffer that grows when a token
 * needs it. token() finds the next token and leaves pos_ at its start; next() parses it and moves
 * past it only on success, while skip() passes over it unparsed. refill() moves the unread bytes
 * to the front, so positions in the buffer must be worked out again after it. readNumber wraps
 * next() for callers that want bad input thrown as an error and a plain false at the end of the
 * file.
 */
#include "motif/number_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "motif/error.h"

namespace motif {
namespace {

// The white space that "%lf" skips.
inline bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool parseNumber(const char* first, const char* last, double& value) {
    if (first == last)
        return false;
    bool negative = false;
    const char* p = first;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // from_chars accepts a minus but no plus, so the sign is taken off by hand. A second sign is
    // refused here, or "+-1" would pass as -1.
    if (p == last || *p == '+' || *p == '-')
        return false;
    if (last - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // Hexadecimal floats are rare: strtod reads them exactly as "%lf" does (the library's
        // hexadecimal from_chars also takes "0xinf" and an exponent of "p+-1").
        const std::string copy(first, last);
        char* end = nullptr;
        errno = 0;
        value = std::strtod(copy.c_str(), &end);
        return end == copy.c_str() + copy.size();
    }
    const auto format = std::chars_format::general;
    double v = 0;
    auto [ptr, ec] = std::from_chars(p, last, v, format);
    // Tested before the range, so that "1e999x" is refused although "1e999" is accepted as
    // HUGE_VAL.
    if (ptr != last)
        return false;
    if (ec == std::errc::result_out_of_range) {
        // Overflow and underflow give what strtod gives (+-HUGE_VAL, or a tiny value).
        std::string copy(first, last);
        value = std::strtod(copy.c_str(), nullptr);
        return true;
    }
    if (ec != std::errc())
        return false;
    value = negative ? -v : v;
    return true;
}

bool parseDecimalComma(const char* first, const char* last, double& value) {
    const char* comma = std::find(first, last, ',');
    // Exactly one comma and no point: "3,14" is read as 3.14, while "1,2,3" and "1,234.5" are
    // ambiguous and refused.
    if (comma == last || std::find(comma + 1, last, ',') != last ||
        std::find(first, last, '.') != last)
        return false;
    // The token with a point for its comma; a short one is copied on the stack.
    char small[64];
    std::string big;
    const size_t n = static_cast<size_t>(last - first);
    char* copy = small;
    // parseNumber works on a range and needs no terminator, so a token of exactly 64 characters
    // still fits the array.
    if (n > sizeof small) {
        big.resize(n);
        copy = big.data();
    }
    std::memcpy(copy, first, n);
    copy[comma - first] = '.';
    return parseNumber(copy, copy + n, value);
}

NumberReader::NumberReader(const std::string& path, size_t bufferBytes)
    : buf_(bufferBytes < 64 ? 64 : bufferBytes) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_)
        errno_ = errno;
}

NumberReader::~NumberReader() {
    if (file_)
        std::fclose(file_);
}

bool NumberReader::refill() {
    if (eof_)
        return false;
    // Keep the unread tail (a token split across reads) at the front.
    const size_t keep = len_ - pos_;
    // A full buffer of unread bytes must grow: fread would otherwise be asked for 0 bytes and its
    // result taken for the end of the file.
    if (keep == buf_.size())
        buf_.resize(buf_.size() * 2);
    std::memmove(buf_.data(), buf_.data() + pos_, keep);
    pos_ = 0;
    len_ = keep;
    const size_t got = std::fread(buf_.data() + len_, 1, buf_.size() - len_, file_);
    len_ += got;
    if (got == 0) {
        eof_ = true;
        if (std::ferror(file_))
            errno_ = errno;
    }
    return got != 0;
}

NumberReader::Status NumberReader::token(size_t& end, bool bounded) {
    if (!file_)
        return Status::kReadError;
    for (;;) {
        for (; pos_ < len_ && isSpace(buf_[pos_]); ++pos_) {
            // Lines are counted for messages: LF, CR LF and a lone CR each end one.
            const char c = buf_[pos_];
            // In CR LF the CR counts the line and the LF after it does not. The flag is a member
            // because the two may arrive in different reads.
            if (c == '\r' || (c == '\n' && !afterCr_))
                ++line_;
            afterCr_ = c == '\r';
        }
        if (pos_ < len_)
            break;
        if (!refill())
            return std::ferror(file_) ? Status::kReadError : Status::kEnd;
    }
    afterCr_ = false;
    end = pos_;
    for (;;) {
        while (end < len_ && !isSpace(buf_[end]))
            ++end;
        // `bounded` limits how far a broken file can grow the buffer; skip() passes false, so a
        // token of any length counts as one.
        if (end - pos_ > kMaxToken && bounded)
            return Status::kTooLong;
        // At the end of the file a token needs no white space after it, so a last number without a
        // newline is still returned.
        if (end < len_ || eof_)
            break;
        if (!bounded) {
            // Skipping: what was scanned of the token need not be kept.
            pos_ = end;
        }
        // Kept relative to pos_, because refill() moves the token to the front and may reallocate
        // the buffer.
        const size_t offset = end - pos_;
        if (!refill() && std::ferror(file_))
            return Status::kReadError;
        end = pos_ + offset;
    }
    return Status::kNumber;
}

NumberReader::Status NumberReader::next(double& value) {
    refusedEnd_ = 0;
    size_t end = 0;
    const Status s = token(end, true);
    if (s != Status::kNumber)
        return s;
    const char* first = buf_.data() + pos_;
    if (!parseNumber(first, buf_.data() + end, value) &&
        !(decimalComma_ && parseDecimalComma(first, buf_.data() + end, value))) {
        // pos_ stays at the refused token: refused() can show it, another next() meets it again,
        // and skip() gets past it.
        refusedEnd_ = end;
        return Status::kInvalid;
    }
    pos_ = end;
    ++count_;
    return Status::kNumber;
}

std::string_view NumberReader::refused() const {
    // The view points into the buffer, so copy it before reading on. It is empty unless the last
    // next() returned kInvalid.
    return {buf_.data() + pos_, refusedEnd_ > pos_ ? refusedEnd_ - pos_ : 0};
}

bool NumberReader::skip() {
    size_t end = 0;
    if (token(end, false) != Status::kNumber)
        return false;
    pos_ = end;
    return true;
}

void requireOpen(const NumberReader& reader, const std::string& what) {
    if (!reader.ok())
        error(kErrFileNotFound, "Cannot open " + what + ": " + std::strerror(reader.errorNumber()));
}

bool readNumber(NumberReader& reader, double& value, const std::string& source) {
    const NumberReader::Status status = reader.next(value);
    if (status == NumberReader::Status::kNumber)
        return true;
    // A failed read leaves the count alone: the bad token is number count() + 1.
    const std::string position = std::to_string(reader.count() + 1);
    switch (status) {
        case NumberReader::Status::kNumber:
        case NumberReader::Status::kEnd:
            return false;
        case NumberReader::Status::kInvalid:
            error(kErrInvalidInput, source + ": value " + position + " is not a number");
        case NumberReader::Status::kTooLong:
            error(kErrInvalidInput, source + ": value " + position +
                                        " is not a number (a token longer than " +
                                        std::to_string(NumberReader::kMaxToken) + " characters)");
        case NumberReader::Status::kReadError:
            break;
    }
    // Reached for read errors only; the end of the file has already returned false.
    error(kErrInvalidInput, source + " cannot be read: " + std::strerror(reader.errorNumber()));
}

}  // namespace motif
