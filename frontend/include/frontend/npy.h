#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "motif/output_files.h"

namespace motif::frontend {

// What the header of a .npy file says: the dtype string, the order and the shape, and where the
// data begins.
struct NpyHeader {
    std::string descr;  // e.g. "<f8"
    bool fortranOrder = false;
    std::vector<int64_t> shape;  // empty for a scalar
    uint64_t dataOffset = 0;     // bytes before the first value

    // Number of values: the product of the shape (1 for a scalar). parseNpyHeader refuses a
    // shape whose product exceeds int64_t; count() gives INT64_MAX for one.
    int64_t count() const;
};

// Bytes of the values of `h` at `itemSize` bytes each; false when the shape's product or the
// bytes exceed their range (a header that no file of this world matches).
bool npyDataBytes(const NpyHeader& h, int itemSize, uint64_t& bytes);

// The shape as Python writes it: "(2000,)", "(3, 4)", "()".
std::string npyShapeText(const NpyHeader& h);

// Bytes to read before parseNpyHeader can tell the header's full length: magic, version and
// the length field of the longest form.
inline constexpr size_t kNpyPrefixBytes = 12;

// Parses the header at the start of `bytes`, which must hold the whole header (magic, version,
// length field and dictionary; versions 1.0, 2.0 and 3.0). Throws MotifError with kErrInvalidInput
// and a line naming `name` and what is wrong.
NpyHeader parseNpyHeader(std::string_view bytes, const std::string& name);

// The full length of the header that begins with the kNpyPrefixBytes of `prefix`; the same
// errors as parseNpyHeader for a prefix that is no .npy header.
uint64_t npyHeaderLength(std::string_view prefix, const std::string& name);

// Bytes per value of a header this program reads: 8 for little-endian float64, 4 for float32.
// Any other dtype, a big-endian one, or Fortran order of a shape that is not a vector stops with
// kErrInvalidInput after a line saying so.
int npyItemSize(const NpyHeader& h, const std::string& name);

// Writes `count` values of `itemSize` bytes at `data` as a .npy file of dtype `descr` ("<f8",
// "<i8"): one-dimensional, or with `columns` positive, count / columns rows of that many values
// (C order). The file `path` (named `what` in messages) is started in `out` and put in place by
// its commit(), so a failed run leaves no half-written file. Code 3 when it cannot be made.
void writeNpy(OutputFiles& out, const std::string& path, const std::string& what, const char* descr,
              const void* data, int64_t count, int itemSize, int64_t columns = 0);

}  // namespace motif::frontend
