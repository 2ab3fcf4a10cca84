#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frontend/input.h"
#include "motif/result.h"
#include "motif/team.h"

namespace motif::frontend {

struct SearchSettings {
    Kind kind = Kind::kSeries;
    int length = 0;
    int64_t exclusion = 0;  // subsequences: the exclusion zone of the objects of earlier motifs
    int top = 1;
    int64_t capacity = 0;
    int threads = 1;
    uint64_t seed = 0;
    std::string scratchDir;
    bool fast = false;     // the fast search with objects' summaries in memory
    bool onDisk = false;   // ... of a series, with its windows' summaries in scratch cell files
    uint64_t budget = 0;   // the memory the summaries on disk may take
    Team* team = nullptr;  // the processes that share the search; this one alone if null
};

// A motif: its distance and its two locations, i < j.
struct FoundMotif {
    double distance = 0;
    int64_t i = 0, j = 0;
};

// What one engine search cost.
struct SearchStats {
    bool found = false;
    int64_t pageLoads = 0, distances = 0;
    double firstPass = 0, merging = 0, searching = 0, seconds = 0;
};

// The counts and phase times of one search's result.
SearchStats statsOf(const RunResult& r);

struct TopMotifs {
    std::vector<FoundMotif> motifs;
    std::vector<SearchStats> searches;
};

// Objects of the input: windows of `length` values of the series, or series of the database.
int64_t objectCount(const Input& in, Kind kind, int length);

// Finds up to settings.top motifs by as many engine searches in turn: search j leaves out (as NaN
// rows) the objects within the exclusion zone of an object of motifs 1..j-1 (subsequences) or
// the series of those motifs (databases), and its motif is the closest admissible pair of what
// is left. Stops early when a search finds no pair. `beforeSearch` is called with j before
// search j; `observer` follows every search.
TopMotifs findMotifs(const Input& in, const SearchSettings& settings, RunObserver& observer,
                     const std::function<void(int)>& beforeSearch);

}  // namespace motif::frontend
