/*
 * Stores fixed-length records of doubles and their location lists in scratch files, and reads them
 * back with a check that they still hold what was written. Two levels of XXH3 sums do this: one
 * over a whole file, taken while it is written, and a list of sums per block, which lets part of a
 * file be checked alone. A page begins with beginPage or beginMergePage, takes its records through
 * the shared writer, and ends with endPage, whose sums readPage needs later. Merged pages keep
 * separate names until commitMerge moves them over the final ones.
 */
#include "motif/page_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#include "motif/check.h"
#include "motif/error.h"
#include "motif/page_store.h"

static_assert(std::endian::native == std::endian::little,
              "page files hold little-endian values exactly as in memory");

namespace motif {
namespace {

// 4 MiB, or 524288 doubles. A record longer than that gets a buffer of exactly one record.
constexpr size_t kWriteBufferBytes = 4 << 20;

// A stream over the descriptor `fd`, which it then owns.
std::FILE* openStream(int fd, const char* mode, int failCode, const std::string& path) {
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        // close() may overwrite errno, so the value fdopen left is put back before the failure is
        // reported.
        const int err = errno;
        ::close(fd);
        errno = err;
        failOn(failCode, "Cannot open", path);
    }
    return f;
}

}  // namespace

// Gives the same value as the streaming state in RecordWriter for the same bytes, so a page read
// in one go can be compared with the sum taken piece by piece.
uint64_t checksum(const void* data, size_t bytes) {
    return XXH3_64bits(data, bytes);
}

// The sums don't depend on how the data is cut into calls. If blocks were 4 bytes, adds of 3 and
// then 6 bytes would complete block 0 with one byte, hash block 1 straight from the input and keep
// the last byte in partial_.
void BlockSums::add(const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    bytes_ += bytes;
    if (!partial_.empty()) {
        const size_t take = std::min(bytes, kBlockBytes - partial_.size());
        partial_.insert(partial_.end(), p, p + take);
        p += take;
        bytes -= take;
        if (partial_.size() < kBlockBytes)
            return;
        sums_.push_back(XXH3_64bits(partial_.data(), kBlockBytes));
        partial_.clear();
    }
    for (; bytes >= kBlockBytes; p += kBlockBytes, bytes -= kBlockBytes)
        sums_.push_back(XXH3_64bits(p, kBlockBytes));
    // partial_ is empty by now, and what is left is shorter than a block.
    partial_.assign(p, p + bytes);
}

// Gives a short last block a sum over its own length. Call it once, after the last add: further
// data would follow a short block and shift every later block off its index.
void BlockSums::finish() {
    if (!partial_.empty())
        sums_.push_back(XXH3_64bits(partial_.data(), partial_.size()));
    partial_.clear();
    partial_.shrink_to_fit();
}

// The range must start on a block boundary and end on one or at the end of the data. With 4-byte
// blocks and 10 bytes in all, 6 bytes at 4 are compared as blocks of 4 and 2, while 5 bytes at 4
// are refused because the last block is incomplete.
bool BlockSums::matches(const void* data, size_t bytes, uint64_t at) const {
    const char* p = static_cast<const char*>(data);
    if (at % kBlockBytes != 0 || at + bytes > bytes_)
        return false;
    for (uint64_t k = at / kBlockBytes; bytes > 0; ++k) {
        const size_t len = std::min<uint64_t>(kBlockBytes, bytes_ - k * kBlockBytes);
        if (len > bytes || k >= sums_.size() || XXH3_64bits(p, len) != sums_[k])
            return false;
        p += len;
        bytes -= len;
    }
    return true;
}

// Layout: the byte count (8 bytes), the written flag (1 byte), then 8 bytes per sum, so three sums
// take 33 bytes. partial_ isn't stored, so finish() must come first.
std::string BlockSums::encode() const {
    std::string out(sizeof bytes_ + 1 + sizeof(uint64_t) * sums_.size(), '\0');
    std::memcpy(out.data(), &bytes_, sizeof bytes_);
    out[sizeof bytes_] = written_ ? 1 : 0;
    if (!sums_.empty())
        std::memcpy(out.data() + sizeof bytes_ + 1, sums_.data(), sizeof(uint64_t) * sums_.size());
    return out;
}

BlockSums BlockSums::decode(const std::string& bytes) {
    MOTIF_CHECK(bytes.size() >= sizeof(uint64_t) + 1 &&
                (bytes.size() - sizeof(uint64_t) - 1) % sizeof(uint64_t) == 0);
    BlockSums s(bytes[sizeof(uint64_t)] != 0);
    // The sums start at byte 9, which isn't aligned for uint64_t, so they are copied out and not
    // read in place.
    std::memcpy(&s.bytes_, bytes.data(), sizeof s.bytes_);
    s.sums_.resize((bytes.size() - sizeof(uint64_t) - 1) / sizeof(uint64_t));
    if (!s.sums_.empty())
        std::memcpy(s.sums_.data(), bytes.data() + sizeof(uint64_t) + 1,
                    sizeof(uint64_t) * s.sums_.size());
    return s;
}

void fileChanged(const std::string& path, const BlockSums& sums) {
    error(kErrCorruptPage, sums.written() ? "Copy " + path +
                                                " of the values no longer holds what was "
                                                "written to it"
                                          : "File " + path +
                                                " changed during the run: it no longer holds "
                                                "what the run first read from it");
}

namespace {

// Reads `bytes` bytes from `offset` of `fd` into `out` when the file holds them; false when it
// ends sooner.
bool readFully(int fd, char* out, size_t bytes, uint64_t offset, const std::string& path) {
    // pread may return fewer bytes than asked, so it is repeated until the range is full. It takes
    // its own offset and leaves the position of the descriptor alone. A read error is reported
    // here; only the end of the file returns false.
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, out, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failOn(kErrCorruptPage, "Cannot read", path);
        if (n == 0)
            return false;
        out += n;
        bytes -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Reads the blocks [at, at + bytes) of `fd` (whole blocks, or up to the end of what `sums`
// describe) into `out` and checks them.
void readBlocks(int fd, const BlockSums& sums, char* out, uint64_t at, uint64_t bytes,
                const std::string& path) {
    if (!readFully(fd, out, bytes, at, path) || !sums.matches(out, bytes, at))
        fileChanged(path, sums);
}

}  // namespace

// With 4-byte blocks and 10 bytes described, reading 7 bytes at 2 gives end 9, lo 4 and hi 8:
// bytes 2 to 3 come through block 0, block 4 goes straight to `out`, and byte 8 comes through the
// last block, which is 2 bytes long.
void readChecked(int fd, const BlockSums& sums, void* out, size_t bytes, uint64_t offset,
                 const std::string& path, std::vector<char>& scratch) {
    constexpr uint64_t B = BlockSums::kBlockBytes;
    const uint64_t end = offset + bytes;
    // Checked first because the block lengths below subtract from sums.bytes() and would wrap if
    // the range went past it.
    if (end > sums.bytes())
        fileChanged(path, sums);  // beyond what was written
    if (bytes == 0)
        return;
    char* o = static_cast<char*>(out);
    // The whole blocks within the range are read where they go, the partial ones at its ends
    // through `scratch`.
    const uint64_t lo = (offset + B - 1) / B * B;
    // A short last block counts as whole when the range reaches the end of the data, since its sum
    // covers just those bytes.
    const uint64_t hi = end == sums.bytes() ? end : end / B * B;
    // A sum can only be checked over its full block, so the whole block is read even for a few
    // bytes, and [from, to) is then copied out.
    const auto partial = [&](uint64_t block, uint64_t from, uint64_t to) {
        const uint64_t len = std::min(B, sums.bytes() - block);
        scratch.resize(len);
        readBlocks(fd, sums, scratch.data(), block, len, path);
        std::memcpy(o + (from - offset), scratch.data() + (from - block), to - from);
    };
    // With 4-byte blocks, the range 5 to 7 gives lo 8 and hi 4, so hi - lo would wrap. The range 2
    // to 7 gives lo and hi both 4 and is read as two partial blocks.
    if (lo >= hi) {  // within one block, or across the boundary of two
        for (uint64_t block = offset / B * B; block < end; block += B)
            partial(block, std::max(block, offset), std::min(block + B, end));
        return;
    }
    if (offset < lo)
        partial(lo - B, offset, lo);
    readBlocks(fd, sums, o + (lo - offset), lo, hi - lo, path);
    if (hi < end)
        partial(hi, hi, end);
}

RecordWriter::RecordWriter(int length, int failCode, bool blockSums)
    : length_(length),
      failCode_(failCode),
      takeBlocks_(blockSums),
      buf_(std::max<size_t>(length, kWriteBufferBytes / sizeof(double))),
      hash_(XXH3_createState()) {
    if (!hash_)
        throw std::bad_alloc();
}

// file_ is still set only if close() was not reached; rows waiting in buf_ are then dropped.
RecordWriter::~RecordWriter() {
    if (file_)
        std::fclose(file_);
    XXH3_freeState(hash_);
}

// Makes the writer ready for another file, so the previous one must be closed first. The block
// sums are a new object each time, which leaves those of an earlier file intact for whoever still
// holds them.
void RecordWriter::open(const std::string& path) {
    path_ = path;
    used_ = 0;
    XXH3_64bits_reset(hash_);
    blocks_ = takeBlocks_ ? std::make_shared<BlockSums>() : nullptr;
    file_ = openStream(ScratchFiles::process().create(path, failCode_), "wb", failCode_, path);
}

void RecordWriter::write(const double* row) {
    // The buffer has room for at least one record, so a row fits after a flush. With records of
    // 1000 doubles, 524 rows fit and the next write flushes first.
    if (used_ + length_ > buf_.size())
        flush();
    std::memcpy(buf_.data() + used_, row, sizeof(double) * length_);
    used_ += length_;
}

void RecordWriter::flush() {
    if (used_ == 0)
        return;
    if (std::fwrite(buf_.data(), sizeof(double), used_, file_) != used_)
        failOn(failCode_, "Cannot write", path_);
    // The sums take the same bytes, in the same order, as the file.
    XXH3_64bits_update(hash_, buf_.data(), sizeof(double) * used_);
    if (blocks_)
        blocks_->add(buf_.data(), sizeof(double) * used_);
    used_ = 0;
}

uint64_t RecordWriter::close() {
    flush();
    if (blocks_)
        blocks_->finish();
    std::FILE* f = file_;
    // Cleared before fclose so that the destructor can't close the stream a second time if the
    // failure leaves by an exception.
    file_ = nullptr;
    // stdio may still hold data, so a failed write can show up only here.
    if (std::fclose(f) != 0)
        failOn(failCode_, "Cannot write", path_);
    return XXH3_64bits_digest(hash_);
}

uint64_t writeDescriptor(const std::string& path, const int64_t* locs, int64_t n) {
    std::FILE* f = openStream(ScratchFiles::process().create(path, kErrDescriptor), "wb",
                              kErrDescriptor, path);
    const bool ok = std::fwrite(locs, sizeof(int64_t), n, f) == static_cast<size_t>(n);
    // fclose comes first in the condition so that the file is closed even after a short write.
    if (std::fclose(f) != 0 || !ok)
        failOn(kErrDescriptor, "Cannot write", path);
    return checksum(locs, sizeof(int64_t) * n);
}

void readDescriptor(const std::string& path, int64_t* locs, int64_t n) {
    std::FILE* f = openStream(openScratchFile(path), "rb", kErrCorruptPage, path);
    const size_t got = std::fread(locs, sizeof(int64_t), n, f);
    if (std::ferror(f))
        failOn(kErrCorruptPage, "Cannot read", path);
    std::fclose(f);
    if (got != static_cast<size_t>(n))
        error(kErrCorruptPage, "Page descriptor " + path + " holds " + std::to_string(got) +
                                   " locations, expected " + std::to_string(n));
}

// Returns the number of complete records, at most maxRows. Records of 100 doubles take 800 bytes,
// so a file of 2000 bytes gives 2 and its last 400 bytes are not counted.
int64_t readRecords(const std::string& path, double* data, int64_t maxRows, int length) {
    std::FILE* f = openStream(openScratchFile(path), "rb", kErrCorruptPage, path);
    const size_t rowBytes = sizeof(double) * length;
    const size_t got = std::fread(data, 1, rowBytes * maxRows, f);
    if (std::ferror(f))
        failOn(kErrCorruptPage, "Cannot read", path);
    std::fclose(f);
    return static_cast<int64_t>(got / rowBytes);
}

MappedFile::~MappedFile() {
    // The guard must stop watching the range before it is unmapped.
    guard_.unwatch();
    if (addr_)
        ::munmap(addr_, bytes_);
    if (fd_ >= 0)
        ::close(fd_);
}

const void* MappedFile::map(const std::string& path, size_t bytes) {
    const int fd = openScratchFile(path);
    struct stat st;
    // Touching mapped pages beyond the end of a file raises SIGBUS, so the length is checked
    // before mapping.
    if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < bytes) {
        ::close(fd);
        error(kErrCorruptPage, "Series copy " + path + " is shorter than written");
    }
    // mmap refuses a length of zero, so an empty mapping has a null address, which is not a
    // failure here.
    void* a = bytes ? ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0) : nullptr;
    if (a == MAP_FAILED) {
        ::close(fd);
        failOn(kErrMemory, "Cannot map", path);
    }
    addr_ = a;
    bytes_ = bytes;
    fd_ = fd;
    path_ = path;
    guard_.watch(a, bytes);
    return a;
}

const void* MappedFile::mapChecked(const std::string& path, size_t bytes,
                                   std::shared_ptr<const BlockSums> sums) {
    if (sums && sums->bytes() < bytes)
        fileChanged(path, *sums);  // mapping more than was written
    const void* a = map(path, bytes);
    if (sums) {
        // check() returns at once while sums_ is empty, so it has to be set first.
        sums_ = std::move(sums);
        check();
        return a;
    }
    // With no sums given, the content as it is now becomes the reference for later checks. The
    // flag is false because the run didn't write this file, which also selects the wording in
    // fileChanged.
    auto taken = std::make_shared<BlockSums>(false);
    readPieces(bytes, [&](const char* piece, size_t len) { taken->add(piece, len); });
    taken->finish();
    sums_ = std::move(taken);
    return a;
}

// Reads through the descriptor and not the mapping, so a file that has become shorter gives a
// short read instead of a fault.
void MappedFile::check() const {
    if (!sums_)
        return;
    if (guard_.cut())
        fileChanged(path_, *sums_);  // a read through the mapping met the file cut short
    constexpr uint64_t B = BlockSums::kBlockBytes;
    // It must be a multiple of the block size, or matches() would refuse the pieces after the
    // first.
    constexpr uint64_t kPiece = uint64_t{16} << 20;  // whole blocks
    // The blocks that hold the mapped bytes.
    const uint64_t end = std::min<uint64_t>(sums_->bytes(), (bytes_ + B - 1) / B * B);
    std::vector<char> piece(std::min(end, kPiece));
    for (uint64_t at = 0; at < end; at += kPiece)
        readBlocks(fd_, *sums_, piece.data(), at, std::min(kPiece, end - at), path_);
}

// Checks only that the bytes are there; their content is compared in readChecked.
void MappedFile::read(void* out, size_t bytes, uint64_t offset) const {
    if (!sums_) {
        readAt(fd_, out, bytes, offset, path_);
        return;
    }
    if (offset + bytes > sums_->bytes() ||
        !readFully(fd_, static_cast<char*>(out), bytes, offset, path_))
        fileChanged(path_, *sums_);
}

void MappedFile::readChecked(void* out, size_t bytes, uint64_t offset) const {
    if (!sums_) {
        read(out, bytes, offset);
        return;
    }
    // One buffer per thread, so simultaneous calls don't share it and later calls reuse its
    // memory.
    thread_local std::vector<char> scratch;
    motif::readChecked(fd_, *sums_, out, bytes, offset, path_, scratch);
}

// Returns the sum over the first `bytes` bytes, equal to checksum() of them. 40 MiB arrive as
// pieces of 16, 16 and 8 MiB. The callback may be empty, and its pointer holds good only during
// the call, as the next piece overwrites the buffer.
uint64_t MappedFile::readPieces(size_t bytes,
                                const std::function<void(const char*, size_t)>& piece) const {
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    std::vector<char> buffer(std::min<size_t>(bytes, size_t{16} << 20));
    for (size_t at = 0; at < bytes; at += buffer.size()) {
        const size_t len = std::min(buffer.size(), bytes - at);
        read(buffer.data(), len, at);
        XXH3_64bits_update(state, buffer.data(), len);
        if (piece)
            piece(buffer.data(), len);
    }
    const uint64_t sum = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return sum;
}

void readAt(int fd, void* out, size_t bytes, uint64_t offset, const std::string& name) {
    if (!readFully(fd, static_cast<char*>(out), bytes, offset, name))
        error(kErrCorruptPage, name + " is shorter than written");
}

void MappedFile::release() {
    // Drops the resident pages but keeps the mapping, so the address stays valid and later reads
    // fetch the pages from the file again.
    if (addr_)
        ::madvise(addr_, bytes_, MADV_DONTNEED);
}

void replaceFile(const std::string& from, const std::string& to) {
    ScratchFiles::process().rename(from, to);
}

std::FILE* createScratchStream(const std::string& path) {
    return openStream(ScratchFiles::process().create(path, kErrOutputFile), "w", kErrOutputFile,
                      path);
}

void closeText(std::FILE* f, const std::string& path) {
    // Picks up any earlier failed fprintf, and must be asked before fclose ends the stream.
    const bool bad = std::ferror(f);
    if (std::fclose(f) != 0 || bad)
        failOn(kErrOutputFile, "Cannot write", path);
}

PageStore::PageStore(const std::string& dir, int length, bool join, const std::string& identity)
    : dir_(dir, ScratchDirOptions{.join = join, .identity = identity}),
      length_(length),
      writer_(length, kErrOutputFile),
      copy_(1, kErrOutputFile) {}

void PageStore::beginSeriesCopy() {
    copy_.open(dir_.file(ScratchName::kSeriesCopy));
}

// Unless `held` is set, every member of the team has to call this, because of the broadcast. The
// root creates its store before that, so the directory exists when the others join it.
std::unique_ptr<PageStore> PageStore::open(const std::string& dir, int length, Team& team,
                                           bool held) {
    if (held)
        return std::make_unique<PageStore>(dir, length, true);
    std::unique_ptr<PageStore> store;
    if (team.root())
        store = std::make_unique<PageStore>(dir, length);
    // The others join the directory the first member holds, not whatever has its name by now.
    const std::string identity = team.broadcast(store ? store->dir_.identity() : std::string());
    if (!team.root())
        store = std::make_unique<PageStore>(dir, length, true, identity);
    return store;
}

const double* PageStore::mapSeriesCopy(int64_t n) {
    // Closing writes out the buffered values, without which the file could be shorter than map()
    // requires. A store that didn't write the copy skips this and just maps it.
    if (copy_.isOpen())
        copySum_ = copy_.close();
    mapped_ = static_cast<const double*>(
        map_.map(dir_.file(ScratchName::kSeriesCopy), sizeof(double) * n));
    return mapped_;
}

// Needs the mapping made by mapSeriesCopy. The values are read again through the descriptor, and
// cut() adds the case where a read through the mapping already met a shortened file.
void PageStore::checkSeriesCopy(int64_t n, uint64_t sum) {
    checkedValues_ = n;
    checkedSum_ = sum;
    const uint64_t got = map_.readPieces(sizeof(double) * static_cast<size_t>(n));
    if (got != sum || map_.cut())
        error(kErrCorruptPage, "Series copy " + dir_.file(ScratchName::kSeriesCopy) +
                                   " no longer holds what was written to it");
    map_.release();
}

void PageStore::beginPage(int64_t pNo) {
    writer_.open(dir_.pageFile(pNo));
    descPath_ = dir_.pageDesc(pNo);
}

void PageStore::beginMergePage(int64_t w, int64_t n) {
    writer_.open(dir_.mergeFile(w, n));
    descPath_ = dir_.mergeDesc(w, n);
}

// `n` must be the number of records written since the page was begun, as readPage expects one
// count for both files.
PageCheck PageStore::endPage(const int64_t* locs, int64_t n) {
    PageCheck check;
    check.records = writer_.close();
    check.descriptor = writeDescriptor(descPath_, locs, n);
    return check;
}

// Works on the half-open range: start 4 and end 7 move the merged files of pages 4, 5 and 6. Each
// of them must have been through endPage.
void PageStore::commitMerge(int64_t w, int64_t start, int64_t end) {
    for (int64_t n = start; n < end; ++n) {
        replaceFile(dir_.mergeDesc(w, n), dir_.pageDesc(n));
        replaceFile(dir_.mergeFile(w, n), dir_.pageFile(n));
    }
}

// `locs` needs room for `expected` entries and `data` for maxRows records. The counts are compared
// before the sums, so a short page is reported with its count and the sums cover only values that
// were read.
void PageStore::readPage(int64_t pNo, int64_t expected, const PageCheck& check, double* data,
                         int64_t* locs, int64_t maxRows) {
    readDescriptor(dir_.pageDesc(pNo), locs, expected);
    const int64_t i = readRecords(dir_.pageFile(pNo), data, maxRows, length_);
    if (i != expected)
        error(kErrCorruptPage, "Page " + std::to_string(pNo) + " (" + dir_.pageFile(pNo) +
                                   ") holds only " + std::to_string(i) + " of the " +
                                   std::to_string(expected) + " records written to it\ni is " +
                                   std::to_string(i) + " and pS is " + std::to_string(expected) +
                                   "  and pNo is " + std::to_string(pNo) + "\n");
    if (checksum(data, sizeof(double) * expected * length_) != check.records ||
        checksum(locs, sizeof(int64_t) * expected) != check.descriptor)
        error(kErrCorruptPage, "Page " + std::to_string(pNo) + " (" + dir_.pageFile(pNo) +
                                   ") no longer holds what was written to it");
}

// Writes one line of text per reference. %lf keeps six decimals, so 0.1234567 is written as
// 0.123457.
void PageStore::writeReferences(const double* values, int count, int length) {
    const std::string refPath = dir_.file(ScratchName::kReferences);
    std::FILE* f = createScratchStream(refPath);
    for (int r = 0; r < count; ++r) {
        for (int k = 0; k < length; ++k)
            std::fprintf(f, "%lf ", values[static_cast<int64_t>(r) * length + k]);
        std::fprintf(f, "\n");
    }
    closeText(f, refPath);
}

}  // namespace motif
