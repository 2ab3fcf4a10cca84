#pragma once

// The files of a search on disk: the cell file, which holds the objects in cell order, and its
// cell table, checked against what was written whenever they are read.
#include <xxhash.h>

#include <cstdint>
#include <string>
#include <vector>

#include "motif/fast_disk.h"

namespace motif {

// The cell file: objects at fixed offsets, read and written whole; failures stop the run. It is
// made new as a scratch file, and read without following a link; the other members of a team
// open the file the first one made to write their objects into it.
enum class CellAccess { kCreate, kRead, kJoin };
class CellFile {
  public:
    CellFile(const std::string& path, CellAccess access);
    ~CellFile();
    CellFile(const CellFile&) = delete;
    CellFile& operator=(const CellFile&) = delete;

    uint64_t size();
    void write(const void* data, size_t bytes, uint64_t offset);
    void read(void* data, size_t bytes, uint64_t offset);
    // Reads the objects of `cell` into `out`, checked against the cell's checksum and every
    // location against the range of positions [0, positions) before any of it is used.
    void readCell(const CellEntry& cell, StoredObject* out, int64_t positions, int threads);

  private:
    static int openToWrite(const std::string& path);
    [[noreturn]] void fail(int code, const char* what);
    std::string path_;
    int fd_ = -1;
};

// What the cell table's reader checks it against: the objects it covers and its checksum; and
// the steps of the stored bound vectors.
struct TableSeal {
    int64_t objects = 0;
    uint64_t check = 0;
    CellScales scales{};
};

// An object's share of its cell's checksum: its XXH3, seeded with its index in the cell file.
inline uint64_t objectCheck(const StoredObject& o, int64_t index) {
    return XXH3_64bits_withSeed(&o, sizeof o, static_cast<uint64_t>(index));
}

// The cell table as the index file holds it: the number of cells, then the cells.
std::vector<char> encodeCellTable(const std::vector<CellEntry>& cells);

// Reads the cell table back, checked against what was written: its checksum and its shape.
std::vector<CellEntry> readCells(const DiskPlan& plan, const TableSeal& seal);

}  // namespace motif
