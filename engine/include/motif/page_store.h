#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "motif/page_files.h"
#include "motif/team.h"

namespace motif {

// Checksums of one page file and its descriptor, taken as they were written.
struct PageCheck {
    uint64_t records = 0;
    uint64_t descriptor = 0;
};

// Page table, indexed by page number 1..numOfPages: cumulative object counts, the smallest and
// largest reference distance of each page, and the checksums verified at every load.
struct PageTable {
    explicit PageTable(int64_t numOfPages)
        : pageBoundaries(numOfPages + 1, 0),
          st(numOfPages + 1, 0),
          en(numOfPages + 1, 0),
          checks(numOfPages + 1) {}

    int64_t pageSize(int64_t pNo) const { return pageBoundaries[pNo] - pageBoundaries[pNo - 1]; }

    std::vector<int64_t> pageBoundaries;
    std::vector<double> st, en;
    std::vector<PageCheck> checks;
};

// The scratch files of a run: pages, descriptors, merge files and the reference file. Only the
// store knows their paths; every failure stops the run with the numbered message of its kind.
class PageStore {
  public:
    // With `join`, another process of the same run prepared and locked the directory (and holds
    // the one of `identity`, when given: ScratchDirOptions::identity).
    PageStore(const std::string& dir, int length, bool join = false,
              const std::string& identity = "");
    // The store of a team's run: the first member prepares and locks the directory, then the
    // others join it (collective). With `held`, the caller prepared and locked it: every member
    // joins it.
    static std::unique_ptr<PageStore> open(const std::string& dir, int length, Team& team,
                                           bool held = false);

    // Stops the run with kErrOutputFile when `input` lies inside the scratch directory.
    void refuseInput(const std::string& input) const { dir_.refuseInput(input); }

    // Starts writing page pNo, or the merge copy of page n of a merged run of w pages.
    void beginPage(int64_t pNo);
    void beginMergePage(int64_t w, int64_t n);
    // Appends one record to the page being written.
    void write(const double* row) { writer_.write(row); }
    // Closes the page being written with its descriptor of `n` locations; returns both checksums.
    PageCheck endPage(const int64_t* locs, int64_t n);
    // Replaces pages start..end-1 by their merge copies of a merged run of w pages.
    void commitMerge(int64_t w, int64_t start, int64_t end);

    // Reads page pNo, which must hold `expected` records matching `check`, into `data` and
    // `locs` (at most `maxRows` rows). A short page or a checksum mismatch stops the run with
    // kErrCorruptPage after a line naming the page; a short one then also prints the engine's
    // "i is <read> and pS is <expected>  and pNo is <pNo>" line.
    void readPage(int64_t pNo, int64_t expected, const PageCheck& check, double* data,
                  int64_t* locs, int64_t maxRows);

    // Writes the reference file: `count` rows of `length` values, "%lf " each.
    void writeReferences(const double* values, int count, int length);

    // The binary copy of a series (little-endian doubles), written value by value and then
    // mapped read-only: the values the exact distances of a fast search read.
    void beginSeriesCopy();
    void writeValue(double v) { copy_.write(&v); }
    // Closes the copy of `n` values (if this store wrote it) and maps it; the pointer stays
    // valid while the store lives.
    const double* mapSeriesCopy(int64_t n);
    // The checksum of the copy this store wrote (0 when it wrote none).
    uint64_t seriesCopyChecksum() const { return copySum_; }
    // Stops the run with kErrCorruptPage unless the mapped copy of `n` values matches `sum`, the
    // checksum its writer took; then lets go of the pages the check read.
    void checkSeriesCopy(int64_t n, uint64_t sum);
    // Checks the copy again as the last checkSeriesCopy did, after a search read it through the
    // mapping: what the search saw is what was written (kErrCorruptPage if not).
    void recheckSeriesCopy() { checkSeriesCopy(checkedValues_, checkedSum_); }
    // Lets go of the copy's pages held in this process's memory (the mapping stays valid).
    void releaseSeriesCopy() { map_.release(); }
    // Reads `n` values of the mapped copy from value `first` without mapping them.
    void readSeriesCopy(int64_t first, int64_t n, double* out) const {
        map_.read(out, sizeof(double) * static_cast<size_t>(n),
                  sizeof(double) * static_cast<uint64_t>(first));
    }

    // Paths, for tests and messages.
    std::string pageFile(int64_t n) const { return dir_.pageFile(n); }
    std::string pageDesc(int64_t n) const { return dir_.pageDesc(n); }
    std::string path(const std::string& name) const { return dir_.path(name); }
    const std::string& dir() const { return dir_.dir(); }

  private:
    ScratchDir dir_;
    int length_;
    RecordWriter writer_;
    std::string descPath_;
    RecordWriter copy_;
    uint64_t copySum_ = 0;
    const double* mapped_ = nullptr;
    MappedFile map_;
    int64_t checkedValues_ = 0;  // the values and checksum of the last checkSeriesCopy
    uint64_t checkedSum_ = 0;
};

}  // namespace motif
