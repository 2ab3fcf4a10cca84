#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "motif/bounds.h"
#include "motif/collector.h"
#include "motif/page_store.h"
#include "motif/pair_rule.h"
#include "motif/result.h"
#include "motif/team.h"

namespace motif {

// The few ways in which the subsequence and the database tool differ.
struct ToolSetting {
    bool subsequence;            // objects are windows of one series (else series of a database)
    bool currentRefExitInBlock;  // the in-block search ends a row's scan on the current reference
};

// Subsequence tool: trivial matches are windows closer than LENGTH.
ToolSetting subsequenceSetting();
// Database tool: any two distinct series pair.
ToolSetting databaseSetting();

// Produces the objects of one page for the first pass.
class PageSource {
  public:
    virtual ~PageSource() = default;
    // Fills rows 0.. of `data` (row i at data + i * LENGTH, z-normalised) and sets ind[i] = i;
    // returns the number of objects, at most the page capacity.
    virtual int64_t loadPage(int64_t pNo, double* data, int64_t* ind) = 0;
    // Passes over page pNo, which another process of the run loads, and returns its number of
    // objects; `data` and `ind` may be used as scratch. Loads it by default.
    virtual int64_t skipPage(int64_t pNo, double* data, int64_t* ind) {
        return loadPage(pNo, data, ind);
    }
};

// One of the in-memory page slots; rows, distances and locations each in one block.
struct PageBuffer {
    std::vector<double> data;        // maxPageSizeTS rows of LENGTH values
    std::vector<int64_t> ind;        // page-sort order of the rows during the first pass
    std::vector<double> Dist;        // reference distances, the MAXREF of one row side by side
    std::vector<int64_t> locations;  // location of each row
    int64_t pS = 0;                  // objects in the buffer

    double* row(int64_t i, int length) { return data.data() + i * length; }
    const double* row(int64_t i, int length) const { return data.data() + i * length; }
    // The distances of row i to references 0 to MAXREF - 1: one cache line per bound test.
    double* refDists(int64_t i) { return Dist.data() + i * MAXREF; }
    const double* refDists(int64_t i) const { return Dist.data() + i * MAXREF; }
};

// Which reference distances a load computes: the current reference only (ordering) or all.
enum class RefSet { kCurrent, kAll };

// Everything a run is set up with.
struct EngineConfig {
    int LENGTH = 0;
    int64_t maxPageSizeTS = 0;
    int64_t numOfPages = 0;
    ToolSetting setting{};
    // Objects closer than this never pair (0: the setting's, LENGTH for windows, 1 for rows).
    int64_t separation = 0;
    std::string scratchDir = "temp";
    // The caller made the scratch directory and holds its lock for the whole run (the motif
    // program and the Python module): the engine joins it instead of locking it again.
    bool scratchHeld = false;
    uint64_t seed = 0;
    int threads = 1;                  // threads of the searches, distances and sorts
    RunObserver* observer = nullptr;  // follows the run; none when null
    Team* team = nullptr;             // the processes that share the run; this one alone if null
};

// Warns on standard error (the first process of a team only) when the pages of `config` are so
// small and so many that loading them takes most of a run: more than 100 pages of less than
// 64 KiB of values each. The report itself is left as it is.
void warnOfTinyPages(const EngineConfig& config, const char* capacityName);

// The disk-aware engine: the working set of one run and the routines of its three phases.
// Errors are thrown as MotifError.
class Engine {
  public:
    // Allocates every block once and prepares the scratch directory.
    explicit Engine(const EngineConfig& config);

    // Loads page 1, draws the references, runs the first pass, the merging and the searching
    // phase; `startMs` is the run's start time in milliseconds. The result holds the motif (not
    // found when no admissible pair exists), every pass's statistics and the totals.
    RunResult run(PageSource& source, double startMs);

    // Stops the run with kErrOutputFile when `input` lies inside the scratch directory.
    void refuseInput(const std::string& input) const { store->refuseInput(input); }

  private:
    // The tests drive single phases and inspect the working set (tests/support/engine_peer.h).
    friend class EngineTestPeer;

    // Routines of the phases.
    // Fills the reference distances of buffer b (rows beyond pS get the sentinel) and offers
    // every admissible (object, reference object) pair.
    void computeDist(PageBuffer& b, RefSet refs);
    // Computes the current-reference distances of b and orders b.ind by them (NaN last, ties
    // by row).
    void sortdata(PageBuffer& b);
    // Writes buf1 in its sorted order as page pNo.
    void takeNsave(int64_t pNo);
    // Merges sorted buf1 and buf2 into pages pNo and pNo + 1 (one run of two pages).
    void searchNsave(int64_t pNo);
    // Reads page pNo into b and computes its reference distances; returns its object count.
    int64_t load(PageBuffer& b, int64_t pNo, RefSet refs);
    // Merges the runs start..mid-1 and mid..end-1 into one run of the same pages.
    void mergeNsave(int64_t start, int64_t mid, int64_t end);
    // Tests every admissible pair inside buffer b once, in bottom-up block order.
    void searchInBlock(PageBuffer& b);
    // Tests the pairs of the left run start..mid-1 against the right run mid..end-1, and a run
    // of a single page within itself.
    void searchPartitions(int64_t start, int64_t mid, int64_t end);
    // Reads page 1 from the source into buf1; the references are drawn from it.
    void loadFirstPage(PageSource& source);
    // Draws the MAXREF references from page 1 in buf1 and writes the reference file.
    void generateReferences();
    // Reads the source two pages at a time, sorts each and writes the pair as one sorted run.
    void firstPass(PageSource& source);
    // Merges runs pairwise, doubling their length each pass, until all pages form one run.
    void mergingPhase();
    // Searches each page within itself and every page pair whose bounds admit a closer pair.
    void searchingPhase();

    // Configuration.
    const int LENGTH;             // values of each object
    const int64_t maxPageSizeTS;  // objects a page holds at most (the page capacity)
    const int64_t numOfPages;     // pages of the run
    const PairRule pairs;         // which rows pair: windows at least the separation apart
    const ToolSetting setting;
    const int iRef = 0;  // the reference whose distances order the runs
    const int threads;

    // Page buffers and page writing.
    PageBuffer buf1, buf2;       // the two page slots: the left and the right page of a step
    std::vector<int64_t> locsP;  // locations of the page being written, for its descriptor

    // Per page: object boundaries, first and last current-reference distance, checksums.
    PageTable table;

    // References: values and locations (-1 for a pattern that is no object).
    std::vector<double> dref;  // the MAXREF references, LENGTH values each, one after another
    int64_t refs[MAXREF] = {};

    // The best pair so far.
    Collector collector;

    // Counters reported per pass, and the run's totals.
    int64_t countLoads = 0, countDists = 0;  // page loads and distances of the current pass
    double diskTime = 0;                     // seconds the current pass spent loading pages
    int64_t cumLoads = 0, cumDists = 0;      // loads and distances of the whole run

    std::unique_ptr<PageStore> store;  // the scratch files: pages, descriptors, references

    // The values of reference r.
    double* refRow(int r) { return dref.data() + static_cast<int64_t>(r) * LENGTH; }
    // As load, timed into diskTime; a cancelled run stops here instead.
    int64_t timedLoad(PageBuffer& b, int64_t pNo, RefSet refs);
    // Reads page pNo of the first pass from the source into b and records its boundary and
    // locations, timed into diskTime; a cancelled run stops here instead.
    int64_t timedSourceLoad(PageSource& source, PageBuffer& b, int64_t pNo);
    // Passes over a page of the first pass that another process loads.
    void skipSourcePage(PageSource& source, PageBuffer& b, int64_t pNo);
    // At the end of a pass: the page table entries each process wrote, the best pair and the
    // counters of the whole team.
    void shareWithTeam();
    // Records the pass that began at t1 and resets the pass counters.
    void endPass(Phase phase, int64_t m, double t1, double& tExec, double& tDisk);
    // Calls call(p, mid, end) for every left run of m pages that has a right run, in page order.
    template <class F>
    void forEachRunPair(Phase phase, int64_t m, F call);
    // Merges two sorted runs into pages first..first+pages-1; returns their checksums.
    template <class Left, class Right>
    std::vector<PageCheck> mergeRuns(Left& left, Right& right, int64_t first, int64_t pages,
                                     int64_t mergeWidth);
    template <bool kBand>
    void searchInBlockWith(PageBuffer& b);

    // With several threads the searching phase reads the page it will most likely load next
    // into a third buffer while it searches the current pair.
    void readAhead(int64_t pNo);
    // Moves the read-ahead page pNo into b; false when it holds another page (dropped) or none.
    bool takeReadAhead(PageBuffer& b, int64_t pNo);
    void dropReadAhead();
    struct ReadAhead {
        PageBuffer buf;  // rows and locations only
        int64_t page = 0;
        std::future<void> done;
    } ahead_;

    Team& team_;
    Team::Share share_;             // the units of the current pass
    std::vector<int64_t> written_;  // pages this process wrote in the current pass
    uint64_t seed_;
    RunObserver* observer_;
    RunObserver quiet_;
    std::vector<PassStats> passes_;
};

}  // namespace motif
