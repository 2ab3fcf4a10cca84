#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "motif/object_set.h"
#include "motif/page_files.h"
#include "motif/request.h"
#include "motif/result.h"
#include "motif/team.h"
#include "motif/values.h"

namespace motif {

// A motif: its distance and its two locations, i < j (a join: i in the first input, j in the
// second, each counted from its input's start).
struct FoundMotif {
    double distance = 0;
    int64_t i = 0, j = 0;
};

// What one search cost. The classic engine reports its passes (first pass, merging, searching)
// and page loads; the fast search its own phases: preparing the objects' summaries (`prepare`)
// and the search (`searching`), with its bound tests, its exact distances and, where the bounds
// barely prune, the pairs of its brute force.
struct SearchStats {
    bool found = false;
    int64_t pageLoads = 0, distances = 0;
    int64_t boundTests = 0;       // the fast search: pairs whose bound vectors were compared
    int64_t bruteForcePairs = 0;  // ... pairs its brute force updated (0 unless it ran)
    int64_t cellReads = 0;        // ... reads of the cell files (summaries on disk)
    double firstPass = 0, merging = 0, searching = 0, seconds = 0;
    double prepare = 0;  // the fast search: preparing the summaries
    // The fast search: where the time of its search went, by phase (seconds), in order.
    std::vector<std::pair<std::string, double>> phases;
};

// The counts and phase times of one search's result.
SearchStats statsOf(const RunResult& r);

struct TopMotifs {
    std::vector<FoundMotif> motifs;
    std::vector<SearchStats> searches;
};

// The values a search reads: an input file (the motif program), or values already in memory
// (the Python module), which the classic engine gets written once to `copyPath`.
struct SearchData {
    ValueFile values;
    bool staged = false;           // `values` is float64 in a scratch file the run made
    const double* held = nullptr;  // values in memory, or null: read from `values`
    // Where values that are not float64 in a scratch file are copied for the search on disk
    // (or, held in memory, for the classic engine).
    std::string copyPath;
    // A join's second input (request.joinValues values), from a file or held in memory.
    ValueFile second;
    const double* secondHeld = nullptr;
};

// The values of a search where the fast searches read them: in memory (held by the caller, or
// read once from the file), or mapped, their pages let go as the search goes: a float64 file
// where it is (the staged copy of text or CSV, raw f64, .npy), else a copy at data.copyPath that
// the first member of `team` writes for all. A join's second input follows the first (then
// always a copy). A mapped file is read back once when mapped, checked against the block sums
// its writer took (a copy the run made) or summing it (the user's file); the ranges the search
// on disk reads from it are checked against them as read, and the whole file again by check():
// a file changed under the run stops it with code 7.
class SearchValues {
  public:
    SearchValues(const SearchData& data, int64_t secondCount, bool mapped,
                 Team& team = Team::solo());
    SearchValues(const SearchValues&) = delete;
    SearchValues& operator=(const SearchValues&) = delete;
    const double* x() const { return x_; }
    // Mapped values: reads the file back and checks it against the block sums taken when it
    // was mapped (or written), kErrCorruptPage if it changed; what a search read through the
    // mapping, or one object at a time, was then what the file held. Nothing to do for values in
    // memory.
    void check() const;
    // The objects of the request over these values: windows or rows, joined or not; windows of
    // one series pair when at least the request's exclusion zone apart.
    ObjectSet objects(const SearchRequest& request) const;

  private:
    std::function<void()> release() const;
    std::function<void(int64_t, int64_t, double*)> read() const;

    const double* x_ = nullptr;
    bool mapped_ = false;
    uint64_t offset_ = 0;  // bytes of the mapped file before the first value
    std::vector<double> held_;
    mutable MappedFile map_;  // its pages let go by a search that only reads it
};

// Finds up to request.top motifs by as many searches in turn, each the search of `plan`: search
// j leaves out the objects within the exclusion zone of an object of motifs 1..j-1 (windows) or
// the series of those motifs (rows), and its motif is the closest admissible pair of what is
// left. Stops early when a search finds no pair, or a motif farther than request.maxDistance
// (which is not reported). `beforeSearch` is called with j before search
// j; `observer` follows every search.
TopMotifs findMotifs(const SearchRequest& request, const SearchPlan& plan, const SearchData& data,
                     RunObserver& observer, const std::function<void(int)>& beforeSearch);

}  // namespace motif
