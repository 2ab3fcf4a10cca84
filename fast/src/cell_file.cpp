/*
 * Moves objects and their cell table between memory and scratch files, and stops the run when what
 * comes back differs from what was written. Objects lie back to back, so an object's index times
 * its size is its byte offset, and a cell is a run of consecutive indexes. The table must be read
 * first: readCells checks its size and checksum, then decodeCellTable its structure, and the
 * entries it returns tell readCell where to read and which sum to expect.
 */
#include "cell_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "motif/error.h"
#include "motif/page_files.h"
#include "motif/scratch_files.h"

namespace motif {

// Joining neither creates nor truncates the file, so the creating member must have made it before
// another opens it with kJoin.
CellFile::CellFile(const std::string& path, CellAccess access)
    : path_(path),
      fd_(access == CellAccess::kCreate ? ScratchFiles::process().create(path, kErrOutputFile)
          : access == CellAccess::kRead ? openScratchFile(path)
                                        : openToWrite(path)) {}

CellFile::~CellFile() {
    ::close(fd_);
}

uint64_t CellFile::size() {
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        fail(kErrCorruptPage, "Cannot read");
    return static_cast<uint64_t>(st.st_size);
}

void CellFile::write(const void* data, size_t bytes, uint64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd_, p, bytes, static_cast<off_t>(offset));
        // An interrupted call wrote nothing, so the same range is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(kErrOutputFile, "Cannot write");
        // pwrite may accept only part of the range: of 100 bytes at offset 1000, a return of 60
        // leaves 40 to write at 1060.
        p += n;
        bytes -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

void CellFile::read(void* data, size_t bytes, uint64_t offset) {
    readAt(fd_, data, bytes, offset, "Cell file " + path_);
}

void CellFile::readCell(const CellEntry& cell, StoredObject* out, int64_t positions, int threads) {
    read(out, sizeof(StoredObject) * cell.count, sizeof(StoredObject) * cell.first);
    uint64_t sum = 0;
    bool inRange = true;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(+ : sum) \
    reduction(&& : inRange) if (cell.count > 4096)
    for (int64_t k = 0; k < cell.count; ++k) {
        // The seed is the index in the whole file, so an intact object at the wrong place changes
        // the sum. Unsigned addition wraps and ignores order, so the threads' partial sums combine
        // to the same total however the loop is split.
        sum += objectCheck(out[k], cell.first + k);
        inRange = inRange && out[k].loc >= 0 && out[k].loc < positions;
    }
    if (sum != cell.check || !inRange)
        error(kErrCorruptPage, "Cell file " + path_ +
                                   " no longer holds what was written to it (objects " +
                                   std::to_string(cell.first) + " to " +
                                   std::to_string(cell.first + cell.count - 1) + ")");
}

int CellFile::openToWrite(const std::string& path) {
    // Relative to the held scratch directory: a directory moved under the run is still its.
    const int fd = ScratchFiles::process().open(path, O_WRONLY | O_CLOEXEC);
    struct stat st;
    // A file that opens but is not a regular one owned by the effective user is refused as
    // replaced.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        error(kErrOutputFile,
              "Cannot write " + path + ": " + (fd < 0 ? std::strerror(errno) : "replaced"));
    return fd;
}

// Reports errno, so it must be called before another call can change it.
void CellFile::fail(int code, const char* what) {
    error(code, std::string(what) + " " + path_ + ": " + std::strerror(errno));
}

std::vector<char> encodeCellTable(const std::vector<CellEntry>& cells) {
    const int64_t n = static_cast<int64_t>(cells.size());
    std::vector<char> table(sizeof n + sizeof(CellEntry) * cells.size());
    std::memcpy(table.data(), &n, sizeof n);
    if (n > 0)
        std::memcpy(table.data() + sizeof n, cells.data(), sizeof(CellEntry) * cells.size());
    return table;
}

std::vector<CellEntry> readCells(const DiskPlan& plan, const TableSeal& seal) {
    CellFile idx(plan.indexFile, CellAccess::kRead);
    const uint64_t bytes = idx.size();
    const uint64_t expected =
        sizeof(int64_t) + sizeof(CellEntry) * static_cast<uint64_t>(seal.objects);
    // Checked before the buffer is allocated, so an overgrown file cannot dictate how much memory
    // is taken.
    if (bytes > expected)  // a table never has more cells than objects
        error(kErrCorruptPage, "Cell table " + plan.indexFile + " holds " + std::to_string(bytes) +
                                   " bytes, more than written");
    std::vector<char> table(static_cast<size_t>(bytes));
    idx.read(table.data(), table.size(), 0);
    if (checksum(table.data(), table.size()) != seal.check)
        error(kErrCorruptPage,
              "Cell table " + plan.indexFile + " no longer holds what was written to it");
    return decodeCellTable(table.data(), table.size(), seal.objects, plan.indexFile);
}

// Sums of adjacent pieces add up to the cell's sum if each passes its own file index: 3 objects
// from 100 plus 2 from 103 equal 5 from 100.
uint64_t cellChecksum(const StoredObject* objs, int64_t count, int64_t first) {
    uint64_t sum = 0;
    for (int64_t k = 0; k < count; ++k)
        sum += objectCheck(objs[k], first + k);
    return sum;
}

std::vector<CellEntry> decodeCellTable(const void* data, size_t bytes, int64_t objects,
                                       const std::string& name) {
    const auto bad = [&name](const std::string& why) {
        error(kErrCorruptPage, "Cell table " + name + " is damaged: " + why);
    };
    int64_t n = 0;
    if (bytes < sizeof n)
        bad("it holds " + std::to_string(bytes) + " bytes, less than its count of cells");
    std::memcpy(&n, data, sizeof n);
    // The division bounds n first, so the multiplication after it cannot overflow.
    if (n < 0 || static_cast<uint64_t>(n) > (bytes - sizeof n) / sizeof(CellEntry) ||
        bytes != sizeof n + sizeof(CellEntry) * static_cast<size_t>(n))
        bad("a count of " + std::to_string(n) + " cells in " + std::to_string(bytes) + " bytes");
    std::vector<CellEntry> cells(static_cast<size_t>(n));
    if (n > 0)
        std::memcpy(cells.data(), static_cast<const char*>(data) + sizeof n,
                    sizeof(CellEntry) * cells.size());
    int64_t next = 0;
    for (size_t c = 0; c < cells.size(); ++c) {
        const CellEntry& e = cells[c];
        if (c > 0 && e.key <= cells[c - 1].key)
            bad("cell " + std::to_string(c) + " is out of order");
        // Cells must tile the objects without gap or overlap. With 10 objects and a first cell of
        // 4, the next must start at 4 and hold at most 6; comparing with the remainder avoids
        // overflowing next + count.
        if (e.first != next || e.count <= 0 || e.count > objects - next)
            bad("cell " + std::to_string(c) + " holds objects " + std::to_string(e.first) + " + " +
                std::to_string(e.count) + " of " + std::to_string(objects));
        next += e.count;
    }
    if (next != objects)
        bad("its cells hold " + std::to_string(next) + " objects of " + std::to_string(objects));
    return cells;
}

}  // namespace motif
