#pragma once

#include <string>
#include <vector>

#include "motif/discords.h"
#include "motif/output_files.h"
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
// read back from `values`, streaming. The file `path` is started in `out` and put in place by its
// commit(); kErrOutputFile when it cannot be made.
void writePlot(OutputFiles& out, const std::string& path, const PlotRequest& request);

}  // namespace motif
