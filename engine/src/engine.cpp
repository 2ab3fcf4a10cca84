#include "motif/engine.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <parallel/algorithm>
#include <random>

#include "motif/check.h"
#include "motif/clock.h"
#include "motif/error.h"
#include "motif/sizes.h"
#include "motif/znorm.h"

// Why the skips of the search are exact. When the searching phase starts, all pages form one run
// sorted by the current reference distance D, so for pages a < b every D of a is at most every D
// of b, and |D_x - D_y| (at most the distance of x and y, by the triangle inequality) grows as x
// and y move apart in the run. Hence a page pair whose st[b] - en[a] exceeds the threshold, and
// every later page b' > b, holds no pair that can win, and a row of a sorted page whose bound
// exceeds the threshold at some column does so for every later column. The threshold only falls,
// so a skip made under an older, larger threshold stays valid; threads that read it at different
// moments skip less or more, never wrongly. Skips compare with ">" so that every pair at exactly
// the final distance is measured and the collector's tie rule alone picks the motif.

namespace motif {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Work (pair tests, or values of distances) below which a loop runs on one thread: waking a
// team costs more than such a loop.
constexpr int64_t kParallelWork = 1 << 16;

// Order by reference distance with not-a-number after every number, so runs stay sorted and
// every bound taken from them stays a true bound.
inline bool refLess(double x, double y) {
    return x < y || (!std::isnan(x) && std::isnan(y));
}

// One thread's view of a pair search: the shared collector, its latest threshold and its own
// distance count.
struct PairScan {
    Collector& collector;
    int length;
    PairRule pairs;
    double best;
    int64_t dists = 0;

    // Tests rows x of page a and y of page b: with kBand, false when their current-reference
    // bound exceeds the threshold (no later y of a sorted page can pass); otherwise true after
    // the trivial-match test, all reference bounds and, when they pass, the distance.
    template <bool kBand>
    bool test(const PageBuffer& a, int64_t x, const PageBuffer& b, int64_t y) {
        const double* A = a.refDists(x);
        const double* B = b.refDists(y);
        if (kBand && !(std::fabs(B[0] - A[0]) <= best))
            return false;
        const int64_t la = a.locations[x], lb = b.locations[y];
        if (!pairs.admits(la, lb) || !allBoundsAtMost(A, B, best))
            return true;
        ++dists;
        const double d = distanceAtMost(a.row(x, length), b.row(y, length), length, best);
        collector.offer(d, la, lb);
        best = collector.threshold();
        return true;
    }
};

// Stops the run with kErrMemory after a line with the bytes the engine's buffers take: two pages of
// `cap` rows with their sort order, reference distances and locations, the locations of the page
// being written, the page read ahead (with threads) and the references.
[[noreturn]] void failAllocation(int64_t cap, int length, int threads) {
    const uint64_t len = static_cast<uint64_t>(length), ref = static_cast<uint64_t>(MAXREF);
    uint64_t perRow = addBytes(mulBytes(2, len + ref + 2), 1);
    if (threads > 1)
        perRow = addBytes(perRow, len + 1);
    const uint64_t bytes =
        addBytes(mulBytes(mulBytes(static_cast<uint64_t>(cap), perRow), 8), mulBytes(ref * len, 8));
    error(kErrMemory, "Cannot allocate " + formatSize(bytes) + " for the pages of CAPACITY " +
                          std::to_string(cap) + " objects of " + std::to_string(length) +
                          " values: the search needs more memory than the process may take");
}

void allocate(PageBuffer& b, int64_t cap, int length) {
    b.data.resize(blockSize(cap, length));
    b.ind.resize(cap);
    b.Dist.resize(blockSize(cap, MAXREF));
    b.locations.resize(cap);
}

// Writes the pages of a run through the page store, keeping the locations of the page being
// written and the reference distances of its first and last object for the page table.
class RunPageWriter {
  public:
    RunPageWriter(PageStore& store, PageTable& table, std::vector<int64_t>& locs)
        : store_(store), table_(table), locs_(locs) {}

    void open(int64_t pNo, int64_t mergeWidth) {
        if (mergeWidth > 0)
            store_.beginMergePage(mergeWidth, pNo);
        else
            store_.beginPage(pNo);
        k_ = 0;
    }
    void add(const double* row, int64_t location, double refDist) {
        // A run is written in ascending order of reference distance, across its pages.
        MOTIF_CHECK(written_ == 0 || !refLess(refDist, lD_));
        MOTIF_CHECK(k_ < static_cast<int64_t>(locs_.size()));
        ++written_;
        store_.write(row);
        locs_[k_] = location;
        if (k_ == 0)
            sD_ = refDist;
        lD_ = refDist;
        ++k_;
    }
    // Closes the page, sets its st and en (bounds that never skip for a page without objects)
    // and returns its checksums.
    PageCheck finish(int64_t pNo) {
        MOTIF_CHECK(k_ == table_.pageSize(pNo));
        table_.st[pNo] = k_ ? sD_ : -kInf;
        table_.en[pNo] = k_ ? lD_ : kInf;
        return store_.endPage(locs_.data(), k_);
    }

  private:
    PageStore& store_;
    PageTable& table_;
    std::vector<int64_t>& locs_;
    int64_t k_ = 0;
    int64_t written_ = 0;
    double sD_ = 0, lD_ = 0;
};

// A sorted run read row by row from one page buffer, in the order of `order` (or row order),
// refilled page by page by `next` until it has no more pages.
template <class Next>
struct RunCursor {
    PageBuffer& b;
    const int64_t* order;
    Next next;
    int64_t i = 0;

    bool done() {
        while (i == b.pS && next())
            i = 0;
        return i == b.pS;
    }
    int64_t row() const { return order ? order[i] : i; }
    double key() const { return b.refDists(row())[0]; }
};

template <class Next>
RunCursor<Next> cursor(PageBuffer& b, const int64_t* order, Next next) {
    return RunCursor<Next>{b, order, next};
}

}  // namespace

ToolSetting subsequenceSetting() {
    return {true, false};
}

ToolSetting databaseSetting() {
    return {false, true};
}

void warnOfTinyPages(const EngineConfig& config, const char* capacityName) {
    constexpr uint64_t kSmallPage = uint64_t{64} << 10;
    const uint64_t rowBytes = (static_cast<uint64_t>(config.LENGTH) + 1) * sizeof(double);
    const uint64_t pageBytes = mulBytes(static_cast<uint64_t>(config.maxPageSizeTS), rowBytes);
    if (config.numOfPages <= 100 || pageBytes >= kSmallPage ||
        (config.team && !config.team->root()))
        return;
    warning(std::string(capacityName) + " " + std::to_string(config.maxPageSizeTS) + " makes " +
            std::to_string(config.numOfPages) + " pages of " + std::to_string(pageBytes) +
            " bytes: every pass loads every page, so page loads take most of the run; a " +
            capacityName + " of " + std::to_string((kSmallPage + rowBytes - 1) / rowBytes) +
            " or more is faster");
}

Engine::Engine(const EngineConfig& config)
    : LENGTH(config.LENGTH),
      maxPageSizeTS(config.maxPageSizeTS),
      numOfPages(config.numOfPages),
      pairs{config.separation > 0        ? config.separation
            : config.setting.subsequence ? config.LENGTH
                                         : 1},
      setting(config.setting),
      threads(std::max(1, config.threads)),
      table(0),
      team_(config.team ? *config.team : Team::solo()),
      seed_(team_.broadcast(config.seed)),
      observer_(config.observer ? config.observer : &quiet_) {
    observer_->onAllocating();
    try {
        dref.resize(static_cast<int64_t>(MAXREF) * LENGTH);
        allocate(buf1, maxPageSizeTS, LENGTH);
        allocate(buf2, maxPageSizeTS, LENGTH);
        locsP.resize(maxPageSizeTS);
        table = PageTable(numOfPages);
        if (threads > 1) {
            ahead_.buf.data.resize(blockSize(maxPageSizeTS, LENGTH));
            ahead_.buf.locations.resize(maxPageSizeTS);
        }
    } catch (const std::bad_alloc&) {
        failAllocation(maxPageSizeTS, LENGTH, threads);
    } catch (const std::length_error&) {
        failAllocation(maxPageSizeTS, LENGTH, threads);
    }
    store = PageStore::open(config.scratchDir, LENGTH, team_, config.scratchHeld);
    team_.resetBest();
    // A caller's cancel flag stops the run at the next page it reads (the page in hand is left
    // at its next row); its meter follows the rows of each pair of pages searched.
    collector.cancel = observer_->cancelFlag();
    collector.meter = observer_->workMeter();
}

void Engine::computeDist(PageBuffer& b, RefSet which) {
    const int first = which == RefSet::kCurrent ? iRef : 0;
    const int last = which == RefSet::kCurrent ? iRef : MAXREF - 1;
    const int64_t pS = b.pS;
    for (int r = first; r <= last; ++r) {
        double* D = b.Dist.data() + r;  // entry i at D[i * MAXREF]
        const int64_t ref = refs[r];
        const bool isObject = ref >= 0;
        const double* R = refRow(r);
        int64_t dists = 0;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(+ : dists) if ( \
        threads > 1 && pS * LENGTH >= kParallelWork)
        for (int64_t i = 0; i < pS; ++i) {
            if (isObject && b.locations[i] == ref) {
                D[i * MAXREF] = kSentinel;
                continue;
            }
            ++dists;
            const double d = distance(b.row(i, LENGTH), R, LENGTH, kSentinel);
            D[i * MAXREF] = d;
            if (isObject && pairs.admits(b.locations[i], ref))
                collector.offer(d, b.locations[i], ref);
        }
        countDists += dists;
        for (int64_t i = pS; i < maxPageSizeTS; ++i)
            D[i * MAXREF] = kSentinel;
    }
}

void Engine::sortdata(PageBuffer& b) {
    computeDist(b, RefSet::kCurrent);
    const double* D = b.Dist.data() + iRef;
    // Equal distances keep row order, so the pages written never depend on the sort used.
    auto less = [D](int64_t x, int64_t y) {
        const double dx = D[x * MAXREF], dy = D[y * MAXREF];
        return refLess(dx, dy) || (!refLess(dy, dx) && x < y);
    };
    if (threads > 1 && b.pS > 4096)
        __gnu_parallel::sort(b.ind.begin(), b.ind.begin() + b.pS, less,
                             __gnu_parallel::default_parallel_tag(threads));
    else
        std::sort(b.ind.begin(), b.ind.begin() + b.pS, less);
}

void Engine::takeNsave(int64_t pNo) {
    auto left = cursor(buf1, buf1.ind.data(), [] { return false; });
    PageBuffer empty;
    auto right = cursor(empty, nullptr, [] { return false; });
    table.checks[pNo] = mergeRuns(left, right, pNo, 1, 0)[0];
}

void Engine::searchNsave(int64_t pNo) {
    auto left = cursor(buf1, buf1.ind.data(), [] { return false; });
    auto right = cursor(buf2, buf2.ind.data(), [] { return false; });
    const std::vector<PageCheck> written = mergeRuns(left, right, pNo, 2, 0);
    table.checks[pNo] = written[0];
    table.checks[pNo + 1] = written[1];
}

template <class Left, class Right>
std::vector<PageCheck> Engine::mergeRuns(Left& left, Right& right, int64_t first, int64_t pages,
                                         int64_t mergeWidth) {
    // The page table and the inputs disagree: pages written so far, pages of the run.
    auto corrupt = [](int64_t written, int64_t w) {
        error(kErrCorruptPage, std::to_string(written) + " " + std::to_string(w) + "\n");
    };
    RunPageWriter out(*store, table, locsP);
    std::vector<PageCheck> checks(pages);
    for (int64_t pind = 0; pind < pages; ++pind) {
        const int64_t n = first + pind;
        const int64_t size = table.pageSize(n);
        out.open(n, mergeWidth);
        for (int64_t k = 0; k < size; ++k) {
            const bool leftDone = left.done(), rightDone = right.done();
            if (leftDone && rightDone)
                corrupt(pind, pages);
            auto take = [&](auto& from) {
                const int64_t row = from.row();
                out.add(from.b.row(row, LENGTH), from.b.locations[row], from.key());
                ++from.i;
            };
            // Equal distances: the right run's object goes first.
            if (rightDone || (!leftDone && refLess(left.key(), right.key())))
                take(left);
            else
                take(right);
        }
        checks[pind] = out.finish(n);
    }
    if (!left.done() || !right.done())
        corrupt(pages, pages);
    return checks;
}

int64_t Engine::load(PageBuffer& b, int64_t pNo, RefSet which) {
    ++countLoads;
    const int64_t pS = table.pageSize(pNo);
    MOTIF_CHECK(pS <= maxPageSizeTS);
    store->readPage(pNo, pS, table.checks[pNo], b.data.data(), b.locations.data(), maxPageSizeTS);
    b.pS = pS;
    computeDist(b, which);
    return pS;
}

void Engine::readAhead(int64_t pNo) {
    if (threads <= 1 || pNo < 1 || pNo > numOfPages)
        return;
    dropReadAhead();
    ahead_.page = pNo;
    ahead_.done = std::async(std::launch::async, [this, pNo] {
        store->readPage(pNo, table.pageSize(pNo), table.checks[pNo], ahead_.buf.data.data(),
                        ahead_.buf.locations.data(), maxPageSizeTS);
    });
}

bool Engine::takeReadAhead(PageBuffer& b, int64_t pNo) {
    if (!ahead_.done.valid())
        return false;
    if (ahead_.page != pNo) {
        dropReadAhead();
        return false;
    }
    ahead_.done.get();  // a failed read stops the run here, where the page is needed
    std::swap(b.data, ahead_.buf.data);
    std::swap(b.locations, ahead_.buf.locations);
    return true;
}

void Engine::dropReadAhead() {
    if (!ahead_.done.valid())
        return;
    try {
        ahead_.done.get();
    } catch (const std::exception&) {
        // A page read ahead but never needed: its failure does not matter.
    }
}

int64_t Engine::timedLoad(PageBuffer& b, int64_t pNo, RefSet which) {
    if (collector.cancelled())
        throw Cancelled();
    const double t1 = nowMs();
    const int64_t n = load(b, pNo, which);
    diskTime += (nowMs() - t1) / 1000;
    return n;
}

void Engine::mergeNsave(int64_t start, int64_t mid, int64_t end) {
    const int64_t w = end - start;
    int64_t lind = start, rind = mid;
    timedLoad(buf1, lind++, RefSet::kCurrent);
    timedLoad(buf2, rind++, RefSet::kCurrent);
    // Input pages without objects are passed over as soon as they are used up.
    auto left = cursor(buf1, nullptr, [&] {
        if (lind >= mid)
            return false;
        timedLoad(buf1, lind++, RefSet::kCurrent);
        return true;
    });
    auto right = cursor(buf2, nullptr, [&] {
        if (rind >= end)
            return false;
        timedLoad(buf2, rind++, RefSet::kCurrent);
        return true;
    });
    // The inputs are verified against their own checksums until the merged pages replace them.
    const std::vector<PageCheck> merged = mergeRuns(left, right, start, w, w);
    store->commitMerge(w, start, end);
    for (int64_t k = 0; k < w; ++k)
        table.checks[start + k] = merged[k];
}

template <bool kBand>
void Engine::searchInBlockWith(PageBuffer& b) {
    const int64_t pS = b.pS;
    int64_t dists = 0;
    // The pairs of the page, counted on the meter as its rows are done, so that a long page moves
    // the progress line.
    int64_t pairsOfPage = 0;
    for (int64_t m = 1; m < pS; m *= 2)
        for (int64_t start = 0; start + m < pS; start += 2 * m)
            pairsOfPage += m * (std::min(start + 2 * m, pS) - (start + m));
    collector.startWork("pairs within a page", pairsOfPage);
#pragma omp parallel num_threads(threads) reduction(+ : dists) if ( \
        threads > 1 && pS * pS / 2 >= kParallelWork)
    {
        PairScan scan{collector, LENGTH, pairs, collector.threshold()};
        constexpr int64_t kCountBatch = 1 << 16;
        int64_t counted = 0;
        // Level m pairs the first half of each block of 2m rows with its second half; every
        // pair of the page meets once. Levels need no barrier: any order is exact.
        for (int64_t m = 1; m < pS; m *= 2) {
#pragma omp for schedule(dynamic, 8) nowait
            for (int64_t i = 0; i < pS; ++i) {
                if ((i / m) % 2 != 0 || collector.cancelled())
                    continue;  // a row of a second half, or a cancelled run
                const int64_t mid = i - i % (2 * m) + m;
                const int64_t end = std::min(mid + m, pS);
                for (int64_t j = mid; j < end; ++j)
                    if (!scan.test<kBand>(b, i, b, j))
                        break;
                // Counted in batches: one shared counter a row would be a point of contention.
                if (end > mid && (counted += end - mid) >= kCountBatch) {
                    collector.worked(counted);
                    counted = 0;
                }
            }
        }
        collector.worked(counted);
        dists += scan.dists;
    }
    countDists += dists;
}

void Engine::searchInBlock(PageBuffer& b) {
    if (setting.currentRefExitInBlock)
        searchInBlockWith<true>(b);
    else
        searchInBlockWith<false>(b);
}

void Engine::searchPartitions(int64_t start, int64_t mid, int64_t end) {
    if (end - start <= 0)
        return;
    const bool singleLeft = mid - start == 1, singleRight = end - mid == 1;
    const std::vector<double>& st = table.st;
    const std::vector<double>& en = table.en;
    bool leftRead = false;
    // Shared by a team, the units are the lone right page's own pairs and each left page's
    // pairs with the right run; alone, the right page is searched with each left page read.
    const bool split = team_.distributed();
    if (split && singleRight && share_.take()) {
        exchangeBest(team_, collector);
        timedLoad(buf2, mid, RefSet::kAll);
        searchInBlock(buf2);
    }
    for (int64_t p1 = start; p1 < mid; ++p1) {
        if (!share_.take())
            continue;
        exchangeBest(team_, collector);
        if (!singleLeft && st[mid] - en[p1] > collector.threshold())
            continue;
        timedLoad(buf1, p1, RefSet::kAll);
        readAhead(mid);
        leftRead = true;
        if (singleLeft)
            searchInBlock(buf1);
        // Rows before iStart met a column beyond the threshold: hopeless for every later page.
        int64_t iStart = 0;
        for (int64_t p2 = mid; p2 < end; ++p2) {
            if (!singleRight && st[p2] - en[p1] > collector.threshold())
                break;
            timedLoad(buf2, p2, RefSet::kAll);
            readAhead(p2 + 1 < end ? p2 + 1 : p1 + 1 < mid ? p1 + 1 : end);
            if (singleRight && !split)
                searchInBlock(buf2);
            const int64_t pS1 = buf1.pS, pS2 = buf2.pS;
            int64_t dists = 0, lastBroken = -1;
            collector.startWork("rows of a page pair", pS1 - iStart);
#pragma omp parallel num_threads(threads) reduction(+ : dists) reduction(max : lastBroken) if ( \
        threads > 1 && (pS1 - iStart) * pS2 >= kParallelWork)
            {
                PairScan scan{collector, LENGTH, pairs, collector.threshold()};
#pragma omp for schedule(dynamic, 4)
                for (int64_t i = iStart; i < pS1; ++i) {
                    collector.worked();
                    if (collector.cancelled())
                        continue;
                    for (int64_t j = 0; j < pS2; ++j) {
                        if (!scan.test<true>(buf1, i, buf2, j)) {
                            lastBroken = std::max(lastBroken, i);
                            break;
                        }
                    }
                }
                dists += scan.dists;
            }
            countDists += dists;
            if (lastBroken >= 0)
                iStart = lastBroken;
            exchangeBest(team_, collector);
        }
    }
    // A lone right page whose left pages were all skipped still has its own pairs to search.
    if (singleRight && !leftRead && !split) {
        timedLoad(buf2, mid, RefSet::kAll);
        searchInBlock(buf2);
    }
}

int64_t Engine::timedSourceLoad(PageSource& source, PageBuffer& b, int64_t pNo) {
    if (collector.cancelled())
        throw Cancelled();
    const double t1 = nowMs();
    ++countLoads;
    b.pS = source.loadPage(pNo, b.data.data(), b.ind.data());
    MOTIF_CHECK(b.pS >= 0 && b.pS <= maxPageSizeTS);
    diskTime += (nowMs() - t1) / 1000;
    table.pageBoundaries[pNo] = table.pageBoundaries[pNo - 1] + b.pS;
    for (int64_t i = 0; i < b.pS; ++i)
        b.locations[i] = table.pageBoundaries[pNo - 1] + i;
    return b.pS;
}

void Engine::loadFirstPage(PageSource& source) {
    timedSourceLoad(source, buf1, 1);
    diskTime = 0;  // page 1's load is counted but not timed
    if (buf1.pS == 0)
        error(kErrInvalidInput, "Page 1 holds no series to draw the references from");
}

void Engine::generateReferences() {
    observer_->onReferences();
    std::mt19937_64 gen(seed_);
    const int64_t pS1 = buf1.pS;
    for (int r = 0; r < MAXREF; ++r) {
        int64_t pick = static_cast<int64_t>(gen() % static_cast<uint64_t>(pS1));
        // A flat object is NaN and would make every bound NaN: take the next object with shape.
        int64_t tries = 0;
        while (tries < pS1 && std::isnan(buf1.row(pick, LENGTH)[0])) {
            pick = (pick + 1) % pS1;
            ++tries;
        }
        double* ref = refRow(r);
        if (tries < pS1) {
            refs[r] = pick;
            std::copy_n(buf1.row(pick, LENGTH), LENGTH, ref);
        } else {
            // Page 1 has no object with shape: a random pattern bounds distances just as well.
            refs[r] = -1;
            std::normal_distribution<double> step;
            std::vector<double> walk(LENGTH);
            double x = 0;
            for (double& v : walk)
                v = x += step(gen);
            zNormalize(walk.data(), LENGTH, ref);
        }
    }
    if (team_.root())
        store->writeReferences(dref.data(), MAXREF, LENGTH);
}

void Engine::skipSourcePage(PageSource& source, PageBuffer& b, int64_t pNo) {
    const int64_t n = source.skipPage(pNo, b.data.data(), b.ind.data());
    MOTIF_CHECK(n >= 0 && n <= maxPageSizeTS);
    table.pageBoundaries[pNo] = table.pageBoundaries[pNo - 1] + n;
}

void Engine::shareWithTeam() {
    if (!team_.distributed())
        return;
    struct Entry {
        int64_t page;
        double st, en;
        PageCheck check;
    };
    std::vector<char> mine(written_.size() * sizeof(Entry));
    for (size_t k = 0; k < written_.size(); ++k) {
        const int64_t p = written_[k];
        const Entry e{p, table.st[p], table.en[p], table.checks[p]};
        std::memcpy(mine.data() + k * sizeof(Entry), &e, sizeof e);
    }
    written_.clear();
    const std::vector<char> all = team_.gather(mine);
    for (size_t off = 0; off + sizeof(Entry) <= all.size(); off += sizeof(Entry)) {
        Entry e;
        std::memcpy(&e, all.data() + off, sizeof e);
        table.st[e.page] = e.st;
        table.en[e.page] = e.en;
        table.checks[e.page] = e.check;
    }
    agreeBest(team_, collector);
    countLoads = team_.sum(countLoads);
    countDists = team_.sum(countDists);
    diskTime = team_.max(diskTime);
}

void Engine::firstPass(PageSource& source) {
    // Each step loads, sorts and writes a pair of pages; the process that takes a step does it,
    // the others pass over its pages to keep their place in the source.
    Team::Share share = team_.share();
    for (int64_t p = 1; p <= numOfPages; p += 2) {
        const bool pair = p + 1 <= numOfPages;
        if (!share.take()) {
            if (p != 1)
                skipSourcePage(source, buf1, p);
            if (pair)
                skipSourcePage(source, buf2, p + 1);
            observer_->onFirstPassStep(pair ? p + 1 : p, collector.best());
            if (!pair)
                break;
            continue;
        }
        written_.push_back(p);
        if (pair)
            written_.push_back(p + 1);
        if (p != 1)
            timedSourceLoad(source, buf1, p);
        sortdata(buf1);
        if (p + 1 > numOfPages) {
            takeNsave(p);
            observer_->onFirstPassStep(p, collector.best());
            break;
        }
        timedSourceLoad(source, buf2, p + 1);
        sortdata(buf2);
        observer_->onFirstPassStep(p + 1, collector.best());
        searchNsave(p);
    }
}

void Engine::endPass(Phase phase, int64_t m, double t1, double& tExec, double& tDisk) {
    shareWithTeam();
    PassStats s;
    s.phase = phase;
    s.m = m;
    s.loads = countLoads;
    s.dists = countDists;
    s.best = collector.best();
    cumLoads += countLoads;
    cumDists += countDists;
    countLoads = countDists = 0;
    s.seconds = (nowMs() - t1) / 1000;
    s.diskSeconds = diskTime;
    tDisk += diskTime;
    tExec += s.seconds;
    passes_.push_back(s);
    observer_->onPass(s);
}

template <class F>
void Engine::forEachRunPair(Phase phase, int64_t m, F call) {
    for (int64_t p = 1; p <= numOfPages; p += 2 * m) {
        const int64_t mid = std::min(p + m, numOfPages + 1);
        const int64_t end = std::min(p + 2 * m, numOfPages + 1);
        if (mid == end)
            break;  // the last run has no partner in this pass
        observer_->onRunPair(phase, p, mid, end);
        call(p, mid, end);
    }
}

void Engine::mergingPhase() {
    observer_->onPhaseStart(Phase::kMerging);
    double tExecTime = 0, tDiskTime = 0;
    for (int64_t m = 2; m < numOfPages; m *= 2) {
        const double t1 = nowMs();
        diskTime = 0;
        Team::Share share = team_.share();
        forEachRunPair(Phase::kMerging, m, [&](int64_t p, int64_t mid, int64_t end) {
            if (!share.take())
                return;
            mergeNsave(p, mid, end);
            for (int64_t k = p; k < end; ++k)
                written_.push_back(k);
        });
        endPass(Phase::kMerging, m, t1, tExecTime, tDiskTime);
    }
    observer_->onPhaseEnd(Phase::kMerging, tExecTime, tDiskTime);
}

void Engine::searchingPhase() {
    observer_->onPhaseStart(Phase::kSearching);
    double tExecTime = 0, tDiskTime = 0;
    if (numOfPages == 1) {
        // A lone page is searched within itself in one pass of its own.
        const double t1 = nowMs();
        diskTime = 0;
        if (team_.share().take()) {
            timedLoad(buf1, 1, RefSet::kAll);
            searchInBlock(buf1);
        }
        endPass(Phase::kSearching, 1, t1, tExecTime, tDiskTime);
    }
    for (int64_t m = 1; m < numOfPages; m *= 2) {
        const double t1 = nowMs();
        diskTime = 0;
        share_ = team_.share();
        forEachRunPair(Phase::kSearching, m, [this](int64_t p, int64_t mid, int64_t end) {
            searchPartitions(p, mid, end);
        });
        endPass(Phase::kSearching, m, t1, tExecTime, tDiskTime);
    }
    dropReadAhead();
    observer_->onPhaseEnd(Phase::kSearching, tExecTime, tDiskTime);
}

RunResult Engine::run(PageSource& source, double startMs) {
    omp_set_dynamic(0);
    loadFirstPage(source);
    generateReferences();
    observer_->onPhaseStart(Phase::kFirstPass);
    const double t1 = nowMs();
    diskTime = 0;
    firstPass(source);
    double tExec = 0, tDisk = 0;
    endPass(Phase::kFirstPass, 1, t1, tExec, tDisk);
    mergingPhase();
    searchingPhase();
    RunResult r;
    r.motif = collector.best();
    r.passes = passes_;
    r.totalLoads = cumLoads;
    r.totalDists = cumDists;
    r.seed = seed_;
    r.threads = threads;
    r.seconds = (nowMs() - startMs) / 1000;
    if (collector.cancelled())
        throw Cancelled();  // the search stopped before it was exact
    observer_->onFinish(r);
    return r;
}

}  // namespace motif
