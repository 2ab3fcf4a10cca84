/*
 * Turns the finished searches over a range of lengths into a JSON document or a text report. Both
 * walk the lengths in the order found, then list the best lengths in the rank order they arrive
 * in, and end with sums over the searches of all lengths, made by gathering them into one
 * TopMotifs for totals(). The parameters are built apart from the document because the Python
 * result takes them too, with small differences chosen by the door. Nothing is searched or changed
 * here: the report struct holds references, so the request, range and results must outlive the
 * call.
 */
#include "motif/lengths_report.h"

#include <algorithm>
#include <cinttypes>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "motif/version.h"

namespace motif {

namespace {

using Json = ReportJson;

// The searches of every length, in order.
TopMotifs allSearches(const LengthsFound& found) {
    // Only the searches are filled in; the motifs stay empty. The result serves for totals() and
    // for counting searches, not as a list of motifs.
    TopMotifs all;
    for (const LengthMotifs& l : found.lengths)
        all.searches.insert(all.searches.end(), l.top.searches.begin(), l.top.searches.end());
    return all;
}

// The plan of one length. "summaries" is null for the classic engine, and the budget comes from
// the base request, so it is the same at every length.
Json planJson(const SearchPlan& plan, const SearchRequest& request) {
    Json j;
    j["search"] = plan.searchName();
    j["summaries"] = plan.fast() ? Json(plan.summariesName()) : Json(nullptr);
    j["estimate"] = plan.estimate;
    j["budget"] = request.budget;
    j["capacity"] = plan.capacity;
    j["pages"] = plan.pages;
    return j;
}

// Any choice but the two named reads as "auto".
const char* searchChoice(SearchChoice c) {
    return c == SearchChoice::kFast ? "fast" : c == SearchChoice::kClassic ? "classic" : "auto";
}

}  // namespace

// The JSON type keeps keys in the order they are first set, so the order of these assignments is
// the order in the document.
Json lengthsParametersJson(const LengthsReport& r, ReportDoor door) {
    const bool python = door == ReportDoor::kPython;
    const SearchRequest& q = r.request;
    Json p;
    p["kind"] = "series";
    if (!python) {
        p["file"] = r.file;
        p["format"] = r.format;
    }
    p["min_length"] = r.range.min;
    p["max_length"] = r.range.max;
    p["step"] = r.range.step;
    // The number of lengths in the results, not one worked out from min, max and step.
    p["lengths"] = r.found.lengths.size();
    // null: each length is its own exclusion zone.
    p["exclusion"] = q.exclusion > 0 ? Json(q.exclusion) : Json(nullptr);
    p["top"] = q.top;
    // 0 is a real limit here; only a negative value means that none was set.
    p["max_distance"] = q.maxDistance >= 0 ? Json(q.maxDistance) : Json(nullptr);
    p["search"] = searchChoice(q.search);
    // The JSON report gives the budget in use even when it is the default; only the Python door
    // turns a default into null.
    p["memory"] = python && r.defaultBudget ? Json(nullptr) : Json(q.budget);
    p["capacity"] = q.capacity > 0 ? Json(q.capacity) : Json(nullptr);
    p["threads"] = q.threads;
    p["seed"] = q.seed;
    if (!q.normalize)
        p["normalize"] = false;  // raw distances: said only when asked for
    return p;
}

Json bestLengthJson(const BestLength& b) {
    Json j = Json::object();
    j["length"] = b.length;
    j["distance"] = b.distance;
    j["normalized"] = b.normalized;
    j["i"] = b.i;
    j["j"] = b.j;
    return j;
}

std::string lengthsJsonReport(const LengthsReport& r) {
    const SearchRequest& q = r.request;
    const TopMotifs all = allSearches(r.found);
    // Sums over every length, used for the counts and times at the end of the document.
    const SearchStats t = totals(all);
    Json doc;
    doc["version"] = kVersion;
    doc["parameters"] = lengthsParametersJson(r, ReportDoor::kJson);
    doc["seed"] = q.seed;
    doc["input"] = {{"values", q.values}, {"bytes", r.bytes}, {"converted", r.converted}};
    Json lengths = Json::array();
    for (const LengthMotifs& l : r.found.lengths) {
        Json entry;
        entry["length"] = l.length;
        Json motifs = Json::array();
        // Without an analysis there are no motif sets, so these motifs have no "matches".
        for (const ReportedMotif& m : reportedMotifs(l.top, l.length, nullptr)) {
            motifs.push_back(motifJson(m));
            if (!q.normalize)
                motifs.back()["correlation"] = nullptr;  // no correlation of raw distances
        }
        entry["motifs"] = motifs;
        entry["found"] = l.top.motifs.size();
        // False when the length gave fewer motifs than were asked for.
        entry["complete"] = l.top.motifs.size() == static_cast<size_t>(q.top);
        // The zone in force at this length, as a number, where the parameters may hold null for
        // "each length its own".
        entry["exclusion"] = lengthRequest(q, l.length).zone();
        entry["plan"] = planJson(l.plan, q);
        Json searches = Json::array();
        for (const SearchStats& s : l.top.searches)
            searches.push_back(searchJson(s));
        entry["searches"] = searches;
        lengths.push_back(entry);
    }
    doc["lengths"] = lengths;
    Json best = Json::array();
    for (const BestLength& b : r.found.best)
        best.push_back(bestLengthJson(b));
    doc["best"] = best;
    doc["page_loads"] = t.pageLoads;
    doc["distance_computations"] = t.distances;
    doc["bound_tests"] = t.boundTests;
    doc["brute_force_pairs"] = t.bruteForcePairs;
    doc["cell_reads"] = t.cellReads;
    // "total" is the time of the whole run, measured apart; it is not the sum of the other
    // entries.
    doc["times"] = {{"reading", r.reading}, {"prepare", t.prepare},     {"first_pass", t.firstPass},
                    {"merging", t.merging}, {"searching", t.searching}, {"total", r.seconds}};
    // The key is left out when no picture was written.
    if (!r.plot.empty())
        doc["plot"] = r.plot;
    return doc.dump(2);
}

void printLengthsReport(std::FILE* out, const LengthsReport& r) {
    const SearchRequest& q = r.request;
    const size_t count = r.found.lengths.size();
    std::fprintf(out, "motif %s: series %s (%s, %" PRId64 " values), LENGTH %d to %d", kVersion,
                 r.name.c_str(), r.format.c_str(), q.values, r.range.min, r.range.max);
    // The step is named only when it leaves lengths out.
    if (r.range.step != 1)
        std::fprintf(out, " step %d", r.range.step);
    std::fprintf(out, " (%zu length%s), exclusion zone ", count, count == 1 ? "" : "s");
    if (q.exclusion > 0)
        std::fprintf(out, "%" PRId64, q.exclusion);
    else
        std::fprintf(out, "each LENGTH");
    std::fprintf(out, "%s\n", q.normalize ? "" : ", raw distances (not z-normalised)");
    for (const LengthMotifs& l : r.found.lengths) {
        std::fprintf(out, "LENGTH %d\n", l.length);
        printMotifTable(out, l.top.motifs, q.top, l.length, q.normalize);
    }
    // The text shows the ten best; the JSON every length.
    const size_t shown = std::min<size_t>(r.found.best.size(), 10);
    std::fprintf(out, "Best lengths by distance / sqrt(LENGTH)");
    // Says how many there are when the list is cut, for example "(10 of 51)".
    if (shown < r.found.best.size())
        std::fprintf(out, " (%zu of %zu)", shown, r.found.best.size());
    // The column widths here must match those of the rows printed below.
    std::fprintf(out, ":\n%4s %8s %14s %14s %12s %12s\n", "rank", "LENGTH", "normalized",
                 "distance", "location 1", "location 2");
    for (size_t k = 0; k < shown; ++k) {
        const BestLength& b = r.found.best[k];
        std::fprintf(out, "%4zu %8d %14.6f %14.6f %12" PRId64 " %12" PRId64 "\n", k + 1, b.length,
                     b.normalized, b.distance, b.i, b.j);
    }
    const TopMotifs all = allSearches(r.found);
    const SearchStats t = totals(all);
    size_t memory = 0, disk = 0, classic = 0;
    // Each length adds to exactly one tally. The plan is asked about the disk only when its search
    // is fast.
    for (const LengthMotifs& l : r.found.lengths)
        ++(!l.plan.fast() ? classic : l.plan.onDisk() ? disk : memory);
    // Four measured times are shown as two: the first pass counts as summaries and merging as
    // searching.
    std::fprintf(out, "Time %.3f s: reading %.3f s, summaries %.3f s, searching %.3f s\n",
                 r.seconds, r.reading, t.prepare + t.firstPass, t.searching + t.merging);
    std::string kinds;
    // Adds one kind of search to the list unless it has no lengths: 3 in memory and 2 classic give
    // "fast in memory 3, classic 2".
    const auto kind = [&](size_t n, const char* name) {
        if (n == 0)
            return;
        kinds += (kinds.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(n);
    };
    kind(memory, "fast in memory");
    kind(disk, "fast on disk");
    kind(classic, "classic");
    // Lengths and searches are counted apart, because one length can hold several searches.
    std::fprintf(out, "%zu length%s (%s), %zu search%s: %" PRId64 " bound tests, ", count,
                 count == 1 ? "" : "s", kinds.c_str(), all.searches.size(),
                 all.searches.size() == 1 ? "" : "es", t.boundTests);
    if (t.bruteForcePairs > 0)
        std::fprintf(out, "%" PRId64 " pairs by brute force, ", t.bruteForcePairs);
    // Cell reads and page loads are shown by the kind of search that ran, so a count of 0 still
    // appears; brute-force pairs appear only when there were some.
    if (disk > 0)
        std::fprintf(out, "%" PRId64 " cell reads, ", t.cellReads);
    if (classic > 0)
        std::fprintf(out, "%" PRId64 " page loads, ", t.pageLoads);
    std::fprintf(out, "%" PRId64 " distances computed\n", t.distances);
}

}  // namespace motif
