#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "motif/analysis.h"
#include "motif/request.h"
#include "motif/search.h"

namespace motif {

// One run of the motif program or the Python module as it is reported: the request, the plan,
// what was found and what it cost.
struct RunReport {
    const SearchRequest& request;
    const SearchPlan& plan;
    const TopMotifs& top;
    std::string file;    // the input as named
    std::string name;    // the input as the text report names it
    std::string format;  // its format, or "pages"
    uint64_t bytes = 0;  // bytes of input read
    bool converted = false;
    double reading = 0;  // seconds reading (and converting) the input
    double seconds = 0;  // the whole run
    std::string plot;    // the SVG file written, if any
    std::string join;    // a join's second input as named, if any
    // What was asked beside the motifs and what it found (the profile's files at
    // profileFiles[0] and [1]), if anything.
    AnalysisRequest asked{};
    const Analysis* analysis = nullptr;
    std::vector<std::string> profileFiles;
};

// 1 - d^2 / (2 LENGTH): the Pearson correlation of two z-normalised objects at distance d.
double correlation(double distance, int length);

// The sums of the searches' counts and times.
SearchStats totals(const TopMotifs& top);

// The report as one JSON document (pretty-printed).
std::string jsonReport(const RunReport& report);
// The report as the text table, the times and the counts.
void printTextReport(std::FILE* out, const RunReport& report);

// The plan on standard error: the search chosen, its memory estimate, the budget (and whether
// it is the default), the pages of the classic engine and the threads.
void printPlan(std::FILE* out, const SearchRequest& request, const SearchPlan& plan,
               bool defaultBudget, bool capacityGiven);
// Warnings the plan calls for, on standard error: a budget below what the search needs at
// least (it then takes more), pages far smaller than the budget holds.
void warnOfPlan(const SearchRequest& request, const SearchPlan& plan, bool capacityGiven);

}  // namespace motif
