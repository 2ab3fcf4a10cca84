/*
 * Reads the header of a .npy file, judges whether its values can be used, and writes arrays in the
 * same format. npyHeaderLength tells from the first bytes how long the header is; parseNpyHeader
 * needs at least that many bytes and runs DictParser over the text between prefix and data.
 * npyItemSize then checks dtype and memory order, and npyDataBytes works out the size of the data.
 * Malformed headers and unsupported dtypes end in bad(), which does not return, so code after a
 * check may rely on it; npyDataBytes reports overflow through its result instead.
 */
#include "frontend/npy.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "motif/error.h"

namespace motif::frontend {
namespace {

// The hex escape ends at the N, which is no hex digit. kMagicBytes leaves out the literal's
// closing zero byte.
constexpr char kMagic[] = "\x93NUMPY";
constexpr size_t kMagicBytes = 6;

[[noreturn]] void bad(const std::string& name, const std::string& why) {
    error(kErrInvalidInput, "File " + name + " is no .npy file this program reads: " + why);
}

// Reads the Python literal dictionary of a header: {'descr': '<f8', 'fortran_order': False,
// 'shape': (3, 4), } with any spacing.
class DictParser {
  public:
    DictParser(std::string_view text, const std::string& name) : s_(text), name_(name) {}

    NpyHeader parse() {
        NpyHeader h;
        bool haveDescr = false, haveOrder = false, haveShape = false;
        expect('{');
        // A comma may be followed directly by the closing brace, as the top of the loop tests for
        // it again. The keys may come in any order, and a repeated key overwrites the earlier
        // value. An empty dictionary leaves at once and fails the check of the three flags; text
        // after the brace, such as padding, is not looked at.
        for (;;) {
            skipSpace();
            if (peek() == '}')
                break;
            const std::string key = string();
            expect(':');
            skipSpace();
            if (key == "descr") {
                if (peek() == '[')
                    bad(name_, "a structured dtype is not a series of numbers");
                h.descr = string();
                haveDescr = true;
            } else if (key == "fortran_order") {
                h.fortranOrder = boolean();
                haveOrder = true;
            } else if (key == "shape") {
                h.shape = tuple();
                haveShape = true;
            } else {
                bad(name_, "unexpected key " + quoteInput(key) + " in the header");
            }
            skipSpace();
            if (peek() == ',')
                ++pos_;
            else if (peek() != '}')
                bad(name_, "malformed header dictionary");
        }
        if (!haveDescr || !haveOrder || !haveShape)
            bad(name_, "the header lacks one of 'descr', 'fortran_order' and 'shape'");
        return h;
    }

  private:
    // Gives a zero byte at the end of the text, which matches none of the expected characters, so
    // a header cut short ends in bad() instead of a read out of range.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    void skipSpace() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
    }
    void expect(char c) {
        skipSpace();
        if (peek() != c)
            bad(name_, std::string("malformed header dictionary (expected '") + c + "')");
        ++pos_;
    }
    // The text runs to the next quote of the kind that opened it; a backslash has no special
    // meaning.
    std::string string() {
        skipSpace();
        const char quote = peek();
        if (quote != '\'' && quote != '"')
            bad(name_, "malformed header dictionary (expected a quoted string)");
        const size_t end = s_.find(quote, pos_ + 1);
        if (end == std::string_view::npos)
            bad(name_, "malformed header dictionary (unterminated string)");
        std::string out(s_.substr(pos_ + 1, end - pos_ - 1));
        pos_ = end + 1;
        return out;
    }
    bool boolean() {
        if (s_.substr(pos_, 4) == "True") {
            pos_ += 4;
            return true;
        }
        if (s_.substr(pos_, 5) == "False") {
            pos_ += 5;
            return false;
        }
        bad(name_, "malformed header dictionary (fortran_order is not True or False)");
    }
    // Takes "()", which gives no dimensions, "(3,)" and "(3, 4)". A minus sign is no digit and is
    // refused, so the dimensions are never negative.
    std::vector<int64_t> tuple() {
        std::vector<int64_t> dims;
        expect('(');
        for (;;) {
            skipSpace();
            if (peek() == ')')
                break;
            if (!std::isdigit(static_cast<unsigned char>(peek())))
                bad(name_, "malformed shape in the header");
            int64_t v = 0;
            while (std::isdigit(static_cast<unsigned char>(peek()))) {
                const int digit = peek() - '0';
                // Tested before multiplying, as signed overflow is undefined. With v =
                // 922337203685477580, a digit of 7 gives exactly the largest int64_t and passes,
                // while 8 lowers the limit to 922337203685477579 and is refused.
                if (v > (std::numeric_limits<int64_t>::max() - digit) / 10)
                    bad(name_, "a dimension of the shape is too large");
                v = v * 10 + digit;
                ++pos_;
            }
            if (peek() == 'L')  // written by old Python 2 versions
                ++pos_;
            dims.push_back(v);
            skipSpace();
            if (peek() == ',')
                ++pos_;
            else if (peek() != ')')
                bad(name_, "malformed shape in the header");
        }
        ++pos_;
        return dims;
    }

    std::string_view s_;
    // A reference, as s_ is a view: the parser must not outlive either argument.
    const std::string& name_;
    size_t pos_ = 0;
};

// The product of the dimensions; false when it exceeds the range of int64_t.
bool shapeProduct(const std::vector<int64_t>& shape, int64_t& n) {
    // An empty shape keeps this 1: a scalar holds one value.
    n = 1;
    // Zeros are looked for first because the product could overflow before reaching one, as in
    // (2^62, 4, 0).
    if (std::find(shape.begin(), shape.end(), 0) != shape.end()) {
        n = 0;  // an empty array, whatever its other dimensions
        return true;
    }
    for (int64_t d : shape)
        if (__builtin_mul_overflow(n, d, &n))
            return false;
    return true;
}

}  // namespace

// Stops at the largest int64_t when the product overflows. parseNpyHeader refuses such shapes, so
// for its headers the count is exact.
int64_t NpyHeader::count() const {
    int64_t n = 1;
    return shapeProduct(shape, n) ? n : std::numeric_limits<int64_t>::max();
}

// False when either the count or the count times itemSize overflows. Shape (3, 4) with 8-byte
// items gives 96. itemSize must not be negative, since the cast would make it huge.
bool npyDataBytes(const NpyHeader& h, int itemSize, uint64_t& bytes) {
    int64_t n = 1;
    return shapeProduct(h.shape, n) &&
           !__builtin_mul_overflow(static_cast<uint64_t>(n), static_cast<uint64_t>(itemSize),
                                   &bytes);
}

std::string npyShapeText(const NpyHeader& h) {
    std::string s = "(";
    for (size_t k = 0; k < h.shape.size(); ++k)
        s += (k ? ", " : "") + std::to_string(h.shape[k]);
    return s + (h.shape.size() == 1 ? ",)" : ")");
}

uint64_t npyHeaderLength(std::string_view prefix, const std::string& name) {
    // The size is tested first, so memcmp and the reads of bytes 6 to 9 stay within the prefix.
    if (prefix.size() < kMagicBytes + 4 || std::memcmp(prefix.data(), kMagic, kMagicBytes) != 0)
        bad(name, "it does not begin with the .npy magic string");
    const auto byte = [&](size_t i) {
        // Goes through uint8_t because char may be signed, and a byte of 0x80 or more would
        // otherwise spread its sign over the upper bits.
        return static_cast<uint64_t>(static_cast<uint8_t>(prefix[i]));
    };
    const int major = static_cast<int>(byte(6));
    // The length field is little-endian and does not count the 10 bytes before the text: bytes
    // 0x76 0x01 mean 118 + 256 = 374, so the data begins at 384.
    if (major == 1)
        return 10 + (byte(8) | byte(9) << 8);
    if (major == 2 || major == 3) {
        if (prefix.size() < kNpyPrefixBytes)
            bad(name, "the header is cut short");
        return 12 + (byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24);
    }
    bad(name, "format version " + std::to_string(major) + " is unknown");
}

NpyHeader parseNpyHeader(std::string_view bytes, const std::string& name) {
    const uint64_t total = npyHeaderLength(bytes, name);
    if (bytes.size() < total)
        bad(name, "the header is cut short");
    const size_t start = static_cast<uint8_t>(bytes[6]) == 1 ? 10 : 12;
    NpyHeader h = DictParser(bytes.substr(start, total - start), name).parse();
    int64_t n = 1;
    // Refused here so that later code can multiply out the shape without meeting an overflow.
    if (!shapeProduct(h.shape, n))
        bad(name, "the shape " + npyShapeText(h) + " holds too many values");
    h.dataOffset = total;
    return h;
}

int npyItemSize(const NpyHeader& h, const std::string& name) {
    const std::string& d = h.descr;
    if (d.size() == 3 && (d[0] == '>') && d[1] == 'f')
        bad(name, "dtype " + quoteInput(d) +
                      " is big-endian; only little-endian float64 and float32 are read");
    int size = 0;
    if (d.size() == 3 && (d[0] == '<' || d[0] == '=') && d[1] == 'f')
        size = d[2] == '8' ? 8 : d[2] == '4' ? 4 : 0;
    if (size == 0)
        bad(name, "dtype " + quoteInput(d) + " is not float64 ('<f8') or float32 ('<f4')");
    // With at most one dimension above 1, both memory orders lay the values out alike. A
    // Fortran-order array of shape (1, 5) is therefore accepted, and one of shape (2, 3) refused.
    int longDims = 0;
    for (int64_t dim : h.shape)
        longDims += dim > 1;
    if (h.fortranOrder && longDims > 1)
        bad(name, "the array is in Fortran order; only C order is read");
    return size;
}

void writeNpy(OutputFiles& out, const std::string& path, const std::string& what, const char* descr,
              const void* data, int64_t count, int itemSize, int64_t columns) {
    // 12 values with 3 columns give "4, 3"; with columns 0 they give "12,", the comma making it a
    // Python tuple. count has to be a multiple of columns, as the division rounds down while all
    // count values are written.
    const std::string shape = columns > 0
                                  ? std::to_string(count / columns) + ", " + std::to_string(columns)
                                  : std::to_string(count) + ",";
    std::string dict = std::string("{'descr': '") + descr +
                       "', 'fortran_order': False, 'shape': (" + shape + "), }";
    // Version 1.0: the header padded with blanks to a multiple of 64 bytes, ending in a newline.
    const size_t unpadded = kMagicBytes + 4 + dict.size() + 1;
    // For '<f8' and 12 values in one dimension the dictionary has 58 characters, so unpadded is 69
    // and 59 blanks bring the header to 128 bytes. The outer remainder adds none when the length
    // already fits.
    dict.append((64 - unpadded % 64) % 64, ' ');
    dict.push_back('\n');
    std::FILE* f = out.open(path, what);
    // Taken after the padding and newline, which the length field includes. The field has 16 bits,
    // so descr must stay short.
    const uint16_t len = static_cast<uint16_t>(dict.size());
    const unsigned char lenBytes[2] = {static_cast<unsigned char>(len & 0xff),
                                       static_cast<unsigned char>(len >> 8)};
    // A failed write is kept by the stream and reported by the set's commit().
    std::fwrite(kMagic, 1, kMagicBytes, f);
    std::fwrite("\x01\x00", 1, 2, f);
    std::fwrite(lenBytes, 1, 2, f);
    std::fwrite(dict.data(), 1, dict.size(), f);
    std::fwrite(data, static_cast<size_t>(itemSize), static_cast<size_t>(count), f);
}

}  // namespace motif::frontend
