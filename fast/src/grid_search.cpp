#include "grid_search.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cell_index.h"
#include "lane_scan.h"
#include "motif/clock.h"
#include "motif/parallel_error.h"
#include "pair_scan.h"

namespace motif {
namespace {

using grid::apart;
using grid::CellIndex;
using grid::kSlice;

// In a team, the items go in batches taken on demand, about this many per member: small enough
// that the members end together, large enough that the threshold exchange between batches is
// rare.
constexpr int64_t kBatchesPerMember = 256;
constexpr int64_t kMinBatch = 16;

// What every thread of a grid search reads: the objects, their cells and the pass's choices.
struct GridScan {
    const FastObjects& o;
    const CellIndex& grid;
    const lanes::Kernel& kernel;
    bool neighbours;  // pairs of neighbouring cells too
    bool ownPairs;    // pairs of two own objects too
    bool boxes;       // an object tested against a block only near the block's box
    double margin;
    Collector& collector;
};

// One thread's search of work items of a grid: its pair scan and its scratch.
class ItemScan {
  public:
    // `failure` keeps what the scratch's allocation throws.
    ItemScan(const GridScan& g, ParallelError& failure)
        : scan{g.o,      g.grid.loc.data(), g.grid.order.data(),
               g.margin, g.collector,       g.collector.threshold()},
          g_(g),
          admit_{g.grid.loc.data(), g.o.pairs} {
        failure.run([&] { mine_.resize(g.boxes ? kSlice : 0); });
    }

    // Searches the slices of a work item against their cells and neighbours.
    void item(const CellIndex::Item& item) {
        const CellIndex& grid = g_.grid;
        scan.best = g_.collector.threshold();  // what the other threads found meanwhile
        const auto cell = [&](int64_t c, const std::vector<int64_t>&, const std::vector<int64_t>&) {
            if (item.first >= 0)
                slice(c, item.first);
            else
                for (int64_t p = grid.cellStart[c]; p < grid.cellOwnEnd[c]; p += kSlice)
                    slice(c, p);
        };
        if (g_.neighbours)
            grid.walk(item.clo, item.chi, g_.ownPairs, near_, later_, earlier_, cell);
        else {
            later_.clear();
            earlier_.clear();
            for (int64_t c = item.clo; c < item.chi; ++c)
                cell(c, later_, earlier_);
        }
    }

    PairScan scan;

  private:
    // The own objects of cell c from `first` on (a slice) against the cell and its neighbours.
    void slice(int64_t c, int64_t first) {
        const CellIndex& grid = g_.grid;
        const int64_t last = std::min(first + kSlice, grid.cellOwnEnd[c]);
        // The runs of every object of the slice but the first, its own cell's.
        runs_.assign(1, {0, 0});
        for (const int64_t d : later_)
            addRun(runs_, g_.ownPairs ? grid.cellStart[d] : grid.cellGuest[d], grid.cellEnd[d]);
        for (const int64_t d : earlier_)
            addRun(runs_, grid.cellGuest[d], grid.cellEnd[d]);
        float limit2 = scan.limit2();
        if (g_.boxes)
            scanByBlocks(c, first, last, limit2);
        else
            scanInTiles(c, first, last, limit2);
    }

    // The slice [first, last) of cell c against the rest of its cell, then against the
    // neighbours' runs in tiles that stay in cache while every object of the slice is tested.
    void scanInTiles(int64_t c, int64_t first, int64_t last, float& limit2) {
        const CellIndex& grid = g_.grid;
        const lanes::Kernel& kernel = g_.kernel;
        const int64_t own = grid.cellOwnEnd[c], end = grid.cellEnd[c];
        for (int64_t p = first; p < last; ++p) {
            const lanes::Run same{g_.ownPairs ? p + 1 : own, end};
            scan.tests +=
                kernel.scan(grid.soa.data(), p, &same, 1, admit_, limit2, PairScan::hit, &scan);
        }
        testInTiles(kernel, grid.soa.data(), first, last, runs_, 1, admit_, limit2, scan, tile_);
    }

    // The slice [first, last) of cell c block by block: an object is tested against a block
    // only when its bound vector lies within the limit of the block's box (and the boxes of the
    // two blocks within the limit of each other), with room for the rounding of the sums.
    void scanByBlocks(int64_t c, int64_t first, int64_t last, float& limit2) {
        const CellIndex& grid = g_.grid;
        const lanes::Kernel& kernel = g_.kernel;
        const int64_t w = kernel.width;
        const int64_t own = grid.cellOwnEnd[c];
        nearBlocks(c, first, last, boxLimit(limit2));
        for (int64_t p = first; p < last; ++p) {
            if (g_.ownPairs) {
                const lanes::Run same{p + 1, std::min(own, (p / w + 1) * w)};
                scan.tests +=
                    kernel.scan(grid.soa.data(), p, &same, 1, admit_, limit2, PairScan::hit, &scan);
            }
            const std::vector<lanes::Run>& its = mine_[p - first];
            scan.tests +=
                kernel.scan(grid.soa.data(), p, its.data(), static_cast<int64_t>(its.size()),
                            admit_, limit2, PairScan::hit, &scan);
        }
    }

    // For each object of the slice [first, last) of cell c, the runs of the blocks whose box
    // lies within `room` of it: its own cell's later blocks of own objects, its guests and the
    // neighbours' runs.
    void nearBlocks(int64_t c, int64_t first, int64_t last, float room) {
        const CellIndex& grid = g_.grid;
        const lanes::Kernel& kernel = g_.kernel;
        const int64_t w = kernel.width;
        const int64_t own = grid.cellOwnEnd[c], guest = grid.cellGuest[c], end = grid.cellEnd[c];
        for (int64_t p = first; p < last; ++p)
            mine_[p - first].clear();
        for (int64_t bx = first / w; bx * w < last; ++bx) {
            const uint32_t valid =
                static_cast<uint32_t>(((uint64_t{1} << std::min(last - bx * w, w)) - 1) &
                                      ~((uint64_t{1} << std::max<int64_t>(first - bx * w, 0)) - 1));
            // The blocks of run [begin, end) near block bx.
            const auto near = [&](int64_t begin, int64_t end) {
                for (int64_t by = begin / w; by * w < end; ++by) {
                    if (apart(grid.box[bx], grid.box[by], room))
                        continue;
                    uint32_t m = valid & kernel.box(grid.soa.data(), bx * w, grid.box[by].lo,
                                                    grid.box[by].hi, room);
                    const int64_t lo = std::max(begin, by * w);
                    const int64_t hi = std::min(end, by * w + w);
                    while (m) {
                        const int64_t p = bx * w + __builtin_ctz(m);
                        m &= m - 1;
                        addRun(mine_[p - first], lo, hi);
                    }
                }
            };
            if (g_.ownPairs)
                near((bx + 1) * w, own);
            near(guest, end);
            for (size_t r = 1; r < runs_.size(); ++r)
                near(runs_[r].begin, runs_[r].end);
        }
    }

    const GridScan& g_;
    const lanes::Admit admit_;
    std::vector<int64_t> later_, earlier_;
    std::vector<lanes::Run> runs_, tile_;
    CellIndex::Scratch near_;
    // Per own object of a slice, the runs of the blocks it is tested against.
    std::vector<std::vector<lanes::Run>> mine_;
};

// Searches the work items [b0, b1) on the threads and adds their tests and distances; what a
// thread throws (an exact distance reading values that changed, an allocation) ends the
// others' work and is thrown again after the region.
void scanItems(const GridScan& g, int64_t b0, int64_t b1, int threads, bool metered, int64_t& tests,
               int64_t& dists) {
    ParallelError failure;
    int64_t t = 0, d = 0;
#pragma omp parallel num_threads(threads) reduction(+ : t, d) if (b1 - b0 > 1)
    {
        ItemScan s(g, failure);
#pragma omp for schedule(dynamic, 1)
        for (int64_t it = b0; it < b1; ++it) {
            if (g.collector.cancelled())
                continue;
            failure.run([&] { s.item(g.grid.items[it]); });
            if (metered)
                g.collector.worked();
        }
        t += s.scan.tests;
        d += s.scan.dists;
    }
    failure.rethrow();
    tests += t;
    dists += d;
}

}  // namespace

void gridSearch(const FastObjects& o, const GridPass& pass, double margin, Collector& collector,
                int threads, Team& team, GridCounts& counts) {
    const double t0 = nowMs();
    // A join in memory: the objects of one side own the cells, those of the other are guests,
    // so no pair of one side is ever tested.
    const bool join = o.pairs.split > 0 && pass.home >= o.size();
    const bool ownPairs = pass.ownPairs && !join;
    const grid::Shape shape =
        grid::shapeOf(o, pass.width, pass.dims, pass.neighbours ? pass.fine : 1, threads);
    const lanes::Kernel& kernel = lanes::kernel(o.tuning.lanes);
    // Boxes of blocks in the full search (the same-cell pairs of narrow cells are few).
    const bool boxes = o.tuning.boxes != 0 && pass.neighbours;
    const CellIndex grid(o, shape, pass.home, join, kernel.width, boxes, threads);
    const double t1 = nowMs();
    const GridScan scan{o, grid, kernel, pass.neighbours, ownPairs, boxes, margin, collector};
    // Alone, one batch of every slice; in a team, batches taken on demand, with the threshold
    // exchanged between them.
    const int64_t total = static_cast<int64_t>(grid.items.size());
    const int64_t batch = team.distributed()
                              ? std::max(kMinBatch, total / (kBatchesPerMember * team.size()) + 1)
                              : total + 1;
    int64_t tests = 0, dists = 0;
    if (pass.stage)
        collector.startWork(pass.stage, total);
    Team::Share share = team.share();
    for (int64_t b0 = 0; b0 < total; b0 += batch) {
        if (!share.take())
            continue;
        exchangeBest(team, collector);
        scanItems(scan, b0, std::min(total, b0 + batch), threads, pass.stage != nullptr, tests,
                  dists);
    }
    agreeBest(team, collector);
    counts.tests += tests;
    counts.dists += dists;
    counts.build += (t1 - t0) / 1000;
    counts.scan += (nowMs() - t1) / 1000;
}

}  // namespace motif
