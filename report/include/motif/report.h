#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "motif/analysis.h"
#include "motif/request.h"
#include "motif/search.h"

namespace motif {

// One run of the motif program or the Python module as it is reported: the request, the plan,
// what was found and what it cost. A door names what it has; the rest stay empty.
struct RunReport {
    const SearchRequest& request;
    const SearchPlan& plan;
    const TopMotifs& top;
    std::string file{};    // the input as named
    std::string name{};    // the input as the text report names it
    std::string format{};  // its format, or "pages"
    uint64_t bytes = 0;    // bytes of input read
    bool converted = false;
    double reading = 0;  // seconds reading (and converting) the input
    double seconds = 0;  // the whole run
    std::string plot{};  // the SVG file written, if any
    std::string join{};  // a join's second input as named, if any
    // What was asked beside the motifs and what it found (the profile's files at
    // profileFiles[0] and [1]), if anything.
    AnalysisRequest asked{};
    const Analysis* analysis = nullptr;
    std::vector<std::string> profileFiles{};
    bool defaultBudget = false;  // no budget was asked for: the Python parameters' memory is null
};

// The documents a run's fields go into: the motif program's JSON report, or the Python
// module's result, its dictionaries built from the same JSON.
enum class ReportDoor { kJson, kPython };

using ReportJson = nlohmann::ordered_json;

// A motif as the reports show it: the pair, its correlation and, when a radius was given, its
// motif set.
struct ReportedMotif {
    double distance = 0;
    int64_t i = 0, j = 0;
    double correlation = 0;
    std::optional<std::vector<Match>> matches;
};

// The motifs of `top` as the reports show them for objects of `length` values, each with its
// motif set when `analysis` holds one.
std::vector<ReportedMotif> reportedMotifs(const TopMotifs& top, int length,
                                          const Analysis* analysis);

// Motifs, matches, discords and searches as the reports' JSON objects, each field under its
// name and in its place, and read back from them (a field missing or of another type throws
// nlohmann's exception). A motif has "matches" only when its set was asked for.
ReportJson motifJson(const ReportedMotif& motif);
ReportedMotif motifFromJson(const ReportJson& json);
ReportJson matchJson(const Match& match);
ReportJson discordJson(const Discord& discord);
Discord discordFromJson(const ReportJson& json);
ReportJson searchJson(const SearchStats& stats);
SearchStats searchFromJson(const ReportJson& json);

// The run's "parameters". The Python result's differ from the JSON report's in these only: no
// "file" and "format" (a call reads no file), "join" true or false rather than the second
// input's name, "memory" null unless a budget was asked for, "capacity" null for the fast
// search, and beside it the classic engine's "pages" (null for the fast search) and the plan's
// "estimate" (the JSON report holds those in "input" and "plan").
ReportJson parametersJson(const RunReport& report, ReportDoor door);

// 1 - d^2 / (2 LENGTH): the Pearson correlation of two z-normalised objects at distance d.
double correlation(double distance, int length);

// The table of `motifs` (rank, distance, both locations, correlation: "-" for raw distances) of
// objects of `length` values, and when fewer than `top` were found, the line that says so.
void printMotifTable(std::FILE* out, const std::vector<FoundMotif>& motifs, int top, int length,
                     bool normalized = true);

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
