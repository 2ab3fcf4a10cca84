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
#include <filesystem>
#include <new>

#include "motif/error.h"
#include "motif/page_store.h"

static_assert(std::endian::native == std::endian::little,
              "page files hold little-endian values exactly as in memory");

namespace motif {
namespace {

constexpr size_t kWriteBufferBytes = 4 << 20;

// A stream over the descriptor `fd`, which it then owns.
std::FILE* openStream(int fd, const char* mode, int failCode, const std::string& path) {
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
        failOn(failCode, "Cannot open", path);
    }
    return f;
}

}  // namespace

ScratchDir::ScratchDir(std::string dir, bool join) : dir_(std::move(dir)) {
    if (dir_.empty())
        dir_.push_back('.');
    // Held open while the store lives (the same hold as the process that took it, when joined):
    // every page is made, read and replaced relative to it.
    ScratchFiles& files = ScratchFiles::process();
    files.openDirectory(dir_, !join);
    if (join)
        return;
    try {
        lockFd_ = files.lock(path("lock"), dir_);
    } catch (const MotifError&) {
        files.closeDirectory(dir_);
        throw;
    }
}

ScratchDir::~ScratchDir() {
    if (lockFd_ >= 0)
        ::close(lockFd_);
    ScratchFiles::process().closeDirectory(dir_);
}

// Builds "dir/stem" followed by the numbers joined with "_".
std::string ScratchDir::numbered(const char* stem, int64_t a, int64_t b) const {
    std::string name = dir_;
    name += '/';
    name += stem;
    name += std::to_string(a);
    if (b >= 0) {
        name += '_';
        name += std::to_string(b);
    }
    return name;
}

std::string ScratchDir::pageFile(int64_t n) const {
    return numbered("p_", n);
}
std::string ScratchDir::pageDesc(int64_t n) const {
    return numbered("p_desc_", n);
}
std::string ScratchDir::mergeFile(int64_t w, int64_t n) const {
    return numbered("p_", w, n);
}
std::string ScratchDir::mergeDesc(int64_t w, int64_t n) const {
    return numbered("p_desc_", w, n);
}

void ScratchDir::refuseInput(const std::string& input) const {
    namespace fs = std::filesystem;
    std::error_code ec1, ec2;
    const fs::path dir = fs::canonical(dir_, ec1);
    const fs::path file = fs::weakly_canonical(input, ec2);
    if (ec1 || ec2)
        return;  // nothing to compare; opening the input reports its own problem
    if (std::mismatch(dir.begin(), dir.end(), file.begin(), file.end()).first == dir.end())
        error(kErrOutputFile, "Input file " + input + " lies inside the scratch directory " + dir_ +
                                  ", whose files the run writes");
}

uint64_t checksum(const void* data, size_t bytes) {
    return XXH3_64bits(data, bytes);
}

RecordWriter::RecordWriter(int length, int failCode)
    : length_(length),
      failCode_(failCode),
      buf_(std::max<size_t>(length, kWriteBufferBytes / sizeof(double))),
      hash_(XXH3_createState()) {
    if (!hash_)
        throw std::bad_alloc();
}

RecordWriter::~RecordWriter() {
    if (file_)
        std::fclose(file_);
    XXH3_freeState(hash_);
}

void RecordWriter::open(const std::string& path) {
    path_ = path;
    used_ = 0;
    XXH3_64bits_reset(hash_);
    file_ = openStream(ScratchFiles::process().create(path, failCode_), "wb", failCode_, path);
}

void RecordWriter::write(const double* row) {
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
    XXH3_64bits_update(hash_, buf_.data(), sizeof(double) * used_);
    used_ = 0;
}

uint64_t RecordWriter::close() {
    flush();
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0)
        failOn(failCode_, "Cannot write", path_);
    return XXH3_64bits_digest(hash_);
}

uint64_t writeDescriptor(const std::string& path, const int64_t* locs, int64_t n) {
    std::FILE* f = openStream(ScratchFiles::process().create(path, kErrDescriptor), "wb",
                              kErrDescriptor, path);
    const bool ok = std::fwrite(locs, sizeof(int64_t), n, f) == static_cast<size_t>(n);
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
    if (addr_)
        ::munmap(addr_, bytes_);
    if (fd_ >= 0)
        ::close(fd_);
}

const void* MappedFile::map(const std::string& path, size_t bytes) {
    const int fd = openScratchFile(path);
    struct stat st;
    if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < bytes) {
        ::close(fd);
        error(kErrCorruptPage, "Series copy " + path + " is shorter than written");
    }
    void* a = bytes ? ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0) : nullptr;
    if (a == MAP_FAILED) {
        ::close(fd);
        failOn(kErrMemory, "Cannot map", path);
    }
    addr_ = a;
    bytes_ = bytes;
    fd_ = fd;
    path_ = path;
    return a;
}

void MappedFile::read(void* out, size_t bytes, uint64_t offset) const {
    readAt(fd_, out, bytes, offset, path_);
}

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
    char* p = static_cast<char*>(out);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failOn(kErrCorruptPage, "Cannot read", name);
        if (n == 0)
            error(kErrCorruptPage, name + " is shorter than written");
        p += n;
        bytes -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

void MappedFile::release() {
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
    const bool bad = std::ferror(f);
    if (std::fclose(f) != 0 || bad)
        failOn(kErrOutputFile, "Cannot write", path);
}

PageStore::PageStore(const std::string& dir, int length, bool join)
    : dir_(dir, join), length_(length), writer_(length, kErrOutputFile), copy_(1, kErrOutputFile) {}

void PageStore::beginSeriesCopy() {
    copy_.open(dir_.path("series.f64"));
}

std::unique_ptr<PageStore> PageStore::open(const std::string& dir, int length, Team& team,
                                           bool held) {
    if (held)
        return std::make_unique<PageStore>(dir, length, true);
    std::unique_ptr<PageStore> store;
    if (team.root())
        store = std::make_unique<PageStore>(dir, length);
    team.barrier();
    if (!team.root())
        store = std::make_unique<PageStore>(dir, length, true);
    return store;
}

const double* PageStore::mapSeriesCopy(int64_t n) {
    if (copy_.isOpen())
        copySum_ = copy_.close();
    mapped_ = static_cast<const double*>(map_.map(dir_.path("series.f64"), sizeof(double) * n));
    return mapped_;
}

void PageStore::checkSeriesCopy(int64_t n, uint64_t sum) {
    const uint64_t got = map_.readPieces(sizeof(double) * static_cast<size_t>(n));
    if (got != sum)
        error(kErrCorruptPage,
              "Series copy " + dir_.path("series.f64") + " no longer holds what was written to it");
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

PageCheck PageStore::endPage(const int64_t* locs, int64_t n) {
    PageCheck check;
    check.records = writer_.close();
    check.descriptor = writeDescriptor(descPath_, locs, n);
    return check;
}

void PageStore::commitMerge(int64_t w, int64_t start, int64_t end) {
    for (int64_t n = start; n < end; ++n) {
        replaceFile(dir_.mergeDesc(w, n), dir_.pageDesc(n));
        replaceFile(dir_.mergeFile(w, n), dir_.pageFile(n));
    }
}

void PageStore::readPage(int64_t pNo, int64_t expected, const PageCheck& check, double* data,
                         int64_t* locs, int64_t maxRows) {
    readDescriptor(dir_.pageDesc(pNo), locs, expected);
    const int64_t i = readRecords(dir_.pageFile(pNo), data, maxRows, length_);
    if (i != expected)
        error(kErrCorruptPage, "i is " + std::to_string(i) + " and pS is " +
                                   std::to_string(expected) + "  and pNo is " +
                                   std::to_string(pNo) + "\n");
    if (checksum(data, sizeof(double) * expected * length_) != check.records ||
        checksum(locs, sizeof(int64_t) * expected) != check.descriptor)
        error(kErrCorruptPage, "Page " + std::to_string(pNo) + " (" + dir_.pageFile(pNo) +
                                   ") no longer holds what was written to it");
}

void PageStore::writeReferences(const double* values, int count, int length) {
    const std::string refPath = dir_.path("ref.txt");
    std::FILE* f = createScratchStream(refPath);
    for (int r = 0; r < count; ++r) {
        for (int k = 0; k < length; ++k)
            std::fprintf(f, "%lf ", values[static_cast<int64_t>(r) * length + k]);
        std::fprintf(f, "\n");
    }
    closeText(f, refPath);
}

}  // namespace motif
