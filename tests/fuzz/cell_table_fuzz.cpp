// The cell table of the search on disk, decoded from arbitrary bytes: the first 8 are the number
// of objects of the cell file (a little-endian int64), the rest the table as the index file holds
// it. A table accepted must be what the search relies on, and encode back to the same bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "motif/error.h"
#include "motif/fast_disk.h"

namespace {

void run(const uint8_t* data, size_t size) {
    if (size < sizeof(int64_t))
        return;
    int64_t objects = 0;
    std::memcpy(&objects, data, sizeof objects);
    const uint8_t* table = data + sizeof objects;
    const size_t bytes = size - sizeof objects;
    std::vector<motif::CellEntry> cells;
    try {
        cells = motif::decodeCellTable(table, bytes, objects, "fuzz.idx");
    } catch (const motif::MotifError&) {
        return;
    }
    const int64_t n = static_cast<int64_t>(cells.size());
    fuzz::check(bytes == sizeof n + sizeof(motif::CellEntry) * cells.size(),
                "a table is accepted whose size is not that of its cells");
    int64_t stored = 0;
    std::memcpy(&stored, table, sizeof stored);
    fuzz::check(stored == n, "the table's count is not the number of cells decoded");
    fuzz::check(n == 0 || std::memcmp(table + sizeof n, cells.data(), sizeof(cells[0]) * n) == 0,
                "the cells decoded are not those stored");
    int64_t next = 0;
    for (int64_t c = 0; c < n; ++c) {
        const motif::CellEntry& e = cells[c];
        fuzz::check(c == 0 || e.key > cells[c - 1].key, "cells out of key order are accepted");
        fuzz::check(e.first == next && e.count > 0 && e.count <= objects - next,
                    "cells that do not follow each other are accepted");
        next += e.count;
    }
    fuzz::check(next == objects, "cells that do not hold every object are accepted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::runInput(run, data, size);
}
