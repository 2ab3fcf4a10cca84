#pragma once

// What the grid and the tree share: one thread's scan of objects laid out for the lane kernel,
// and the tests of a group of own objects against runs of others, tile by tile.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "lane_scan.h"
#include "motif/collector.h"
#include "motif/fast_search.h"

namespace motif {

// One thread's share of a search over objects laid out by position: `loc` by position, `order`
// back to the objects' numbers for the exact distance.
struct PairScan {
    const FastObjects& o;
    const int64_t* loc;
    const int64_t* order;
    double margin;
    Collector& collector;
    double best;
    int64_t tests = 0, dists = 0;

    float limit2() const {
        const double limit = best + margin;
        return static_cast<float>(limit * limit);
    }
    // An admissible pair within the bound: measured and offered.
    static float hit(void* context, int64_t p, int64_t q) {
        PairScan& s = *static_cast<PairScan*>(context);
        ++s.dists;
        // Lower location first, as the front-ends print a pair.
        s.collector.offer(s.o.distance(s.order[p], s.order[q], s.best),
                          std::min(s.loc[p], s.loc[q]), std::max(s.loc[p], s.loc[q]));
        s.best = s.collector.threshold();
        return s.limit2();
    }
};

// Appends the run [begin, end) to `runs`, joined to the last one when it follows it.
inline void addRun(std::vector<lanes::Run>& runs, int64_t begin, int64_t end) {
    if (begin >= end)
        return;
    if (!runs.empty() && runs.back().end == begin)
        runs.back().end = end;
    else
        runs.push_back({begin, end});
}

// Objects of the neighbours tested against a group at a time: 256 KiB of bound vectors.
constexpr int64_t kTile = 4096;

// Tests each object of positions [first, last) against every object of runs[from...], in tiles
// of at most kTile objects that stay in cache while the whole group is tested against them
// (`runs` is consumed, `tile` is scratch).
inline void testInTiles(const lanes::Kernel& kernel, const float* soa, int64_t first, int64_t last,
                        std::vector<lanes::Run>& runs, size_t from, const lanes::Admit& admit,
                        float& limit2, PairScan& scan, std::vector<lanes::Run>& tile) {
    for (size_t r0 = from; r0 < runs.size();) {
        tile.clear();
        int64_t held = 0;
        for (; r0 < runs.size() && held < kTile; ++r0) {
            const int64_t b = runs[r0].begin, e = std::min(runs[r0].end, b + kTile - held);
            tile.push_back({b, e});
            held += e - b;
            if (e < runs[r0].end) {
                runs[r0].begin = e;
                break;
            }
        }
        for (int64_t p = first; p < last; ++p)
            scan.tests += kernel.scan(soa, p, tile.data(), static_cast<int64_t>(tile.size()), admit,
                                      limit2, PairScan::hit, &scan);
    }
}

}  // namespace motif
