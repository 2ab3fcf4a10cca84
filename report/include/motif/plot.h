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
    bool normalize = true;  // false: raw distances, the pairs drawn as their stored values
};

// Stops with kErrInvalidArgument when `path` names no picture format writePlot writes: it must
// end in .svg (an SVG document) or .png (that picture rendered to PNG), in any case.
void checkPlotName(const std::string& path);

// Draws the picture of a run, as SVG or, for a name ending in .png, as that SVG rendered to PNG
// (librsvg with cairo). Above the panels, a series is drawn whole (at most about 4000 points: the
// minimum and maximum of each of 2000 buckets) with the two windows of every motif as bands in
// its colour, and above it one lane a motif (its rank over each of its windows, a tick in its
// colour at each window of its motif set) and one for the discords (black bands and marks, D1,
// D2, ...). A database gets instead a row of its series by index, the series of every motif pair,
// of its motif set and every discord marked there and in the same lanes. Then come a panel for
// every motif, its two objects z-normalised and overlaid (its matches faint behind them), and one
// for every discord with its nearest neighbour; for raw distances the objects' stored values
// instead, and no correlation in the motifs' labels. Legends and labels lie outside the data areas,
// whose value ranges are padded so that no curve touches their frame. The values are read back
// from `values`, streaming. The file `path` is started in `out` and put in place by its commit();
// kErrInvalidArgument for a name checkPlotName refuses, kErrOutputFile when the file cannot be
// made or the PNG cannot be rendered.
void writePlot(OutputFiles& out, const std::string& path, const PlotRequest& request);

}  // namespace motif
