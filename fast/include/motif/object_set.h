#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "motif/collector.h"
#include "motif/fast_disk.h"
#include "motif/fast_search.h"
#include "motif/memory_model.h"
#include "motif/pair_rule.h"
#include "motif/result.h"
#include "motif/team.h"
#include "motif/znorm.h"

namespace motif {

// What the fast search in memory holds for `objects` objects at its peak (saturating; the
// memory model's kFastBytesPerObject each).
uint64_t fastSummaryBytes(int64_t objects);

// The objects of a fast search, drawn from values in memory (or mapped from a file): the windows
// of one series or the rows of a database. Object p starts at value p * stride and has `length`
// values; it is z-normalised on the fly from its own statistics, exactly as a page row is.
struct ObjectSet {
    const double* x = nullptr;
    int64_t positions = 0;  // objects at positions [0, positions)
    int length = 0;
    int64_t stride = 1;       // 1: windows of a series; length: rows of a database
    bool normalized = false;  // rows z-normalised already (NaN where they have no shape)
    // Raw distances: the objects' stored values, not z-normalised (identity statistics); every
    // object whose values are all finite is one, a flat one too.
    bool raw = false;
    // Which positions pair. In a join (pairs.split positive) x holds a first input then a
    // second, objects from pairs.split on are the second's, and windows across the seam are no
    // objects.
    PairRule pairs;
    // Optional: positions that are no objects (left out by earlier motifs).
    std::function<bool(int64_t)> leftOut;
    // Optional: pairs of positions the fast search in memory measures first (SeedPair).
    std::vector<SeedPair> seeds;
    // Optional: lets go of the pages of x the search brought into memory (a mapped file).
    std::function<void()> release;
    // Optional: reads values [first, first + count) of x from the file it is mapped from
    // without mapping them (a range, checked against what the file held when mapped); the
    // search on disk produces its objects and measures its pairs through it, so that the pages
    // of a large file it touches do not pile up beyond its budget.
    std::function<void(int64_t first, int64_t count, double* out)> read;

    // The windows of `length` values of the `count` values at x (windows closer than `length`
    // never pair).
    static ObjectSet windows(const double* x, int64_t count, int length);
    // The `rows` rows of `length` values at x (any two distinct rows pair).
    static ObjectSet rows(const double* x, int64_t rows, int length, bool normalized = false);
    // A join: the windows (or rows) of the `first` values (rows) at x against those of the
    // `second` after them.
    static ObjectSet joinedWindows(const double* x, int64_t first, int64_t second, int length);
    static ObjectSet joinedRows(const double* x, int64_t first, int64_t second, int length,
                                bool normalized = false);
    // Whether the objects at p < q may pair.
    bool admissible(int64_t p, int64_t q) const { return pairs.admits(p, q); }

    bool isWindows() const { return stride == 1; }
    const double* at(int64_t p) const { return x + p * stride; }
    // The statistics of the object at p; false when p is no object (no shape, a value that is
    // not finite, or left out).
    bool stats(int64_t p, WindowStats& s) const;
    // The same from the object's values at `values` (read from the file elsewhere).
    bool stats(int64_t p, const double* values, WindowStats& s) const;
    // The exact distance of the objects at p and q with statistics s and u when it is at most
    // `threshold`, above it otherwise.
    double distance(int64_t p, const WindowStats& s, int64_t q, const WindowStats& u,
                    double threshold) const;
};

// How the bound vectors of a set's objects are made. Z-normalised objects are projected with
// their own statistics. Raw objects are projected less one common centre (the midpoint of the
// finite values), which leaves their differences, and thus the bounds, as they are, and keeps
// the float coordinates as small as the values' spread allows; the margin of the bounds' rounding
// grows with that spread. Objects whose values spread too far for float coordinates get bound
// vectors of zeros (a bound of 0, valid, which no pair passes).
struct BoundFrame {
    bool raw = false;
    bool zero = false;    // every bound vector is zero
    double centre = 0;    // raw: the common shift of the values
    double spread = 0;    // raw: the largest |v - centre| of a finite value
    double margin = 0;    // of the bounds' rounding (boundMargin for z-normalised objects)
    double farthest = 0;  // no two objects lie farther apart than this
    // The bound vector of the object with values v and statistics s.
    void project(const BoundBasis& basis, const double* v, const WindowStats& s, float* out) const;
};
// The frame of `set`: for raw objects, from one pass over its values (read through set.read
// where it reads its file).
BoundFrame boundFrame(const ObjectSet& set);
// The margin of the rounding of bound vectors of `length` values at most `spread` from the
// common centre: see boundFrame.
double rawBoundMargin(int length, double spread);
// Whether raw bound vectors of `length` values at most `spread` from their centre fit float
// coordinates (beyond about 1e17, the float squares of their differences would overflow).
bool rawBoundsFit(int length, double spread);

// The range of the finite values seen, for the centre of raw bound vectors.
struct ValueRange {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    void add(const double* v, int64_t n) {
        for (int64_t k = 0; k < n; ++k)
            if (std::isfinite(v[k])) {
                lo = std::min(lo, v[k]);
                hi = std::max(hi, v[k]);
            }
    }
    // The midpoint of the range (halves first: no overflow near the ends of the double range),
    // and the largest distance of a value from it, rounded up; 0 and 0 without values.
    double centre() const { return lo <= hi ? lo / 2 + hi / 2 : 0; }
    double spread() const {
        return lo <= hi ? std::max(hi - centre(), centre() - lo) * (1 + 1e-15) : 0;
    }
};

// The exact distance of the `length` values at a and b, z-normalised on the fly with statistics
// s and u, when it is at most `threshold`; above it otherwise.
double objectDistance(const double* a, const WindowStats& s, const double* b, const WindowStats& u,
                      int length, double threshold);

// Every admissible pair of rows of `set` (isObject and stats per position), exactly: blocks of
// rows z-normalised once per pair of blocks, their dot products giving each pair's distance,
// and every pair whose distance less a bound of the rounding error is within the threshold
// measured exactly. For data the bounds cannot prune. In a team, each member searches its share
// of the block pairs. Counts go to st.updates (pairs) and st.dists (exact distances).
void blockedRowSearch(const ObjectSet& set, const std::vector<char>& isObject,
                      const std::vector<WindowStats>& stats, Collector& collector, int threads,
                      FastStats& st, Team& team);

// The `neighbors` nearest admissible neighbours of every object of `set`, exactly, nearest
// first (ties to the smaller position): distance[p * neighbors + r] and index[p * neighbors + r]
// for the r-th of object p (inf and -1 where p has fewer, or is no object); for a join, the
// objects of the first input against the second's, the index a position of the second input
// counted from its start. `neighbors` is at least 1 and at most the objects that may be
// neighbours (the second input's in a join), the request clamped to that. The diagonal kernel
// (windows) or the blocked search (rows) over every pair; in a team, every member ends with the
// whole profile. With `sides` (the windows of one series), also each window's `neighbors`
// nearest among the windows at least the separation before it (left) and after it (right), in
// the same layout; the full profile's list is the nearest of the two lists' entries.
struct NeighbourProfile {
    std::vector<double> distance;
    std::vector<int64_t> index;
    int neighbors = 1;
    FastStats stats;
    // With sides alone, else empty.
    std::vector<double> leftDistance, rightDistance;
    std::vector<int64_t> leftIndex, rightIndex;
};
NeighbourProfile objectProfile(const ObjectSet& set, Collector& collector, int threads,
                               Team& team = Team::solo(), int neighbors = 1, bool sides = false);

// The fast exact search of the objects of `set`, their summaries in memory: fastSearch, with
// the diagonal kernel (windows) or the blocked search (rows) where the bounds barely prune. In a
// team, every member holds the same values. `prep` is what preparing the values cost.
RunResult runFastObjects(const ObjectSet& set, int threads, uint64_t seed, RunObserver& observer,
                         double startMs, FastPreparation prep, Team& team = Team::solo());

// The same with the objects' summaries written to the cell files of `plan` and searched within
// its budget (fastSearchOnDisk).
RunResult runFastObjectsOnDisk(const ObjectSet& set, const DiskPlan& plan, int threads,
                               uint64_t seed, RunObserver& observer, double startMs,
                               FastPreparation prep, Team& team = Team::solo());

}  // namespace motif
