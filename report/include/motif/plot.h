#pragma once

#include <string>
#include <vector>

#include "motif/discords.h"
#include "motif/request.h"
#include "motif/search.h"
#include "motif/values.h"

namespace motif {

struct PlotRequest {
    Kind kind = Kind::kSeries;
    std::string title;  // the input's name
    int length = 0;
    ValueFile values;
    std::vector<FoundMotif> motifs;
    ValueFile second;  // a join's second input, where each motif's object j lies (else empty)
    std::vector<std::vector<Match>> matches;  // the motif set of each motif, if asked
    std::vector<Discord> discords;
};

// Writes an SVG picture: for a series, the series (at most about 4000 points: the minimum and
// maximum of each of 2000 buckets) with the windows of every motif, of its motif set and of every
// discord marked, then for every motif its two objects z-normalised and overlaid (its matches
// faint behind them), and for every discord the discord and its nearest neighbour. The values are
// read back from `values`, streaming. Code 3 when the file cannot be written.
void writePlot(const std::string& path, const PlotRequest& request);

// Stops with code 3, as writePlot would, when `path` cannot be written: a directory, a file that
// is not writable, or a folder that is missing or not writable. Nothing is created.
void checkPlotTarget(const std::string& path);
// The same for any output file, named in the message as `what`.
void checkOutputTarget(const std::string& path, const std::string& what);

}  // namespace motif
