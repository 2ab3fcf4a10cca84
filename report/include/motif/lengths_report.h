#pragma once

// The reports of the motifs of every length of a range: the text tables, the JSON document and
// the length spectrum, the picture of the best lengths.
#include <cstdint>
#include <cstdio>
#include <string>

#include "motif/lengths.h"
#include "motif/output_files.h"
#include "motif/report.h"
#include "motif/request.h"

namespace motif {

// A run over a range of lengths as it is reported; `request` is the range's base request (its
// LENGTH that of no search: each length's request is lengthRequest(request, length)).
struct LengthsReport {
    const SearchRequest& request;
    const LengthRange& range;
    const LengthsFound& found;
    std::string file{};    // the input as named
    std::string name{};    // the input as the text report names it
    std::string format{};  // its format
    uint64_t bytes = 0;    // bytes of input read
    bool converted = false;
    double reading = 0;          // seconds reading (and converting) the input
    double seconds = 0;          // the whole run
    std::string plot{};          // the SVG file written, if any
    bool defaultBudget = false;  // no budget asked for: the Python parameters' memory is null
};

// The run's "parameters" (the Python result's have no "file" and "format", and "memory" null
// unless a budget was asked for).
ReportJson lengthsParametersJson(const LengthsReport& report, ReportDoor door);
// A length's first motif as the reports' JSON object: length, distance, normalized, i, j.
ReportJson bestLengthJson(const BestLength& best);
// The report as one JSON document (pretty-printed): "lengths", one entry a length with its
// motifs as the report of that LENGTH has them, and "best", every length's first motif by
// normalised distance.
std::string lengthsJsonReport(const LengthsReport& report);
// The report as text: a table a length, then the best lengths, the times and the counts.
void printLengthsReport(std::FILE* out, const LengthsReport& report);

// Stops with kErrInvalidArgument when `path` does not end in .svg, in any case: the length
// spectrum is drawn as SVG only.
void checkLengthsPlotName(const std::string& path);
// Draws the length spectrum into the SVG file `path`, started in `out` and put in place by its
// commit(): every length's first motif's distance / sqrt(LENGTH) against the length, the best
// `marked` lengths marked with their rank.
void writeLengthsPlot(OutputFiles& out, const std::string& path, const std::string& title,
                      const LengthsFound& found, size_t marked = 3);

}  // namespace motif
