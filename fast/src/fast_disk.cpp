#include "motif/fast_disk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cell_file.h"
#include "grid_search.h"
#include "motif/clock.h"
#include "motif/error.h"
#include "motif/memory_model.h"
#include "motif/page_files.h"

namespace motif {
namespace {

// What the passes over the objects hold per object of a chunk (the objects, their sorted copy,
// their cells); the other figures are the memory model's.
constexpr uint64_t kChunkBytes = sizeof(DiskObject) + sizeof(StoredObject) + 16;
// Positions produced between two polls of the cancel flag while the cells are written.
constexpr int64_t kProducePiece = int64_t{1} << 18;

// Stored coordinates keep clear of the ends of 16 bits, so that rounding never clamps one.
constexpr double kStoredSteps = 32000;

// Cells on two coordinates crowd when one holds at least this many objects.
constexpr int64_t kCrowdedObjects = int64_t{1} << 16;

// Coarse cells on bound coordinates 1 to dims (2, or 3 where cells on two would crowd beyond the
// budget), each index clamped into its field of the key (a clamped cell only holds more objects)
// and biased so that a neighbour's index never wraps; the keys sorted list the cells
// coordinate by coordinate.
struct Coarse {
    double width = 1;
    int dims = 2;

    int bits() const { return dims == 2 ? 32 : 21; }
    int64_t bias() const { return int64_t{1} << (bits() - 1); }
    int64_t index(float c) const {
        const double k = std::floor(c / width);
        return static_cast<int64_t>(std::clamp(k, double(-bias() + 2), double(bias() - 2)));
    }
    uint64_t key(const int64_t* i) const {
        uint64_t k = 0;
        for (int a = 0; a < dims; ++a)
            k = (k << bits()) | static_cast<uint64_t>(i[a] + bias());
        return k;
    }
    uint64_t key(const float* v) const {
        int64_t i[3];
        for (int a = 0; a < dims; ++a)
            i[a] = index(v[1 + a]);
        return key(i);
    }
    int64_t axis(uint64_t key, int a) const {
        const uint64_t mask = (uint64_t{1} << bits()) - 1;
        return static_cast<int64_t>((key >> ((dims - 1 - a) * bits())) & mask) - bias();
    }
    // The neighbours that follow a cell in key order: offsets of -1, 0 or 1 on each coordinate
    // whose first nonzero one is 1 (each pair of neighbouring cells met once).
    std::vector<std::array<int, 3>> later() const {
        std::vector<std::array<int, 3>> out;
        const int n = dims == 2 ? 9 : 27;
        for (int c = 0; c < n; ++c) {
            std::array<int, 3> d{c % 3 - 1, c / 3 % 3 - 1, dims == 3 ? c / 9 - 1 : 0};
            std::swap(d[0], d[dims - 1]);  // the first coordinate varies slowest
            int first = 0;
            for (int a = 0; a < dims && first == 0; ++a)
                first = d[a];
            if (first > 0)
                out.push_back(d);
        }
        return out;
    }
};

using Cell = CellEntry;

// The object as the cell file holds it, its bound vector on the steps of `scales`.
StoredObject storedOf(const DiskObject& d, const CellScales& scales) {
    StoredObject s;
    s.loc = d.loc;
    const bool held = d.stats.scale == 1;
    s.ref = held ? d.stats.ref : 0;
    s.mean = held ? d.stats.mean : 0;
    s.sd = held ? d.stats.sd : 0;
    scales.store(d.vec, s.vec);
    return s;
}

// The objects of every cell (key, count) that this member produced, as the members exchange
// them: the number of cells, then the pairs.
std::vector<char> encodeCounts(const std::unordered_map<uint64_t, int64_t>& count) {
    std::vector<char> out(sizeof(int64_t) * (1 + 2 * count.size()));
    int64_t* p = reinterpret_cast<int64_t*>(out.data());
    *p++ = static_cast<int64_t>(count.size());
    for (const auto& [k, c] : count) {
        *p++ = static_cast<int64_t>(k);
        *p++ = c;
    }
    return out;
}

// What every stage of a search on disk works with: the objects' source, the plan, the
// collector, the threads, the team and the statistics the stages fill.
struct DiskRun {
    const DiskObjects& src;
    const DiskPlan& plan;
    int length;
    Collector& collector;
    int threads;
    Team& team;
    FastStats& stats;
};

// The objects of this member's positions [first, last), produced a chunk at a time, and their
// keys on a grid.
struct ChunkSource {
    const DiskRun& run;
    int64_t first, last;
    int64_t chunk;  // positions a chunk
    std::vector<DiskObject> objs;
    std::vector<uint64_t> keys;

    // Produces the objects of the chunk from `from` on, with their keys on `grid`.
    void produce(int64_t from, const Coarse& grid) {
        const DiskObjects& src = run.src;
        const int threads = run.threads;
        objs.clear();
        // In pieces, the cancel flag polled before each: a whole chunk takes seconds to produce.
        const int64_t end = std::min(last, from + chunk);
        for (int64_t at = from; at < end; at += kProducePiece) {
            if (run.collector.cancelled())
                throw Cancelled();
            src.produce(at, std::min(end, at + kProducePiece), objs, threads);
        }
        const int64_t m = static_cast<int64_t>(objs.size());
        keys.resize(m);
#pragma omp parallel for num_threads(threads) schedule(static) if (m >= kParallelObjects)
        for (int64_t i = 0; i < m; ++i)
            keys[i] = grid.key(objs[i].vec);
        ++run.stats.loads;
        src.letGo();
        run.collector.worked();
    }
};

// The candidate grids, the first that fits taken: cells on two coordinates 4 and 2 times as
// wide as needed (larger cells search faster: fewer of their objects are neighbours' guests),
// while their most crowded fits a quarter of the budget and they are enough to share out; then
// as wide as needed, unless the most crowded is large and beyond that quarter; then on three
// coordinates. A plan that names the coordinates has the one grid as wide as needed.
std::vector<Coarse> candidateGrids(const DiskPlan& plan, const Coarse& coarse) {
    std::vector<Coarse> grids;
    if (plan.coarseDims > 0) {
        grids.push_back(coarse);
        grids.back().dims = plan.coarseDims;
    } else {
        for (const double wider : {4.0, 2.0, 1.0}) {
            grids.push_back(coarse);
            grids.back().width *= wider;
        }
        grids.push_back(coarse);
        grids.back().dims = 3;
    }
    return grids;
}

using CellCounts = std::unordered_map<uint64_t, int64_t>;  // objects by cell key

// The first pass over this member's objects: the objects of each cell of every grid, and each
// bound coordinate's largest magnitude (`maxAbs`).
std::vector<CellCounts> countCells(ChunkSource& chunks, const std::vector<Coarse>& grids,
                                   double* maxAbs) {
    std::vector<CellCounts> count(grids.size());
    for (int64_t first = chunks.first; first < chunks.last; first += chunks.chunk) {
        chunks.produce(first, grids[0]);
        for (const uint64_t k : chunks.keys)
            ++count[0][k];
        for (size_t g = 1; g < grids.size(); ++g)
            for (const DiskObject& o : chunks.objs)
                ++count[g][grids[g].key(o.vec)];
        for (const DiskObject& o : chunks.objs) {
            for (int k = 0; k < kBoundDims; ++k)
                maxAbs[k] = std::max(maxAbs[k], std::fabs(static_cast<double>(o.vec[k])));
            if (o.stats.scale != 1 && !chunks.run.src.statsOf)
                error(kErrInvalidArgument, "Objects of scale other than 1 need their statistics");
        }
    }
    return count;
}

// Every member's counts of the cells of a grid: the totals, and where this member's objects of
// each begin (the objects the members before it hold).
struct TeamCounts {
    CellCounts total, before;
};

// Collective: gathers every member's counts `mine`.
TeamCounts gatherCounts(const CellCounts& mine, Team& team) {
    TeamCounts out;
    const std::vector<char> all = team.gather(encodeCounts(mine));
    const int64_t* p = reinterpret_cast<const int64_t*>(all.data());
    for (int r = 0; r < team.size(); ++r) {
        const int64_t m = *p++;
        for (int64_t i = 0; i < m; ++i, p += 2) {
            out.total[static_cast<uint64_t>(p[0])] += p[1];
            if (r < team.rank())
                out.before[static_cast<uint64_t>(p[0])] += p[1];
        }
    }
    return out;
}

// Collective: takes into `coarse` (as wide as needed) the first of the candidate grids that
// fits (see candidateGrids) by every member's counts; returns the counts of its cells.
TeamCounts chooseGrid(const DiskRun& run, const std::vector<Coarse>& grids,
                      const std::vector<CellCounts>& count, Coarse& coarse) {
    const uint64_t quarter = run.plan.budget / 4;
    const size_t enough = 16 * static_cast<size_t>(run.team.size());
    for (size_t g = 0;; ++g) {
        TeamCounts counts = gatherCounts(count[g], run.team);
        int64_t crowded = 0;
        for (const auto& [k, c] : counts.total)
            crowded = std::max(crowded, c);
        const bool fits =
            static_cast<uint64_t>(crowded) * (kCellObjectBytes + run.src.valueBytes) <= quarter;
        const bool last = g + 1 == grids.size();
        const bool take =
            last || (grids[g].width > coarse.width ? fits && counts.total.size() >= enough
                                                   : fits || crowded < kCrowdedObjects);
        if (take) {
            coarse = grids[g];
            return counts;
        }
    }
}

// The cells of the chosen grid in key order, each one's place in the cell file, and how many of
// each cell's objects lie before the next one this member writes.
struct CellLayout {
    std::vector<Cell> cells;
    std::unordered_map<uint64_t, int64_t> index;  // the cell of each key
    std::vector<int64_t> filled;
    int64_t objects = 0;
};

// The layout of the cells of every member's counts.
CellLayout layOut(const TeamCounts& counts) {
    CellLayout out;
    std::vector<Cell>& cells = out.cells;
    for (const auto& [k, c] : counts.total)
        cells.push_back({k, 0, c, 0});
    std::sort(cells.begin(), cells.end(),
              [](const Cell& a, const Cell& b) { return a.key < b.key; });
    out.filled.resize(cells.size());
    for (size_t c = 0; c < cells.size(); ++c) {
        cells[c].first = out.objects;
        out.objects += cells[c].count;
        out.index[cells[c].key] = static_cast<int64_t>(c);
        const auto b = counts.before.find(cells[c].key);
        out.filled[c] = b == counts.before.end() ? 0 : b->second;
    }
    return out;
}

// The second pass: each chunk of this member's objects sorted by cell, then written with one
// write per cell it touches.
struct CellWriter {
    CellLayout& layout;
    CellScales& scales;                // their errors raised to cover every object written
    std::vector<int64_t> here;         // per cell, the objects of the chunk
    std::vector<int64_t> cellOf;       // per object of the chunk, its cell
    std::vector<StoredObject> sorted;  // the chunk in cell order
    std::vector<uint64_t> check;       // per cell, the checksum of this member's objects

    CellWriter(CellLayout& l, CellScales& s)
        : layout(l), scales(s), here(l.cells.size()), check(l.cells.size()) {}

    // Writes the objects of the chunk `chunks` holds into `out` (counting sort by cell).
    void write(const ChunkSource& chunks, CellFile& out) {
        const std::vector<Cell>& cells = layout.cells;
        const std::vector<DiskObject>& objs = chunks.objs;
        const std::vector<uint64_t>& keys = chunks.keys;
        const int threads = chunks.run.threads;
        const int64_t m = static_cast<int64_t>(objs.size());
        const std::unordered_map<uint64_t, int64_t>& index = layout.index;
        cellOf.resize(m);
        std::fill(here.begin(), here.end(), 0);
#pragma omp parallel for num_threads(threads) schedule(static) if (m >= kParallelObjects)
        for (int64_t i = 0; i < m; ++i)
            cellOf[i] = index.find(keys[i])->second;
        for (int64_t i = 0; i < m; ++i)
            ++here[cellOf[i]];
        std::vector<int64_t> start(cells.size() + 1, 0);
        for (size_t c = 0; c < cells.size(); ++c)
            start[c + 1] = start[c] + here[c];
        sorted.resize(m);
        std::vector<int64_t> put(start.begin(), start.end() - 1);
        for (int64_t i = 0; i < m; ++i) {
            StoredObject& s = sorted[put[cellOf[i]]++];
            s = storedOf(objs[i], scales);
            scales.cover(objs[i].vec, s.vec);
        }
        for (size_t c = 0; c < cells.size(); ++c) {
            if (here[c] == 0)
                continue;
            const int64_t at = cells[c].first + layout.filled[c];
            out.write(sorted.data() + start[c], sizeof(StoredObject) * here[c],
                      sizeof(StoredObject) * at);
            check[c] += cellChecksum(sorted.data() + start[c], here[c], at);
            layout.filled[c] += here[c];
        }
        chunks.run.team.countFileBytes(static_cast<int64_t>(sizeof(StoredObject)) * m, 0);
    }
};

// Writes this member's objects into the cell file at the places of `layout`; returns each
// cell's checksum of them.
std::vector<uint64_t> writeObjects(ChunkSource& chunks, const Coarse& coarse, CellLayout& layout,
                                   CellScales& scales) {
    const DiskRun& run = chunks.run;
    CellWriter writer(layout, scales);
    // The first member makes the file, the others open it once it is there.
    std::unique_ptr<CellFile> out;
    if (run.team.root())
        out = std::make_unique<CellFile>(run.plan.cellFile, CellAccess::kCreate);
    run.team.barrier();
    if (!run.team.root())
        out = std::make_unique<CellFile>(run.plan.cellFile, CellAccess::kJoin);
    for (int64_t first = chunks.first; first < chunks.last; first += chunks.chunk) {
        chunks.produce(first, coarse);
        writer.write(chunks, *out);
    }
    // The file closes on return: every member's objects are in it once the caller's sums are done.
    return std::move(writer.check);
}

// Collective: the cells' checksums and the stored coordinates' errors over every member, and
// the cell table written into the index file; completes `seal` with it.
void writeTable(const DiskRun& run, CellLayout& layout, std::vector<uint64_t>& check,
                TableSeal& seal) {
    Team& team = run.team;
    std::vector<Cell>& cells = layout.cells;
    CellScales& scales = seal.scales;
    team.sumAll(check.data(), check.size());
    for (size_t c = 0; c < cells.size(); ++c)
        cells[c].check = check[c];
    double error[kBoundDims];
    std::copy_n(scales.error, kBoundDims, error);
    team.maxAll(error, kBoundDims);
    for (int k = 0; k < kBoundDims; ++k)  // each a float already
        scales.error[k] = static_cast<float>(error[k]);
    std::vector<char> table = encodeCellTable(cells);
    if (team.root()) {
        CellFile idx(run.plan.indexFile, CellAccess::kCreate);
        idx.write(table.data(), table.size(), 0);
    }
    seal.objects = layout.objects;
    seal.check = checksum(table.data(), table.size());
}

// Writes every object into the cell file in cell order (two passes: count, then place) and the
// cell table into the index file; returns the table's seal. In a team, each member produces and
// writes the objects of its own part of the positions, at the places the members' counts give
// them: a cell holds its objects in position order whatever the number of members.
TableSeal writeCells(const DiskRun& run, Coarse& coarse, int64_t chunk) {
    const std::pair<int64_t, int64_t> part = run.team.part(run.src.positions);
    ChunkSource chunks{run, part.first, part.second, chunk, {}, {}};
    run.collector.startWork("writing cells",
                            2 * ((chunks.last - chunks.first + chunk - 1) / chunk));
    const std::vector<Coarse> grids = candidateGrids(run.plan, coarse);
    double maxAbs[kBoundDims] = {};
    std::vector<CellCounts> count = countCells(chunks, grids, maxAbs);
    run.team.maxAll(maxAbs, kBoundDims);
    TableSeal seal;
    seal.scales = CellScales::of(maxAbs);
    const TeamCounts counts = chooseGrid(run, grids, count, coarse);
    count.clear();
    CellLayout layout = layOut(counts);
    std::vector<uint64_t> check = writeObjects(chunks, coarse, layout, seal.scales);
    writeTable(run, layout, check, seal);
    return seal;
}

// The statistics of a stored object: as stored, or computed again from its values.
inline WindowStats statsOf(const StoredObject& s, const DiskObjects& src) {
    if (s.sd == 0)
        return src.statsOf(s.loc);
    WindowStats w;
    w.ref = s.ref;
    w.mean = s.mean;
    w.sd = s.sd;
    return w;
}

// Stored objects in the layout of a search in memory, their bound vectors on the steps of
// `scales`; the exact distance goes back to the objects themselves.
FastObjects inMemory(const std::vector<StoredObject>& objs, const DiskObjects& src,
                     const CellScales& scales) {
    FastObjects o;
    const int64_t n = static_cast<int64_t>(objs.size());
    o.loc.resize(n);
    o.vec.resize(static_cast<size_t>(n) * kBoundDims);
    for (int64_t i = 0; i < n; ++i) {
        o.loc[i] = objs[i].loc;
        scales.load(objs[i].vec, o.vec.data() + i * kBoundDims);
    }
    o.pairs = src.pairs;
    o.tuning = src.tuning;
    o.margin = src.margin;
    o.distance = [&objs, &src](int64_t a, int64_t b, double threshold) {
        DiskObject x, y;
        x.loc = objs[a].loc;
        x.stats = statsOf(objs[a], src);
        y.loc = objs[b].loc;
        y.stats = statsOf(objs[b], src);
        return src.distance(x, y, threshold);
    };
    return o;
}

// The summaries of objects as produced, in the layout of a search in memory.
FastObjects inMemory(const std::vector<DiskObject>& objs, const DiskObjects& src) {
    FastObjects o;
    const int64_t n = static_cast<int64_t>(objs.size());
    o.loc.resize(n);
    o.vec.resize(static_cast<size_t>(n) * kBoundDims);
    for (int64_t i = 0; i < n; ++i) {
        o.loc[i] = objs[i].loc;
        std::copy_n(objs[i].vec, kBoundDims, o.vec.data() + i * kBoundDims);
    }
    o.pairs = src.pairs;
    o.tuning = src.tuning;
    o.margin = src.margin;
    o.distance = [&objs, &src](int64_t a, int64_t b, double threshold) {
        return src.distance(objs[a], objs[b], threshold);
    };
    return o;
}

// The ranges of positions of the head of objects that gives the early threshold: about `count`
// positions of [lo, hi) in at most kHeadBlocks blocks of at least kHeadBlock (fewer when `count`
// is smaller), spread evenly from lo to hi. The first positions alone would hold no admissible
// pair of windows longer than they are (all of them overlap), and only pairs near in position
// otherwise; blocks spread out pair across any exclusion the positions allow, as the whole set
// does, and each block keeps its neighbours near in position.
constexpr int64_t kHeadBlock = 64;
constexpr int64_t kHeadBlocks = 16;
void spreadHead(int64_t lo, int64_t hi, int64_t count,
                std::vector<std::pair<int64_t, int64_t>>& out) {
    if (count <= 0 || hi <= lo)
        return;
    if (count >= hi - lo) {
        out.emplace_back(lo, hi);
        return;
    }
    const int64_t blocks = std::clamp<int64_t>(count / kHeadBlock, 1, kHeadBlocks);
    const int64_t size = count / blocks;
    if (blocks == 1) {
        out.emplace_back(lo, lo + size);
        return;
    }
    // hi - lo > blocks * size: the starts lie at least `size` apart, the blocks never overlap.
    for (int64_t b = 0; b < blocks; ++b) {
        const int64_t start = lo + b * (hi - lo - size) / (blocks - 1);
        out.emplace_back(start, start + size);
    }
}

// The ranges of positions of the head of objects that gives the early threshold: as many as fit,
// spread over the positions; in a join, half of the head on each side (more on one whose other
// falls short), so that it holds pairs across.
std::vector<std::pair<int64_t, int64_t>> headRanges(const DiskObjects& src, uint64_t budget) {
    const int64_t n = src.positions;
    const int64_t prefix = std::min<int64_t>(
        n, std::max<int64_t>(256, static_cast<int64_t>(
                                      budget / (3 * (kDiskHeadBytesPerObject + src.valueBytes)))));
    std::vector<std::pair<int64_t, int64_t>> ranges;
    if (src.pairs.split > 0 && src.pairs.split < n && prefix < n) {
        const int64_t below =
            std::min(src.pairs.split, std::max(prefix / 2, prefix - (n - src.pairs.split)));
        spreadHead(0, src.pairs.split, below, ranges);
        spreadHead(src.pairs.split, n, prefix - below, ranges);
    } else
        spreadHead(0, n, prefix, ranges);
    return ranges;
}

// The early threshold: the motif of the head of objects, searched in memory. Returns whether the
// search ends with it (cancelled, or the brute force ran).
bool searchHead(const DiskRun& run) {
    const DiskObjects& src = run.src;
    FastStats& stats = run.stats;
    const double tEarly = nowMs();
    std::vector<DiskObject> first;
    for (const auto& [from, to] : headRanges(src, run.plan.budget)) {
        if (run.collector.cancelled())
            return true;
        src.produce(from, to, first, run.threads);
    }
    // The head is searched as the objects in memory are, under the same rule: where the
    // bounds of a sample of its pairs barely prune against its early threshold, the brute
    // force of all the objects runs at once (no pair of the head measured, however many).
    FastObjects head = inMemory(first, src);
    head.bruteForce = src.bruteForce;
    const FastStats f = fastSearch(head, run.length, run.collector, run.threads, run.team);
    ++stats.loads;
    src.letGo();
    stats.sample = f.sample;
    stats.seedDists = f.seedDists;
    stats.tests = f.tests;
    if (f.bruteForce) {
        stats.bruteForce = true;
        stats.dists = f.dists;
        stats.updates = f.updates;
        stats.brute = f.brute;
        stats.early = (nowMs() - tEarly) / 1000 - f.sample - f.brute;
        return true;
    }
    stats.seedDists += f.dists;
    stats.early = (nowMs() - tEarly) / 1000 - f.sample;  // the motif of the head
    return run.collector.cancelled();
}

// The passes over the cells once they are written: the cell table, the cell file, and the
// objects of the cells read into memory (a cell and the near objects of its neighbours).
class CellPasses {
  public:
    CellPasses(const DiskRun& run, const TableSeal& seal, double margin)
        : cells(readCells(run.plan, seal)),
          run_(run),
          scales_(seal.scales),
          cellMargin_(margin + seal.scales.margin()),
          file_(run.plan.cellFile, CellAccess::kRead) {
        for (size_t c = 0; c < cells.size(); ++c)
            index_[cells[c].key] = c;
    }

    // Same-cell pairs of each coarse cell of `units`, in turn, on a grid half as wide as the
    // threshold: a cheap pass that brings the threshold near the motif's distance before the
    // full search. Returns what each cell's pass took (seconds), the measure of its cost.
    std::vector<double> sameCellPairs(const std::vector<size_t>& units) {
        Collector& collector = run_.collector;
        std::vector<double> cost(cells.size(), 0.0);
        Team::Share first = run_.team.share();
        collector.startWork("cells, same-cell pairs", static_cast<int64_t>(units.size()));
        for (const size_t u : units) {
            collector.worked();
            if (!first.take() || collector.cancelled())
                continue;
            exchangeBest(run_.team, collector);
            const double t = nowMs();
            readCell(cells[u], 0);
            gridSearch(inMemory(group_, run_.src, scales_),
                       {.width = std::max(collector.threshold() / 2, 1e-9),
                        .home = cells[u].count,
                        .neighbours = false},
                       cellMargin_, collector, run_.threads, Team::solo(), counts);
            run_.src.letGo();
            cost[u] = (nowMs() - t) / 1000;
        }
        agreeBest(run_.team, collector);
        return cost;
    }

    // The full search: each cell of `units` in turn with its neighbours (see searchCell), the
    // cells taken on demand in a team.
    void withNeighbours(const std::vector<size_t>& units, const Coarse& coarse) {
        Collector& collector = run_.collector;
        Team& team = run_.team;
        const std::vector<std::array<int, 3>> later = coarse.later();
        Team::Share share = team.share();
        collector.startWork("cells and their neighbours", static_cast<int64_t>(units.size()));
        const double tCells = nowMs();
        int64_t searched = 0;
        for (const size_t u : units) {
            collector.worked();
            if (!share.take() || collector.cancelled())
                continue;
            ++searched;
            exchangeBest(team, collector);
            searchCell(cells[u], coarse, later);
        }
        const double tDone = nowMs();
        agreeBest(team, collector);
        if (team.distributed() && std::getenv("MOTIF_TEAM_STATS"))
            std::fprintf(stderr,
                         "Process %d of %d: %lld of %zu cells searched with their neighbours in "
                         "%.2f s, then %.2f s waiting for the others\n",
                         team.rank(), team.size(), static_cast<long long>(searched), cells.size(),
                         (tDone - tCells) / 1000, (nowMs() - tDone) / 1000);
    }

    const std::vector<Cell> cells;
    GridCounts counts;  // of every grid the passes searched

  private:
    // The cell's own pairs and its pairs with each neighbour that follows in key order (each
    // cell pair met once), in one grid: of a neighbour's objects only those within the fine
    // grid's width of this cell can pair with its own, and they join it as guests.
    void searchCell(const Cell& home, const Coarse& coarse,
                    const std::vector<std::array<int, 3>>& later) {
        Collector& collector = run_.collector;
        const CellScales& scales = scales_;
        readCell(home, 0);
        const double fine = std::max(collector.threshold() + 2 * cellMargin_, 1e-9);
        const double reach = fine + cellMargin_;
        const double width = coarse.width;
        const int dims = coarse.dims;
        int64_t i[3];
        for (int a = 0; a < dims; ++a)
            i[a] = coarse.axis(home.key, a);
        const auto near = [&](const StoredObject& d) {
            for (int a = 0; a < dims; ++a) {
                const float c = scales.coordinate(d.vec, 1 + a);
                if (c < i[a] * width - reach || c > (i[a] + 1) * width + reach)
                    return false;
            }
            return true;
        };
        for (const std::array<int, 3>& d : later) {
            if (collector.cancelled())
                break;  // what this cell's grid then finds goes with the cancelled search
            int64_t j[3];
            for (int a = 0; a < dims; ++a)
                j[a] = i[a] + d[a];
            const auto it = index_.find(coarse.key(j));
            if (it == index_.end())
                continue;
            const size_t at = group_.size();
            readCell(cells[it->second], at);
            group_.erase(std::remove_if(group_.begin() + at, group_.end(),
                                        [&](const StoredObject& o) { return !near(o); }),
                         group_.end());
        }
        gridSearch(inMemory(group_, run_.src, scales), {.width = fine, .home = home.count},
                   cellMargin_, collector, run_.threads, Team::solo(), counts);
        run_.src.letGo();
    }

    // Reads the objects of `cell` into the group from `at` on, checked against what was written.
    void readCell(const Cell& cell, size_t at) {
        const double t = nowMs();
        group_.resize(at + cell.count);
        file_.readCell(cell, group_.data() + at, run_.src.positions, run_.threads);
        ++run_.stats.loads;
        run_.stats.diskSeconds += (nowMs() - t) / 1000;
        run_.team.countFileBytes(0, static_cast<int64_t>(sizeof(StoredObject)) * cell.count);
    }

    const DiskRun& run_;
    const CellScales& scales_;
    // The stored bound vectors are nearer than the produced ones by at most scales.margin().
    const double cellMargin_;
    CellFile file_;
    std::unordered_map<uint64_t, size_t> index_;  // the cell of each key
    std::vector<StoredObject> group_;             // the objects read
};

}  // namespace

DiskPlan cellPlan(const std::string& dir, uint64_t budget) {
    DiskPlan plan;
    plan.budget = budget;
    plan.cellFile = dir + "/cells.bin";
    plan.indexFile = dir + "/cells.idx";
    return plan;
}

CellScales CellScales::of(const double* maxAbs) {
    CellScales s;
    for (int k = 0; k < kBoundDims; ++k)
        s.step[k] = maxAbs[k] > 0 ? static_cast<float>(maxAbs[k] / kStoredSteps) : 1.0f;
    return s;
}

void CellScales::store(const float* v, int16_t* q) const {
    for (int k = 0; k < kBoundDims; ++k) {
        const double r = std::nearbyint(static_cast<double>(v[k]) / step[k]);
        q[k] = static_cast<int16_t>(std::clamp(std::isnan(r) ? 0.0 : r, -32767.0, 32767.0));
    }
}

void CellScales::load(const int16_t* q, float* v) const {
    for (int k = 0; k < kBoundDims; ++k)
        v[k] = coordinate(q, k);
}

void CellScales::cover(const float* v, const int16_t* q) {
    for (int k = 0; k < kBoundDims; ++k) {
        const double e = std::fabs(static_cast<double>(v[k]) - coordinate(q, k));
        if (e > error[k])  // rounded up into a float
            error[k] =
                std::nextafter(static_cast<float>(e), std::numeric_limits<float>::infinity());
    }
}

double CellScales::margin() const {
    // Each vector moved by at most error[k] on coordinate k: their difference by twice that.
    double sum = 0;
    for (int k = 0; k < kBoundDims; ++k)
        sum += static_cast<double>(error[k]) * error[k];
    return 2 * std::sqrt(sum) * (1 + 1e-6);
}

FastStats fastSearchOnDisk(const DiskObjects& src, const DiskPlan& plan, int length,
                           Collector& collector, int threads, Team& team) {
    FastStats stats;
    const DiskRun run{src, plan, length, collector, threads, team, stats};
    const double margin = src.margin > 0 ? src.margin : boundMargin(length);
    const int64_t chunk = std::clamp<int64_t>(
        static_cast<int64_t>(plan.budget / (4 * (kChunkBytes + src.valueBytes))), 256, 1 << 22);
    if (searchHead(run))
        return stats;

    // Coarse cells no narrower than the early threshold (or than any distance of two objects,
    // 2 sqrt(length) for z-normalised ones, when the head holds no pair).
    Coarse coarse;
    const double farthest =
        src.farthest > 0 ? src.farthest : 2 * std::sqrt(static_cast<double>(length));
    coarse.width =
        std::max(plan.minCellWidth,
                 (collector.best().found() ? collector.threshold() : farthest) + 2 * margin);
    const double tWrite = nowMs();
    const TableSeal seal = writeCells(run, coarse, chunk);
    stats.cellWrite = (nowMs() - tWrite) / 1000;
    if (plan.written && team.root())
        plan.written();
    team.barrier();  // the files are whole before any member reads them
    CellPasses passes(run, seal, margin);
    const std::vector<Cell>& cells = passes.cells;

    // Crowded cells first: their close pairs lower the threshold for the rest.
    std::vector<size_t> units(cells.size());
    std::iota(units.begin(), units.end(), size_t{0});
    std::stable_sort(units.begin(), units.end(),
                     [&](size_t a, size_t b) { return cells[a].count > cells[b].count; });
    std::vector<double> cost = passes.sameCellPairs(units);
    // The full search takes the costliest cells first (on demand, the members end together):
    // a cell's cost grows with the square of its objects, and more so where the objects crowd
    // on the bound coordinates the grid does not split. Each cell's cost is one member's
    // measure, the others' zero, so every member sums it to the same order.
    team.sumAll(cost.data(), cost.size());
    std::stable_sort(units.begin(), units.end(),
                     [&](size_t a, size_t b) { return cost[a] > cost[b]; });
    passes.withNeighbours(units, coarse);
    stats.tests += passes.counts.tests;
    stats.dists = passes.counts.dists;
    stats.gridBuild = passes.counts.build;
    stats.gridScan = passes.counts.scan;
    return stats;
}

}  // namespace motif
