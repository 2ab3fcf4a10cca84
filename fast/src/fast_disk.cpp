#include "motif/fast_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_map>

#include "grid_search.h"
#include "motif/clock.h"
#include "motif/error.h"
#include "motif/memory_model.h"
#include "motif/page_files.h"
#include "motif/scratch_files.h"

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

// The cell file: objects at fixed offsets, read and written whole; failures stop the run. It is
// made new as a scratch file, and read without following a link; the other members of a team
// open the file the first one made to write their objects into it.
enum class CellAccess { kCreate, kRead, kJoin };
class CellFile {
  public:
    CellFile(const std::string& path, CellAccess access)
        : path_(path),
          fd_(access == CellAccess::kCreate ? ScratchFiles::process().create(path, kErrOutputFile)
              : access == CellAccess::kRead ? openScratchFile(path)
                                            : openToWrite(path)) {}
    uint64_t size() {
        struct stat st;
        if (::fstat(fd_, &st) != 0)
            fail(kErrCorruptPage, "Cannot read");
        return static_cast<uint64_t>(st.st_size);
    }
    ~CellFile() { ::close(fd_); }
    CellFile(const CellFile&) = delete;
    CellFile& operator=(const CellFile&) = delete;

    void write(const void* data, size_t bytes, uint64_t offset) {
        const char* p = static_cast<const char*>(data);
        while (bytes > 0) {
            const ssize_t n = ::pwrite(fd_, p, bytes, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(kErrOutputFile, "Cannot write");
            p += n;
            bytes -= static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
        }
    }
    void read(void* data, size_t bytes, uint64_t offset) {
        readAt(fd_, data, bytes, offset, "Cell file " + path_);
    }

  private:
    static int openToWrite(const std::string& path) {
        // Relative to the held scratch directory: a directory moved under the run is still its.
        const int fd = ScratchFiles::process().open(path, O_WRONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            error(kErrOutputFile,
                  "Cannot write " + path + ": " + (fd < 0 ? std::strerror(errno) : "replaced"));
        return fd;
    }
    [[noreturn]] void fail(int code, const char* what) {
        error(code, std::string(what) + " " + path_ + ": " + std::strerror(errno));
    }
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
std::vector<char> encodeCellTable(const std::vector<Cell>& cells) {
    const int64_t n = static_cast<int64_t>(cells.size());
    std::vector<char> table(sizeof n + sizeof(Cell) * cells.size());
    std::memcpy(table.data(), &n, sizeof n);
    if (n > 0)
        std::memcpy(table.data() + sizeof n, cells.data(), sizeof(Cell) * cells.size());
    return table;
}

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

// Writes every object into the cell file in cell order (two passes: count, then place) and the
// cell table into the index file; returns the table's seal. In a team, each member produces and
// writes the objects of its own part of the positions, at the places the members' counts give
// them: a cell holds its objects in position order whatever the number of members.
TableSeal writeCells(const DiskObjects& src, const DiskPlan& plan, Coarse& coarse, int64_t chunk,
                     int threads, FastStats& stats, const Collector& collector, Team& team) {
    const std::pair<int64_t, int64_t> part = team.part(src.positions);
    const int64_t p0 = part.first, p1 = part.second;
    collector.startWork("writing cells", 2 * ((p1 - p0 + chunk - 1) / chunk));
    std::vector<DiskObject> objs;
    std::vector<uint64_t> keys;
    auto produce = [&](int64_t first, const Coarse& grid) {
        objs.clear();
        // In pieces, the cancel flag polled before each: a whole chunk takes seconds to produce.
        const int64_t last = std::min(p1, first + chunk);
        for (int64_t at = first; at < last; at += kProducePiece) {
            if (collector.cancelled())
                throw Cancelled();
            src.produce(at, std::min(last, at + kProducePiece), objs, threads);
        }
        const int64_t m = static_cast<int64_t>(objs.size());
        keys.resize(m);
#pragma omp parallel for num_threads(threads) schedule(static) if (m >= kParallelObjects)
        for (int64_t i = 0; i < m; ++i)
            keys[i] = grid.key(objs[i].vec);
        ++stats.loads;
        src.letGo();
        collector.worked();
    };
    // The first pass counts the objects of each cell of every candidate grid and finds each
    // coordinate's range. The candidates, the first that fits taken: cells on two coordinates
    // 4 and 2 times as wide as needed (larger cells search faster: fewer of their objects are
    // neighbours' guests), while their most crowded fits a quarter of the budget and they are
    // enough to share out; then as wide as needed, unless the most crowded is large and beyond
    // that quarter; then on three coordinates.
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
    std::vector<std::unordered_map<uint64_t, int64_t>> count(grids.size());
    double maxAbs[kBoundDims] = {};
    for (int64_t first = p0; first < p1; first += chunk) {
        produce(first, grids[0]);
        for (const uint64_t k : keys)
            ++count[0][k];
        for (size_t g = 1; g < grids.size(); ++g)
            for (const DiskObject& o : objs)
                ++count[g][grids[g].key(o.vec)];
        for (const DiskObject& o : objs) {
            for (int k = 0; k < kBoundDims; ++k)
                maxAbs[k] = std::max(maxAbs[k], std::fabs(static_cast<double>(o.vec[k])));
            if (o.stats.scale != 1 && !src.statsOf)
                error(kErrInvalidArgument, "Objects of scale other than 1 need their statistics");
        }
    }
    team.maxAll(maxAbs, kBoundDims);
    TableSeal seal;
    seal.scales = CellScales::of(maxAbs);
    CellScales& scales = seal.scales;
    // Every member's counts: the cells, and where this member's objects of each begin.
    std::unordered_map<uint64_t, int64_t> total, before;
    const auto gatherCounts = [&](const std::unordered_map<uint64_t, int64_t>& mine) {
        total.clear();
        before.clear();
        const std::vector<char> all = team.gather(encodeCounts(mine));
        const int64_t* p = reinterpret_cast<const int64_t*>(all.data());
        for (int r = 0; r < team.size(); ++r) {
            const int64_t m = *p++;
            for (int64_t i = 0; i < m; ++i, p += 2) {
                total[static_cast<uint64_t>(p[0])] += p[1];
                if (r < team.rank())
                    before[static_cast<uint64_t>(p[0])] += p[1];
            }
        }
    };
    const uint64_t quarter = plan.budget / 4;
    const size_t enough = 16 * static_cast<size_t>(team.size());
    for (size_t g = 0; g < grids.size(); ++g) {
        gatherCounts(count[g]);
        int64_t crowded = 0;
        for (const auto& [k, c] : total)
            crowded = std::max(crowded, c);
        const bool fits =
            static_cast<uint64_t>(crowded) * (kCellObjectBytes + src.valueBytes) <= quarter;
        const bool last = g + 1 == grids.size();
        const bool take =
            last || (grids[g].width > coarse.width ? fits && total.size() >= enough
                                                   : fits || crowded < kCrowdedObjects);
        if (take) {
            coarse = grids[g];
            break;
        }
    }
    count.clear();
    std::vector<Cell> cells;
    for (const auto& [k, c] : total)
        cells.push_back({k, 0, c, 0});
    std::sort(cells.begin(), cells.end(),
              [](const Cell& a, const Cell& b) { return a.key < b.key; });
    std::unordered_map<uint64_t, int64_t> index;
    int64_t objects = 0;
    std::vector<int64_t> filled(cells.size());
    for (size_t c = 0; c < cells.size(); ++c) {
        cells[c].first = objects;
        objects += cells[c].count;
        index[cells[c].key] = static_cast<int64_t>(c);
        const auto b = before.find(cells[c].key);
        filled[c] = b == before.end() ? 0 : b->second;
    }
    std::vector<int64_t> here(cells.size());
    std::vector<int64_t> cellOf;
    std::vector<StoredObject> sorted;
    std::vector<uint64_t> check(cells.size());
    {
        // The first member makes the file, the others open it once it is there.
        std::unique_ptr<CellFile> out;
        if (team.root())
            out = std::make_unique<CellFile>(plan.cellFile, CellAccess::kCreate);
        team.barrier();
        if (!team.root())
            out = std::make_unique<CellFile>(plan.cellFile, CellAccess::kJoin);
        for (int64_t first = p0; first < p1; first += chunk) {
            produce(first, coarse);
            // Counting sort of the chunk by cell, then one write per cell it touches.
            const int64_t m = static_cast<int64_t>(objs.size());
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
                const int64_t at = cells[c].first + filled[c];
                out->write(sorted.data() + start[c], sizeof(StoredObject) * here[c],
                           sizeof(StoredObject) * at);
                check[c] += cellChecksum(sorted.data() + start[c], here[c], at);
                filled[c] += here[c];
            }
            team.countFileBytes(static_cast<int64_t>(sizeof(StoredObject)) * m, 0);
        }
    }  // closed: every member's objects are in the file once the sums below are done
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
        CellFile idx(plan.indexFile, CellAccess::kCreate);
        idx.write(table.data(), table.size(), 0);
    }
    seal.objects = objects;
    seal.check = checksum(table.data(), table.size());
    return seal;
}

// Reads the cell table back, checked against what was written: its checksum and its shape.
std::vector<Cell> readCells(const DiskPlan& plan, const TableSeal& seal) {
    CellFile idx(plan.indexFile, CellAccess::kRead);
    const uint64_t bytes = idx.size();
    const uint64_t expected = sizeof(int64_t) + sizeof(Cell) * static_cast<uint64_t>(seal.objects);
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
        if (e.first != next || e.count <= 0 || e.count > objects - next)
            bad("cell " + std::to_string(c) + " holds objects " + std::to_string(e.first) + " + " +
                std::to_string(e.count) + " of " + std::to_string(objects));
        next += e.count;
    }
    if (next != objects)
        bad("its cells hold " + std::to_string(next) + " objects of " + std::to_string(objects));
    return cells;
}

FastStats fastSearchOnDisk(const DiskObjects& src, const DiskPlan& plan, int length,
                           Collector& collector, int threads, Team& team) {
    FastStats stats;
    const double margin = boundMargin(length);
    const int64_t n = src.positions;
    const int64_t chunk = std::clamp<int64_t>(
        static_cast<int64_t>(plan.budget / (4 * (kChunkBytes + src.valueBytes))), 256, 1 << 22);

    // Early threshold: the motif of a head of objects spread over the positions (as many as fit),
    // searched in memory.
    const int64_t prefix = std::min<int64_t>(
        n, std::max<int64_t>(256, static_cast<int64_t>(plan.budget / (3 * (kDiskHeadBytesPerObject +
                                                                           src.valueBytes)))));
    {
        const double tEarly = nowMs();
        std::vector<std::pair<int64_t, int64_t>> ranges;
        // In a join, half of the head on each side (more on one whose other falls short), so
        // that it holds pairs across.
        if (src.pairs.split > 0 && src.pairs.split < n && prefix < n) {
            const int64_t below =
                std::min(src.pairs.split, std::max(prefix / 2, prefix - (n - src.pairs.split)));
            spreadHead(0, src.pairs.split, below, ranges);
            spreadHead(src.pairs.split, n, prefix - below, ranges);
        } else
            spreadHead(0, n, prefix, ranges);
        std::vector<DiskObject> first;
        for (const auto& [from, to] : ranges) {
            if (collector.cancelled())
                return stats;
            src.produce(from, to, first, threads);
        }
        // The head is searched as the objects in memory are, under the same rule: where the
        // bounds of a sample of its pairs barely prune against its early threshold, the brute
        // force of all the objects runs at once (no pair of the head measured, however many).
        FastObjects head = inMemory(first, src);
        head.bruteForce = src.bruteForce;
        const FastStats f = fastSearch(head, length, collector, threads, team);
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
            return stats;
        }
        stats.seedDists += f.dists;
        stats.early = (nowMs() - tEarly) / 1000 - f.sample;  // the motif of the head
        if (collector.cancelled())
            return stats;
    }

    // Coarse cells no narrower than the early threshold (or than any distance of z-normalised
    // objects, 2 sqrt(length), when the head holds no pair).
    Coarse coarse;
    coarse.width = std::max(
        plan.minCellWidth, (collector.best().found() ? collector.threshold()
                                                     : 2 * std::sqrt(static_cast<double>(length))) +
                               2 * margin);
    const double tWrite = nowMs();
    const TableSeal seal = writeCells(src, plan, coarse, chunk, threads, stats, collector, team);
    const double width = coarse.width;
    stats.cellWrite = (nowMs() - tWrite) / 1000;
    if (plan.written && team.root())
        plan.written();
    team.barrier();  // the files are whole before any member reads them
    const CellScales& scales = seal.scales;
    // The stored bound vectors are nearer than the produced ones by at most scales.margin().
    const double cellMargin = margin + scales.margin();
    const std::vector<Cell> cells = readCells(plan, seal);
    std::unordered_map<uint64_t, size_t> index;
    for (size_t c = 0; c < cells.size(); ++c)
        index[cells[c].key] = c;

    // Crowded cells first: their close pairs lower the threshold for the rest.
    std::vector<size_t> units(cells.size());
    std::iota(units.begin(), units.end(), size_t{0});
    std::stable_sort(units.begin(), units.end(),
                     [&](size_t a, size_t b) { return cells[a].count > cells[b].count; });
    // What each cell's same-cell pass took (seconds), the measure of its cost.
    std::vector<double> cost(cells.size(), 0.0);
    CellFile file(plan.cellFile, CellAccess::kRead);
    GridCounts counts;
    std::vector<StoredObject> group;
    // Every cell read is checked against its checksum, and every location against the range of
    // positions, before any of it is used.
    auto readCell = [&](const Cell& cell, size_t at) {
        const double t = nowMs();
        group.resize(at + cell.count);
        StoredObject* objs = group.data() + at;
        file.read(objs, sizeof(StoredObject) * cell.count, sizeof(StoredObject) * cell.first);
        uint64_t sum = 0;
        bool inRange = true;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(+ : sum) \
    reduction(&& : inRange) if (cell.count > 4096)
        for (int64_t k = 0; k < cell.count; ++k) {
            sum += objectCheck(objs[k], cell.first + k);
            inRange = inRange && objs[k].loc >= 0 && objs[k].loc < n;
        }
        if (sum != cell.check || !inRange)
            error(kErrCorruptPage, "Cell file " + plan.cellFile +
                                       " no longer holds what was written to it (objects " +
                                       std::to_string(cell.first) + " to " +
                                       std::to_string(cell.first + cell.count - 1) + ")");
        ++stats.loads;
        stats.diskSeconds += (nowMs() - t) / 1000;
        team.countFileBytes(0, static_cast<int64_t>(sizeof(StoredObject)) * cell.count);
    };
    // Same-cell pairs of each coarse cell on a grid half as wide as the threshold: a cheap pass
    // that brings the threshold near the motif's distance before the full search.
    Team::Share first = team.share();
    collector.startWork("cells, same-cell pairs", static_cast<int64_t>(units.size()));
    for (const size_t u : units) {
        collector.worked();
        if (!first.take() || collector.cancelled())
            continue;
        exchangeBest(team, collector);
        const double t = nowMs();
        readCell(cells[u], 0);
        gridSearch(inMemory(group, src, scales),
                   {.width = std::max(collector.threshold() / 2, 1e-9),
                    .home = cells[u].count,
                    .neighbours = false},
                   cellMargin, collector, threads, Team::solo(), counts);
        src.letGo();
        cost[u] = (nowMs() - t) / 1000;
    }
    agreeBest(team, collector);
    // The full search takes the costliest cells first (on demand, the members end together):
    // a cell's cost grows with the square of its objects, and more so where the objects crowd
    // on the bound coordinates the grid does not split. Each cell's cost is one member's
    // measure, the others' zero, so every member sums it to the same order.
    team.sumAll(cost.data(), cost.size());
    std::stable_sort(units.begin(), units.end(),
                     [&](size_t a, size_t b) { return cost[a] > cost[b]; });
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
        // The cell's own pairs and its pairs with each neighbour that follows in key order (each
        // cell pair met once), in one grid: of a neighbour's objects only those within the fine
        // grid's width of this cell can pair with its own, and they join it as guests.
        const Cell& home = cells[u];
        readCell(home, 0);
        const double fine = std::max(collector.threshold() + 2 * cellMargin, 1e-9);
        const double reach = fine + cellMargin;
        int64_t i[3];
        for (int a = 0; a < coarse.dims; ++a)
            i[a] = coarse.axis(home.key, a);
        const auto near = [&](const StoredObject& d) {
            for (int a = 0; a < coarse.dims; ++a) {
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
            for (int a = 0; a < coarse.dims; ++a)
                j[a] = i[a] + d[a];
            const auto it = index.find(coarse.key(j));
            if (it == index.end())
                continue;
            const size_t at = group.size();
            readCell(cells[it->second], at);
            group.erase(std::remove_if(group.begin() + at, group.end(),
                                       [&](const StoredObject& o) { return !near(o); }),
                        group.end());
        }
        gridSearch(inMemory(group, src, scales), {.width = fine, .home = home.count}, cellMargin,
                   collector, threads, Team::solo(), counts);
        src.letGo();
    }
    const double tDone = nowMs();
    agreeBest(team, collector);
    if (team.distributed() && std::getenv("MOTIF_TEAM_STATS"))
        std::fprintf(stderr,
                     "Process %d of %d: %lld of %zu cells searched with their neighbours in "
                     "%.2f s, then %.2f s waiting for the others\n",
                     team.rank(), team.size(), static_cast<long long>(searched), cells.size(),
                     (tDone - tCells) / 1000, (nowMs() - tDone) / 1000);
    stats.tests += counts.tests;
    stats.dists = counts.dists;
    stats.gridBuild = counts.build;
    stats.gridScan = counts.scan;
    return stats;
}

}  // namespace motif
