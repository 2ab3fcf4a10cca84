#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "motif/collector.h"
#include "motif/fast_search.h"
#include "motif/memory_model.h"
#include "motif/znorm.h"

namespace motif {

// An object as its producer hands it to the search on disk: its location, the statistics of
// its exact distance and its bound vector.
struct DiskObject {
    int64_t loc;
    WindowStats stats;
    float vec[kBoundDims];
};

// An object as the cell file holds it, in 64 bytes: its location, the statistics of its
// z-normalisation as computed (sd 0 when its scale is not 1, its statistics then computed again
// from its values), and its bound vector on 16 bits a coordinate, coordinate k being vec[k]
// times the step of the file's CellScales.
struct StoredObject {
    int64_t loc;
    double ref, mean, sd;
    int16_t vec[kBoundDims];
};
static_assert(sizeof(StoredObject) == 64);

// The steps of the bound coordinates of a cell file: each coordinate's largest magnitude over
// the objects spread over 16 bits, and the largest error of a coordinate once stored.
struct CellScales {
    float step[kBoundDims];
    float error[kBoundDims] = {};
    // The steps for coordinates of at most `maxAbs[k]` in magnitude.
    static CellScales of(const double* maxAbs);
    void store(const float* v, int16_t* q) const;
    void load(const int16_t* q, float* v) const;
    float coordinate(const int16_t* q, int k) const { return static_cast<float>(q[k]) * step[k]; }
    // Raises the errors to cover bound vector v stored as q.
    void cover(const float* v, const int16_t* q);
    // How much nearer two stored bound vectors may lie than the vectors they were made of, at
    // most: the grid adds it to its rounding margin, so that the bound stays a lower bound.
    double margin() const;
};

// Objects too many for memory, produced again whenever they are needed.
struct DiskObjects {
    int64_t positions = 0;  // the objects are produced from positions [0, positions)
    // Bytes of values an object brings into memory when produced or measured (a window shares
    // its values with its neighbours; a row has its own): the budget holds them too.
    uint64_t valueBytes = sizeof(double);
    // Appends to `out` the objects of positions [first, last), in position order.
    std::function<void(int64_t first, int64_t last, std::vector<DiskObject>& out, int threads)>
        produce;
    // Exact distance of two objects when it is at most `threshold`, above it otherwise (their
    // bound vectors are not set).
    std::function<double(const DiskObject& a, const DiskObject& b, double threshold)> distance;
    // The statistics of the object at `loc` from its values: needed for objects whose scale is
    // not 1 (values near the ends of the double range), whose statistics the cell file leaves out.
    std::function<WindowStats(int64_t loc)> statsOf;
    // Optional: lets go of what the distances brought into memory (a mapped input's pages).
    std::function<void()> release;
    // Optional: an exact search of all pairs at O(1) a pair, taken instead of the cells when the
    // bound vectors of the head of objects barely prune (white noise).
    std::function<void(Collector&, int threads, FastStats&, Team&)> bruteForce;
    // Which positions pair (as FastObjects).
    PairRule pairs;
    // The bounds' rounding margin (0: boundMargin(length)) and a distance no two objects exceed
    // (0: 2 sqrt(length), that of z-normalised objects).
    double margin = 0, farthest = 0;
    GridTuning tuning;  // of the grids searched in memory
    void letGo() const {
        if (release)
            release();
    }
};

// One entry of the cell table of a search on disk: the cell's key, its first object in the cell
// file, its number of objects and the checksum of those objects (cellChecksum).
struct CellEntry {
    uint64_t key;
    int64_t first, count;
    uint64_t check;
};

// The checksum of `count` objects stored from index `first` on: the sum of each object's XXH3
// seeded with its index, so it can be summed over pieces written in any order and an object
// moved to another place changes it.
uint64_t cellChecksum(const StoredObject* objs, int64_t count, int64_t first);

// Decodes a cell table as the index file holds it (the number of cells as an int64, then the
// entries) for a cell file of `objects` objects: the cells in increasing key order, each holding
// at least one object, one after the other from 0 and `objects` in all. Anything else stops the
// run with kErrCorruptPage naming `name`.
std::vector<CellEntry> decodeCellTable(const void* data, size_t bytes, int64_t objects,
                                       const std::string& name);

// The memory a search on disk aims to stay within, and the file of its cells.
struct DiskPlan {
    uint64_t budget = kDiskDefaultBudgetBytes;
    std::string cellFile;     // the objects, written in cell order
    std::string indexFile;    // the cells: key, first object, count
    double minCellWidth = 0;  // coarse cells at least this wide (fewer, larger reads)
    // Bound coordinates of the coarse cells: 2 or 3 (0: 3 where cells on 2 would crowd beyond
    // the budget); the tests try each.
    int coarseDims = 0;
    // Called once the cell files are written, before they are first read (tests alter them).
    std::function<void()> written;
};

// The plan of a search on disk within `budget` whose cell files lie in the directory `dir`.
DiskPlan cellPlan(const std::string& dir, uint64_t budget);

// The exact search of fastSearch for objects that do not fit in memory. The motif of a head of
// objects (as many as fit, in blocks spread over the positions) is an early threshold t0; every
// object is written to a file in the order of a coarse grid of cells t0 wide on the two (or, where
// cells on two would crowd, three) slowest bound coordinates, so a pair within t0 lies in one cell
// or two neighbouring ones. Each cell's same-cell pairs on a grid half as wide as the threshold
// lower it cheaply; then each cell in turn, the costliest first, is searched with the grid of
// fastSearch (its cells as wide as the threshold then) together with the objects of the neighbours
// that follow it that lie near enough. Where the bounds of the head's pairs barely prune, the
// objects' brute force (when they have one) runs instead. In a team, each member writes the objects
// of its own part of the positions into cell files in a directory every member sees, and the
// members take cells on demand.
FastStats fastSearchOnDisk(const DiskObjects& objects, const DiskPlan& plan, int length,
                           Collector& collector, int threads, Team& team = Team::solo());

}  // namespace motif
