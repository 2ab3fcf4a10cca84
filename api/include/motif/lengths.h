#pragma once

// The exact motifs of every length of a range: for each length the motifs of one series that a
// search of that LENGTH alone finds, and the lengths ranked by their length-normalised distance.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "motif/request.h"
#include "motif/result.h"
#include "motif/search.h"

namespace motif {

// The lengths MIN, MIN + STEP, ... up to MAX (MAX itself only when the steps reach it).
struct LengthRange {
    int min = 0, max = 0, step = 1;
    std::vector<int> lengths() const;
    int64_t count() const { return max < min ? 0 : (int64_t{max} - min) / step + 1; }
};

// Reads "MIN:MAX" or "MIN:MAX:STEP" into `range`; false for text without a colon (one LENGTH).
// kErrInvalidArgument for a range that is not whole numbers up to INT_MAX, or that
// checkLengthRange refuses.
bool parseLengthRange(const std::string& text, LengthRange& range);

// kErrInvalidArgument for MIN below 2, MAX below MIN or STEP below 1.
void checkLengthRange(const LengthRange& range);

// The request of one length of a range: `base` with that LENGTH, its exclusion zone base's
// (0: each length's own).
SearchRequest lengthRequest(const SearchRequest& base, int length);

// What the search of one length found, and the plan it ran.
struct LengthMotifs {
    int length = 0;
    SearchPlan plan;
    TopMotifs top;
};

// A length's first motif with its distance / sqrt(length).
struct BestLength {
    int length = 0;
    double distance = 0, normalized = 0;
    int64_t i = 0, j = 0;
};

// The first motif of every length that has one, by normalised distance ascending, ties to the
// smaller length.
std::vector<BestLength> bestLengths(const std::vector<LengthMotifs>& found);

struct LengthsFound {
    std::vector<LengthMotifs> lengths;  // in the order of the range
    std::vector<BestLength> best;
    bool any() const { return !best.empty(); }
};

// Called before each length's search with its index in the range and its plan, and before each
// search of it with its number among all the range's searches (from 1: the index times
// base.top, plus the search's number in that length).
struct LengthsHooks {
    std::function<void(size_t index, const SearchPlan& plan)> beforeLength;
    std::function<void(int search)> beforeSearch;
};

// The motifs of every length of `range` over the values of `data` (a series, no join): for each
// length, findMotifs with the request and the plan that length alone has (lengthRequest, plan()),
// so that every result is that of a search of that LENGTH. Every length is planned before the
// first search (a refusal of the planner stops the run before any search). The values are read
// once for all lengths: into memory when every plan holds them there, else into one float64 copy
// at data.copyPath when a plan maps them (or runs the classic engine on values held in memory)
// and they are not float64 in a file already. Ctrl-C (the observer's cancel flag) stops it
// between lengths too.
LengthsFound findLengths(const SearchRequest& base, const LengthRange& range,
                         const SearchData& data, RunObserver& observer, const LengthsHooks& hooks);

}  // namespace motif
