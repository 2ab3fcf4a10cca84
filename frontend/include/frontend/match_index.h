#pragma once

// The index of a series' windows for queries by example: a directory holding
//   index.json   what the index is: its format, LENGTH, the counts, the series it was made of
//                (path, bytes and checksum of that file), and the bytes and checksum of each
//                file below; for raw distances also "normalize": false and the centre and
//                spread of the bound vectors (an index without them is z-normalised);
//   values.f64   the series' values, little-endian float64;
//   bounds.f32   each window's bound vector, kBoundDims little-endian float32 (NaN for a
//                window that has no shape; raw, of the values less the centre, NaN for a window
//                with a value that is not finite), in blocks of kMatchLanes windows coordinate by
//                coordinate (query_match.h), the last block padded with NaN.
// A file's checksums are XXH3-64 of each of its blocks of checksum_block bytes (8 MiB; the last
// one shorter), in hexadecimal, one after the other.
#include <cstdint>
#include <memory>
#include <string>

#include "motif/page_files.h"
#include "motif/query_match.h"

namespace motif::frontend {

// The series an index was made of: a file (its bytes and checksum), or none (values given
// in memory, or standard input).
struct IndexSource {
    std::string path;  // absolute; empty: none
    uint64_t bytes = 0;
    std::string checksum;  // XXH3-64 of each block of 8 MiB, in hexadecimal
};

// The source record of the file at `path` (kErrFileNotFound when it cannot be read).
IndexSource sourceOf(const std::string& path);

// Writes the index of the windows of `length` values of the `count` values at x into `dir`:
// made when missing; an existing directory must be empty or hold an index, which is replaced.
// Every file is put in place only once all are written. Code 3 when the files cannot be made.
// Raw: of the windows' stored values, for raw distances.
void writeIndex(const std::string& dir, const double* x, int64_t count, int length,
                const IndexSource& source, int threads, bool raw = false);

// An index opened for queries: its files mapped and checked against their checksums, and the
// series it was made of against its record (kErrInvalidInput when the series changed or is
// gone, or the index is damaged).
class WindowIndex {
  public:
    explicit WindowIndex(const std::string& dir, bool checkSource = true);
    int length() const { return length_; }
    int64_t count() const { return count_; }
    const std::string& sourcePath() const { return source_.path; }
    // Whether its windows are of raw distances.
    bool raw() const { return raw_; }
    MatchWindows windows() const { return {x_, count_, length_, vec_, raw_, centre_, spread_}; }
    const double* values() const { return x_; }

  private:
    std::string dir_;
    int length_ = 0;
    int64_t count_ = 0;
    IndexSource source_;
    bool raw_ = false;
    double centre_ = 0, spread_ = 0;
    MappedFile values_, bounds_;
    const double* x_ = nullptr;
    const float* vec_ = nullptr;
};

}  // namespace motif::frontend
