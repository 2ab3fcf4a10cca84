#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "motif/distance.h"
#include "motif/page_files.h"

namespace motif {

// Number of reference objects.
inline constexpr int MAXREF = 8;

// The few ways in which the subsequence and the database tool differ.
struct ToolSetting {
    bool subsequence;             // objects are windows of one series (else series of a database)
    bool currentRefExitInBlock;   // the in-block search ends a row's scan on the current reference
    const char* searchCountLine;  // distance-count line of each searching pass
    const char* closingLine;      // last line of the run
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
};

// One of the two in-memory page slots; rows, distances and locations each in one block.
struct PageBuffer {
    std::vector<double> data;        // maxPageSizeTS rows of LENGTH values
    std::vector<int64_t> ind;        // page-sort order of the rows during the first pass
    std::vector<double> Dist;        // reference distances, the MAXREF of one row side by side
    std::vector<int64_t> locations;  // location of each row
    int64_t pS = 0;                  // objects in the buffer

    double* row(int64_t i, int length) { return data.data() + i * length; }
    // The distances of row i to references 0 to MAXREF - 1: one cache line per bound test.
    double* refDists(int64_t i) { return Dist.data() + i * MAXREF; }
};

// Checksums of one page file and its descriptor, taken as they were written.
struct PageCheck {
    uint64_t records = 0;
    uint64_t descriptor = 0;
};

// Everything a run is set up with.
struct EngineConfig {
    int LENGTH = 0;
    int64_t maxPageSizeTS = 0;
    int64_t numOfPages = 0;
    ToolSetting setting{};
    std::string scratchDir = "temp";
    uint64_t seed = 0;
};

// The disk-aware engine: the working set of one run and the routines of its three phases.
class Engine {
  public:
    // Prints the allocation banner, allocates every block once and prepares the scratch directory.
    explicit Engine(const EngineConfig& config);

    // Loads page 1, draws the references, runs the first pass, the merging and the searching
    // phase and prints the final report; `t11` is the run's start time in milliseconds.
    void run(PageSource& source, double t11);

    // Routines of the phases, public for the tests.
    void computeDist(PageBuffer& b, int flag);
    void sortdata(PageBuffer& b);
    void takeNsave(int64_t pNo);
    void searchNsave(int64_t pNo);
    int64_t load(PageBuffer& b, int64_t pNo, int flag);
    void mergeNsave(int64_t start, int64_t mid, int64_t end);
    void searchInBlock(PageBuffer& b);
    void searchPartitions(int64_t start, int64_t mid, int64_t end);
    void loadFirstPage(PageSource& source);
    void generateReferences();
    void firstPass(PageSource& source);
    void mergingPhase();
    void searchingPhase();

    // Configuration.
    const int LENGTH;
    const int64_t maxPageSizeTS;
    const int64_t numOfPages;
    const int64_t clear;
    const ToolSetting setting;
    const int iRef = 0;

    // Page buffers and page writing.
    PageBuffer buf1, buf2;
    std::vector<int64_t> locsP;

    // Page table, indexed by page number; `checks` is verified at every load.
    std::vector<int64_t> pageBoundaries;
    std::vector<double> st, en;
    std::vector<PageCheck> checks;

    // References: values and locations (-1 for a pattern that is no object).
    std::vector<double> dref;
    int64_t refs[MAXREF] = {};

    // Best so far.
    double bsf;
    int64_t loc1 = 0, loc2 = 0;

    // Counters reported per pass, and the run's totals.
    int64_t countLoads = 0, countDists = 0;
    double diskTime = 0;
    int64_t cumLoads = 0, cumDists = 0;

    std::unique_ptr<ScratchDir> scratch;

  private:
    double dist(const double* x, const double* y, double threshold) {
        ++countDists;
        return distance(x, y, LENGTH, threshold);
    }
    double* refRow(int r) { return dref.data() + static_cast<int64_t>(r) * LENGTH; }
    int64_t pageSize(int64_t pNo) const { return pageBoundaries[pNo] - pageBoundaries[pNo - 1]; }
    int64_t timedLoad(PageBuffer& b, int64_t pNo, int flag);
    int64_t timedSourceLoad(PageSource& source, PageBuffer& b, int64_t pNo);
    void passReport(const char* head, int64_t m, const char* countLine, double t1, double& tExec,
                    double& tDisk);
    void consider(double d, int64_t a, int64_t b);
    // Prints "<verb> p , mid - 1 and mid , end - 1" and calls call(p, mid, end) for every left run
    // of m pages that has a right run, in page order.
    template <class F>
    void forEachRunPair(int64_t m, const char* verb, F call);

    uint64_t seed_;
    std::unique_ptr<RecordWriter> writer_;  // one write buffer, reused for every page written
};

// Options given before a disk-aware tool's positional arguments.
struct DriverOptions {
    std::string scratchDir = "temp";
    uint64_t seed = 0;
    std::vector<const char*> positional;
};

// Reads --temp DIR and --seed N, then the positional arguments; without --seed the seed comes
// from the clock. The seed used is printed on standard error. --help or -h prints `usage` on
// standard output and exits 0; a count of positional arguments other than `positional` prints it
// on standard error and stops with code 4.
DriverOptions parseDriverOptions(int argc, char** argv, const char* usage, size_t positional);

}  // namespace motif
