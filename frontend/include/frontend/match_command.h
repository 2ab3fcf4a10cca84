#pragma once

// The motif program's queries by example (motif match) and their index (motif index).
#include <cstdint>
#include <string>

#include "frontend/input.h"
#include "motif/query_match.h"

namespace motif::frontend {

struct MatchArgs {
    InputRequest series;   // path empty: the series of the index
    std::string query;     // a file of one query, or a 2-D .npy of one a row
    int64_t queryAt = -1;  // or the window of the series at this position
    int length = 0;        // 0: the query's length (or the index's)
    std::string index;
    MatchOptions options;         // exclusion 0: LENGTH
    std::string distanceProfile;  // PREFIX of the distances' file
    int threads = 1;
    std::string temp;
    bool json = false, quiet = false;
    bool raw = false;  // raw distances of the stored values, not z-normalised
};

struct IndexArgs {
    InputRequest series;
    int length = 0;
    std::string out;
    int threads = 1;
    std::string temp;
    bool json = false, quiet = false;
    bool raw = false;  // the bound vectors of raw windows, for raw matches
};

// Each reports on standard output (text, or one JSON document) and returns the exit status.
int runMatch(const MatchArgs& args, double startMs);
int runIndex(const IndexArgs& args, double startMs);

}  // namespace motif::frontend
