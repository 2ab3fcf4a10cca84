#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "motif/error.h"
#include "motif/object_set.h"
#include "motif/result.h"
#include "motif/team.h"

namespace motif {

// What the objects are: windows of one series, or the series (rows) of a database.
enum class Kind { kSeries, kDatabase };

// The search a request asks for: auto takes a fast search at every size.
enum class SearchChoice { kAuto, kFast, kClassic };

// One search for motifs, as every door (the motif program, the Python module, the drivers'
// --fast) states it.
struct SearchRequest {
    Kind kind = Kind::kSeries;
    int64_t values = 0;     // values of the input (a database: rows * length)
    int length = 0;         // LENGTH: values of an object
    int64_t exclusion = 0;  // windows: the exclusion zone of earlier motifs (0: LENGTH)
    // A join: of the `values`, the last `joinValues` are a second input, and only pairs with
    // one object of each input are motifs (0: no join).
    int64_t joinValues = 0;
    int top = 1;              // motifs to report
    double maxDistance = -1;  // ... none farther than this (negative: no such limit)
    int threads = 1;          // of the search (a door resolves 0, every core, to their number)
    uint64_t budget = 0;      // the memory the search may take (bytes)
    int64_t capacity = 0;     // classic engine: objects a page (0: from the budget)
    std::string scratchDir;   // where pages, cell files and copies go
    uint64_t seed = 0;        // of the classic engine's reference draw
    SearchChoice search = SearchChoice::kAuto;
    // Pairs the fast search in memory measures first, best first (the motifs of a neighbouring
    // length): they change its speed, never its result.
    std::vector<SeedPair> seeds;
    // Z-normalised distances, or (false) raw ones: the Euclidean distance of the stored values,
    // every object whose values are all finite one (a flat one too). The fast search only.
    bool normalize = true;
    Team* team = nullptr;  // the processes that share the search; this one alone if null

    bool series() const { return kind == Kind::kSeries; }
    bool join() const { return joinValues > 0; }
    // Windows of the series, or rows of the database.
    int64_t objects() const;
    int64_t zone() const { return series() ? (exclusion > 0 ? exclusion : length) : 1; }
    Team& members() const { return team ? *team : Team::solo(); }
    // Stops at the first field that no search takes, with a RequestError naming it:
    // kErrInvalidArgument for a value out of its range (LENGTH below 2, exclusion, top or threads
    // below their least, no budget, a negative capacity), kErrArgCount for fields that do not go
    // together (an exclusion of rows, a join or raw distances on the classic engine). Every door
    // checks its request before its search, and plan() checks it again.
    void check() const;
};

// What SearchRequest::check() stops with: beside the code and the cause, the request's field at
// fault ("length", "exclusion", "top", "threads", "budget", "capacity" or "search"), for a door
// that words the cause as its own argument.
struct RequestError : MotifError {
    RequestError(int code, const char* field, std::string detail)
        : MotifError(code, std::move(detail)), field(field) {}
    const char* field;
};

// The searches the planner chooses from.
enum class SearchKind {
    kFastMemory,  // the fast search, every object's summary in memory
    kFastDisk,    // the fast search, the summaries in scratch cell files within the budget
    kClassic,     // the disk-aware engine, pages on disk
};

// What plan() chose, and what it expects the search to hold in memory.
struct SearchPlan {
    SearchKind search = SearchKind::kFastMemory;
    uint64_t estimate = 0;  // bytes the search holds at its peak, the values it reads included
    uint64_t floor = 0;     // bytes it may need whatever the budget (above it: a warning)
    int64_t capacity = 0;   // objects a page (the fast search: all of them, one page)
    int64_t pages = 1;
    // The budget of the search on disk in each process (0: the request's budget): in a run of
    // several processes, about each one's share of what the search in memory would hold.
    uint64_t diskBudget = 0;
    // The values are mapped from their file, not read into memory: with the summaries on disk,
    // and for the analyses beside the classic engine when the fast search would not fit the
    // budget. The searches and analyses read it here; none decides it again.
    bool mapValues = false;
    bool fast() const { return search != SearchKind::kClassic; }
    bool onDisk() const { return search == SearchKind::kFastDisk; }
    // "fast", "classic"; and "memory", "disk" (or "" for the classic engine).
    const char* searchName() const { return fast() ? "fast" : "classic"; }
    const char* summariesName() const;
};

// What each search holds for a request (bytes): the fast search in memory (every summary and
// every value), the fast search on disk (its budget, up to its floor), the classic engine
// (its two pages and the rest of its working set, for pages of `capacity` objects).
uint64_t fastMemoryBytes(const SearchRequest& r);
uint64_t fastDiskFloorBytes(const SearchRequest& r);
uint64_t classicBytes(const SearchRequest& r, int64_t capacity);

// Chooses the search for `r`: the classic engine when asked for; otherwise the fast search in
// memory when its estimate fits the budget, and with its summaries on disk when it does not. In
// a run of several processes the fast search keeps its summaries on disk whatever the budget
// (the budget is each process's): each process produces the summaries of its part of the
// objects, and holds only the cells it searches, within about its share of the whole.
// The classic engine's page capacity is the largest whose working set fits the budget (or
// r.capacity); a budget that holds no page stops with code 1. A request that r.check() refuses
// stops as it does (a join on the classic engine with kErrArgCount).
SearchPlan plan(const SearchRequest& r);

// The fast search of `plan` over `set`: its summaries in memory, or in cell files in
// `scratchDir` within `budget`. `prep` is what preparing the values cost.
RunResult runPlannedFast(const ObjectSet& set, const SearchPlan& plan, uint64_t budget,
                         const std::string& scratchDir, int threads, uint64_t seed,
                         RunObserver& observer, double startMs, FastPreparation prep,
                         Team& team = Team::solo());

}  // namespace motif
