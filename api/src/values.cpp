/*
 * Reads values from a file as float64, whether it stores 8-byte or 4-byte floats, starting at a
 * position that seek() sets and each read moves on. A file with block sums is read in windows of
 * whole blocks, each checked before its values are handed out; any other file is read through the
 * plain stream. Failures end in an error, never in a short result.
 */
#include "motif/values.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "motif/error.h"
#include "motif/page_files.h"
#include "motif/scratch_files.h"

namespace motif {
namespace {

[[noreturn]] void invalid(const std::string& text) {
    error(kErrInvalidInput, text);
}

}  // namespace

ValueReader::ValueReader(const ValueFile& file) : file_(file) {
    f_ = openToRead(file.path);  // a staged copy through the scratch directory the run holds
    if (!f_)
        error(kErrFileNotFound, "Cannot open " + file.path + ": " + std::strerror(errno));
    // 4-byte values pass through this buffer of 65536 items to be widened.
    if (file.itemSize == 4)
        narrow_.resize(1 << 16);
    seek(0);
}

ValueReader::~ValueReader() {
    if (f_)
        std::fclose(f_);
}

// The index counts values, not bytes: with offset 128 and 4-byte items, index 10 is byte 168. The
// checked path finds its place from `next_` alone, so both must be set together.
void ValueReader::seek(int64_t index) {
    if (::fseeko(f_, static_cast<off_t>(file_.offset + index * file_.itemSize), SEEK_SET) != 0)
        invalid("Cannot read " + file_.path + ": " + std::strerror(errno));
    next_ = index;
}

// Copies `bytes` from the position of `next_` but does not move it; the caller must.
void ValueReader::readWindowed(char* out, size_t bytes) {
    // About 1 MiB of whole blocks a read of the file.
    constexpr uint64_t kWindow = BlockSums::kBlockBytes * 256;
    uint64_t at = file_.offset + static_cast<uint64_t>(next_) * file_.itemSize;
    if (at + bytes > file_.sums->bytes())
        fileChanged(file_.path, *file_.sums);  // beyond what was written
    while (bytes > 0) {
        // Short reads in a row are served from the window already loaded. An empty window always
        // fails this test, so the first read loads one.
        if (at < windowAt_ || at >= windowAt_ + window_.size()) {
            // Rounding down starts the window on a block boundary, as sums cover whole blocks. The
            // last window is cut to the bytes written.
            windowAt_ = at / kWindow * kWindow;
            window_.resize(std::min(kWindow, file_.sums->bytes() - windowAt_));
            readChecked(::fileno(f_), *file_.sums, window_.data(), window_.size(), windowAt_,
                        file_.path, scratch_);
        }
        // A request that crosses the end of a window is copied in pieces, one for each turn of the
        // loop.
        const size_t len = std::min<uint64_t>(bytes, windowAt_ + window_.size() - at);
        std::memcpy(out, window_.data() + (at - windowAt_), len);
        out += len;
        at += len;
        bytes -= len;
    }
}

// Fills all `n` values or raises an error.
void ValueReader::read(double* out, int64_t n) {
    const auto shortRead = [&](int64_t got) {
        if (std::ferror(f_))
            invalid("Cannot read " + file_.path + ": " + std::strerror(errno));
        invalid("File " + file_.path + " ended at value " + std::to_string(next_ + got) +
                ", expected " + std::to_string(file_.count) + " (was it changed during the run?)");
    };
    if (file_.sums) {
        // A copy the run wrote: read as whole blocks, each checked against its sum.
        if (file_.itemSize == 8) {
            readWindowed(reinterpret_cast<char*>(out), sizeof(double) * static_cast<size_t>(n));
        } else {
            for (int64_t done = 0; done < n;) {
                const int64_t m = std::min<int64_t>(n - done, narrow_.size());
                readWindowed(reinterpret_cast<char*>(narrow_.data()), sizeof(float) * m);
                std::copy_n(narrow_.data(), m, out + done);
                done += m;
                // Moved after each piece, because readWindowed takes the place of the next piece
                // from it.
                next_ += m;
            }
            return;
        }
        next_ += n;
        return;
    }
    if (file_.itemSize == 8) {
        const size_t got = std::fread(out, sizeof(double), n, f_);
        if (got != static_cast<size_t>(n))
            shortRead(static_cast<int64_t>(got));
        next_ += n;
        return;
    }
    int64_t done = 0;
    while (done < n) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(n - done, narrow_.size()));
        const size_t got = std::fread(narrow_.data(), sizeof(float), want, f_);
        std::copy_n(narrow_.data(), got, out + done);
        done += static_cast<int64_t>(got);
        // `next_` still marks the start of this read, so the message adds all values done so far
        // to name where the file ended.
        if (got != want)
            shortRead(done);
    }
    next_ += n;
}

}  // namespace motif
