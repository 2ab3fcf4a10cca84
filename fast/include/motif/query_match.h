#pragma once

// Queries by example: the windows of a series nearest a query's shape, exactly, each window's
// distance the same exact distance of z-normalised values the motif search measures; or, raw,
// the plain Euclidean distance of the stored values.
#include <atomic>
#include <cstdint>
#include <vector>

#include "motif/collector.h"
#include "motif/fast_search.h"
#include "motif/znorm.h"

namespace motif {

// A query ready to be measured: its values, their statistics and its bound vector.
struct Query {
    std::vector<double> values;
    WindowStats stats;
    float vec[kBoundDims] = {};
};

// The query of the `length` values at q; false when they have no shape (all equal, or a value
// that is not finite). Raw: identity statistics, false only for a value that is not finite, and
// no bound vector (a raw one depends on the windows' centre: the matches make it).
bool prepareQuery(const double* q, int length, Query& out, bool raw = false);

// What a query asks for. Without a radius, the `top` nearest windows, nearest first, each at
// least `exclusion` from the ones before (ties to the smaller location); with one, every window
// within it, the same way, at most `maxMatches`.
struct MatchOptions {
    int top = 10;
    double radius = -1;   // negative: top alone
    int maxMatches = 10;  // with a radius
    int64_t exclusion = 0;
    // The query is the window at this position of the series (-1: it is not): the windows less
    // than `exclusion` from it are its own and never match.
    int64_t own = -1;
    bool hasRadius() const { return radius >= 0; }
};

struct QueryMatch {
    int64_t i = 0;
    double distance = 0;
    bool operator==(const QueryMatch& o) const { return i == o.i && distance == o.distance; }
};

// Bound vectors of windows laid out in blocks of kMatchLanes windows, coordinate by coordinate:
// coordinate k of window p at [(p / kMatchLanes * kBoundDims + k) * kMatchLanes + p % kMatchLanes]
// (NaN for a window that is no object, and for the windows past the last that pad its block).
inline constexpr int kMatchLanes = 8;
// Floats of the blocks of `windows` windows.
inline int64_t matchBoundFloats(int64_t windows) {
    return (windows + kMatchLanes - 1) / kMatchLanes * kMatchLanes * kBoundDims;
}

// The windows of `length` values of the `count` values at x, and (optional) the bound vectors
// of each in blocks, which prune the queries' windows. Raw: the distances are of the stored
// values, every window of finite values is one (a flat one too), and the bound vectors are of
// the values less `centre`, every finite value at most `spread` from it (rawFrame).
struct MatchWindows {
    const double* x = nullptr;
    int64_t count = 0;
    int length = 0;
    const float* vec = nullptr;
    bool raw = false;
    double centre = 0, spread = 0;
    int64_t positions() const { return count >= length ? count - length + 1 : 0; }
};

// The centre (the midpoint of the finite values) and spread of the raw windows w and of the
// queries, set in w.
void rawFrame(MatchWindows& w, const std::vector<Query>& queries = {});

// How a long loop reports its work and learns that it is cancelled (either may be null).
struct MatchControl {
    const std::atomic<bool>* cancel = nullptr;
    WorkMeter* meter = nullptr;
};

// What the matches cost.
struct MatchStats {
    int64_t boundTests = 0;  // windows whose bound vector was compared with a query's
    int64_t distances = 0;   // exact distances measured
};

// The query's exact distance to every window (inf where a window has no shape, or, raw, a value
// that is not finite).
std::vector<double> distanceProfile(const Query& q, const MatchWindows& w, int threads,
                                    const MatchControl& control = {});

// The matches of a query from its distance profile.
std::vector<QueryMatch> matchesOfProfile(const std::vector<double>& profile,
                                         const MatchOptions& options);

// The matches of one query without summaries: every window's distance estimated from sums of
// its values (a pass the processor vectorises), and measured exactly only where the estimate,
// less a bound of its rounding error, may beat what the query needs; raw, every window's squared
// distance in that pass is the estimate. The same matches as matchesOfProfile over the query's
// distance profile.
std::vector<QueryMatch> matchQuery(const Query& q, const MatchWindows& w,
                                   const MatchOptions& options, int threads, MatchStats& stats,
                                   const MatchControl& control = {});

// The matches of every query, pruned by the windows' bound vectors (w.vec must be set): only the
// windows whose bound may beat what the query needs are measured. Raw, the queries are projected
// less w.centre and the bounds' margin is of the spread of the windows and the queries together;
// values that spread too far for float bounds are matched as by matchQuery. The same matches as
// matchesOfProfile over each query's distance profile.
std::vector<std::vector<QueryMatch>> matchQueries(const std::vector<Query>& queries,
                                                  const MatchWindows& w,
                                                  const MatchOptions& options, int threads,
                                                  MatchStats& stats,
                                                  const MatchControl& control = {});

// The matches of every query as every door finds them: by the windows' bound vectors when w has
// them; else one query or few each by its estimates, and a larger batch by bound vectors made
// here once for all of them.
std::vector<std::vector<QueryMatch>> findMatches(const std::vector<Query>& queries,
                                                 const MatchWindows& w, const MatchOptions& options,
                                                 int threads, MatchStats& stats,
                                                 const MatchControl& control = {});

// The bound vectors of windows [first, last) of w into out in blocks (first a multiple of
// kMatchLanes; matchBoundFloats(last - first) floats). Raw, of the values less w.centre, or all
// zero where the spread is too wide for float bounds (rawBoundsFit).
void windowBounds(const MatchWindows& w, int64_t first, int64_t last, float* out, int threads);

}  // namespace motif
