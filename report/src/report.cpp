/*
 * Turns the outcome of a run into what its callers show: a JSON document, a text report, the plan
 * announced before a search, and warnings about that plan. Motifs, matches, discords and search
 * statistics each have one list of fields, which Writer walks to build JSON and Reader walks to
 * fill the struct again, so both directions use the same names. jsonReport and printTextReport
 * start from the same RunReport, sum its searches with totals, and add the parts on discords,
 * profile and motif sets when an analysis is present. Nothing is kept between calls.
 */
#include "motif/report.h"

#include <algorithm>
#include <cinttypes>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "motif/args.h"
#include "motif/budget.h"
#include "motif/error.h"
#include "motif/sizes.h"
#include "motif/version.h"

namespace motif {

// For z-normalised windows the squared distance is 2 * length * (1 - correlation), solved here for
// the correlation. With length 50, distance 0 gives 1, distance 5 gives 1 - 25 / 100 = 0.75 and
// distance 10 gives 0. The formula does not hold for raw distances, so callers must drop the
// result for those, and length must not be 0.
double correlation(double d, int length) {
    return 1 - d * d / (2.0 * length);
}

void printMotifTable(std::FILE* out, const std::vector<FoundMotif>& motifs, int top, int length,
                     bool normalized) {
    // The column widths (4, 14, 12, 12, 12) repeat those of the row formats below; change them
    // together or the header no longer lines up.
    std::fprintf(out, "%4s %14s %12s %12s %12s\n", "rank", "distance", "location 1", "location 2",
                 "correlation");
    for (size_t k = 0; k < motifs.size(); ++k) {
        const FoundMotif& m = motifs[k];
        std::fprintf(out, "%4zu %14.6f %12" PRId64 " %12" PRId64, k + 1, m.distance, m.i, m.j);
        // A raw distance gives no correlation.
        if (normalized)
            std::fprintf(out, " %12.6f\n", correlation(m.distance, length));
        else
            std::fprintf(out, " %12s\n", "-");
    }
    // With top 5 and three motifs this prints "Found 3 of 5 motifs" and names motif 4 as the first
    // without a pair. The cast needs a top of 0 or more: a negative one would become a huge count
    // and print the line regardless.
    if (motifs.size() < static_cast<size_t>(top))
        std::fprintf(out, "Found %zu of %d motifs: no admissible pair is left for motif %zu.\n",
                     motifs.size(), top, motifs.size() + 1);
}

// Sums the counters and times over the searches of a run. The `found` and `phases` fields are not
// summed, so read those from the single searches, as printTextReport does for the phases. A new
// counter in SearchStats has to be added here as well as in searchFields to reach the totals.
SearchStats totals(const TopMotifs& top) {
    SearchStats t;
    for (const SearchStats& s : top.searches) {
        t.pageLoads += s.pageLoads;
        t.distances += s.distances;
        t.boundTests += s.boundTests;
        t.bruteForcePairs += s.bruteForcePairs;
        t.cellReads += s.cellReads;
        t.firstPass += s.firstPass;
        t.merging += s.merging;
        t.searching += s.searching;
        t.prepare += s.prepare;
        t.seconds += s.seconds;
    }
    return t;
}

namespace {

using Json = ReportJson;
using Phases = std::vector<std::pair<std::string, double>>;

// The fields of each object with their report names, in the report's order: `f(name, member)`
// is called on each, to write it to JSON or to read it back, so that each name is given once.
template <class M, class F>
void matchFields(M& m, F&& f) {
    f("i", m.i);
    f("distance", m.distance);
}

// As with the other field lists, D is deduced as const Discord when writing and as Discord when
// reading, so one body serves both directions.
template <class D, class F>
void discordFields(D& d, F&& f) {
    f("i", d.i);
    f("distance", d.distance);
    f("neighbor", d.neighbor);
}

// `matches` is itself a list of structs: the encoded and decode overloads for vectors of Match
// take it on to matchFields, so a motif's JSON nests the JSON of its matches.
template <class M, class F>
void motifFields(M& m, F&& f) {
    f("distance", m.distance);
    f("i", m.i);
    f("j", m.j);
    f("correlation", m.correlation);
    f("matches", m.matches);
}

// These names are those of one search. jsonReport writes some of them again at the top level for
// the sums, spelled out there by hand, so a renamed field has to be changed in both places.
template <class S, class F>
void searchFields(S& s, F&& f) {
    f("found", s.found);
    f("page_loads", s.pageLoads);
    f("distance_computations", s.distances);
    f("bound_tests", s.boundTests);
    f("brute_force_pairs", s.bruteForcePairs);
    f("cell_reads", s.cellReads);
    f("prepare", s.prepare);
    f("first_pass", s.firstPass);
    f("merging", s.merging);
    f("searching", s.searching);
    f("phases", s.phases);
    f("seconds", s.seconds);
}

// A field's value as JSON: numbers and flags as they are, the phases as an object of seconds by
// name, a motif set as an array of matches.
template <class V>
Json encoded(const V& v) {
    return Json(v);
}

// The generic conversion would make an array of [name, seconds] pairs; this overload makes an
// object instead. Names act as keys, so if a name occurs twice in the list the later seconds
// replace the earlier.
Json encoded(const Phases& phases) {
    Json j = Json::object();
    for (const auto& [name, seconds] : phases)
        j[name] = seconds;
    return j;
}

Json encoded(const std::vector<Match>& matches) {
    Json j = Json::array();
    for (const Match& m : matches)
        j.push_back(matchJson(m));
    return j;
}

// A field's value read back from JSON.
template <class V>
void decode(const Json& j, V& v) {
    // The conversion throws when the JSON value has a type that V cannot be read from, such as a
    // string for a number.
    v = j.get<V>();
}

// Entries come back in the order in which Json walks its keys. That order counts: printTextReport
// looks at the first phase to tell whether the search was the profile.
void decode(const Json& j, Phases& phases) {
    phases.clear();
    for (const auto& [name, seconds] : j.items())
        phases.emplace_back(name, seconds.get<double>());
}

// Declared ahead to break a circle: matchFromJson uses Reader, Reader uses decode, and decode for
// a motif set uses matchFromJson.
Match matchFromJson(const Json& j);

// This overload and the one for phases must stand before Reader. Its template looks up decode
// where it is defined, and would otherwise settle on the generic version.
void decode(const Json& j, std::vector<Match>& matches) {
    matches.clear();
    for (const Json& m : j)
        matches.push_back(matchFromJson(m));
}

// Writes each field of an object; an optional one only when it holds a value.
struct Writer {
    // A reference to the caller's object, which therefore has to outlive the Writer; the const
    // call operators can still write through it.
    Json& j;
    template <class V>
    void operator()(const char* name, const V& v) const {
        j[name] = encoded(v);
    }
    // For an optional both overloads match and the compiler takes this more specialised one, so an
    // empty value leaves its name out of the object and is not written as null.
    template <class V>
    void operator()(const char* name, const std::optional<V>& v) const {
        if (v)
            j[name] = encoded(*v);
    }
};

// Reads each field of an object back; an optional one is empty when its name is absent.
struct Reader {
    const Json& j;
    template <class V>
    void operator()(const char* name, V& v) const {
        // at() throws when the name is missing, so a field that is not optional must be present in
        // the JSON.
        decode(j.at(name), v);
    }
    // Presence of the name decides, not its value: a name that holds null counts as present and is
    // passed to decode. emplace() first makes a default value, which decode then fills in place.
    template <class V>
    void operator()(const char* name, std::optional<V>& v) const {
        if (j.contains(name))
            decode(j.at(name), v.emplace());
        else
            v.reset();
    }
};

Match matchFromJson(const Json& j) {
    Match m;
    matchFields(m, Reader{j});
    return m;
}

// "search" and "summaries" (null for the classic engine): the search the plan chose.
void putSearch(Json& j, const SearchPlan& plan) {
    // Used for both "plan" and "parameters", so the two objects name the search in the same way.
    j["search"] = plan.searchName();
    j["summaries"] = plan.fast() ? Json(plan.summariesName()) : Json(nullptr);
}

// The run's "plan": the search chosen, its memory estimate and the budget.
Json planJson(const RunReport& r) {
    Json j;
    putSearch(j, r.plan);
    j["estimate"] = r.plan.estimate;
    j["budget"] = r.request.budget;
    return j;
}

}  // namespace

// Joins each motif with its correlation and, where the analysis has one, its set of matches. The
// correlation is computed without asking whether distances were normalised; jsonReport replaces it
// with null for raw ones.
std::vector<ReportedMotif> reportedMotifs(const TopMotifs& top, int length,
                                          const Analysis* analysis) {
    std::vector<ReportedMotif> out;
    for (size_t k = 0; k < top.motifs.size(); ++k) {
        const FoundMotif& m = top.motifs[k];
        // The reference stays valid through this pass of the loop because the vector does not grow
        // again until the next one.
        ReportedMotif& r = out.emplace_back();
        r.distance = m.distance;
        r.i = m.i;
        r.j = m.j;
        r.correlation = correlation(m.distance, length);
        // The analysis may hold fewer sets than there are motifs, or none; `matches` then keeps
        // its default value.
        if (analysis && k < analysis->matches.size())
            r.matches = analysis->matches[k];
    }
    return out;
}

Json motifJson(const ReportedMotif& motif) {
    Json j = Json::object();
    motifFields(motif, Writer{j});
    return j;
}

ReportedMotif motifFromJson(const Json& j) {
    ReportedMotif m;
    motifFields(m, Reader{j});
    return m;
}

Json matchJson(const Match& match) {
    Json j = Json::object();
    matchFields(match, Writer{j});
    return j;
}

Json discordJson(const Discord& discord) {
    Json j = Json::object();
    discordFields(discord, Writer{j});
    return j;
}

Discord discordFromJson(const Json& j) {
    Discord d;
    discordFields(d, Reader{j});
    return d;
}

Json searchJson(const SearchStats& stats) {
    Json j = Json::object();
    searchFields(stats, Writer{j});
    return j;
}

SearchStats searchFromJson(const Json& j) {
    SearchStats s;
    searchFields(s, Reader{j});
    return s;
}

// Builds the parameters for either door from one list. The Python door leaves out file and format,
// adds pages and estimate, and gives null where a value was not the caller's or does not apply:
// the memory when the budget is the default, the capacity and pages under the fast search. The
// JSON door writes capacity and memory in each case.
Json parametersJson(const RunReport& r, ReportDoor door) {
    const bool python = door == ReportDoor::kPython;
    const SearchRequest& q = r.request;
    const bool series = q.series();
    Json p;
    p["kind"] = series ? "series" : "db";
    if (!python) {
        p["file"] = r.file;
        p["format"] = r.format;
    }
    p["length"] = q.length;
    p["exclusion"] = series ? Json(q.zone()) : Json(nullptr);
    p["top"] = q.top;
    // A negative maximum distance means no limit and is reported as null; 0 is a real limit. The
    // radius below follows the same rule. Both branches are wrapped in Json because the
    // conditional operator needs one common type.
    p["max_distance"] = q.maxDistance >= 0 ? Json(q.maxDistance) : Json(nullptr);
    putSearch(p, r.plan);
    p["capacity"] = python && r.plan.fast() ? Json(nullptr) : Json(r.plan.capacity);
    if (python) {
        p["pages"] = r.plan.fast() ? Json(nullptr) : Json(r.plan.pages);
        p["estimate"] = r.plan.estimate;  // what the plan expects the search to hold (bytes)
    }
    p["memory"] = python && r.defaultBudget ? Json(nullptr) : Json(q.budget);
    p["threads"] = q.threads;
    p["seed"] = q.seed;
    // Python gets what q.join() returns, while the JSON report gets the name in r.join, or null
    // when that is empty.
    p["join"] = python ? Json(q.join()) : r.join.empty() ? Json(nullptr) : Json(r.join);
    p["discords"] = r.asked.discords;
    p["radius"] = r.asked.radius >= 0 ? Json(r.asked.radius) : Json(nullptr);
    p["max_matches"] = r.asked.maxMatches;
    if (!q.normalize)
        p["normalize"] = false;  // raw distances: said only when asked for
    return p;
}

std::string jsonReport(const RunReport& r) {
    const SearchRequest& q = r.request;
    const SearchStats t = totals(r.top);
    Json doc;
    doc["version"] = kVersion;
    doc["parameters"] = parametersJson(r, ReportDoor::kJson);
    doc["seed"] = q.seed;
    doc["plan"] = planJson(r);
    // nlohmann/json reads a braced list of pairs that each begin with a string as an object, not
    // as an array of arrays.
    doc["input"] = {{"values", q.values},       {"objects", q.objects()},
                    {"pages", r.plan.pages},    {"bytes", r.bytes},
                    {"converted", r.converted}, {"working_set", r.plan.estimate}};
    const Analysis* a = r.analysis;
    Json motifs = Json::array();
    for (const ReportedMotif& m : reportedMotifs(r.top, q.length, a)) {
        motifs.push_back(motifJson(m));
        if (!q.normalize)
            motifs.back()["correlation"] = nullptr;  // no correlation of raw distances
    }
    const size_t found = r.top.motifs.size();
    doc["motifs"] = motifs;
    doc["found"] = found;
    // False when the search ran out of admissible pairs before reaching the requested number, the
    // case in which printMotifTable adds its closing line.
    doc["complete"] = found == static_cast<size_t>(q.top);
    Json searches = Json::array();
    for (const SearchStats& s : r.top.searches)
        searches.push_back(searchJson(s));
    doc["searches"] = searches;
    // The key is left out when no discords were asked for, so an empty array means that they were
    // sought and none was found.
    if (a && r.asked.discords > 0) {
        Json discords = Json::array();
        for (const Discord& d : a->discords)
            discords.push_back(discordJson(d));
        doc["discords"] = discords;
        const DiscordStats& ds = a->discordStats;
        doc["discord_search"] = {{"objects", ds.objects},
                                 {"abandoned", ds.abandoned},
                                 {"abandoned_early", ds.probed},
                                 {"distance_computations", ds.distances},
                                 {"via_profile", ds.viaProfile}};
    }
    if (a && r.profileFiles.size() >= 2) {
        // The distances of all objects lie in one array, `neighbors` to an object: 3000 distances
        // with 3 neighbours are 1000 objects. `neighbors` must not be 0 here.
        doc["profile"] = {{"distance", r.profileFiles[0]},
                          {"index", r.profileFiles[1]},
                          {"objects", a->profile.distance.size() / a->profile.neighbors},
                          {"neighbors", a->profile.neighbors}};
        // The file names are known by position: distance and index first, then the left pair, then
        // the right pair. The writer of profileFiles must keep that order, and printTextReport
        // relies on it too.
        if (r.profileFiles.size() == 6) {
            doc["profile"]["left_distance"] = r.profileFiles[2];
            doc["profile"]["left_index"] = r.profileFiles[3];
            doc["profile"]["right_distance"] = r.profileFiles[4];
            doc["profile"]["right_index"] = r.profileFiles[5];
        }
    }
    doc["page_loads"] = t.pageLoads;
    doc["distance_computations"] = t.distances;
    doc["bound_tests"] = t.boundTests;
    doc["brute_force_pairs"] = t.bruteForcePairs;
    doc["times"] = {{"reading", r.reading}, {"prepare", t.prepare},     {"first_pass", t.firstPass},
                    {"merging", t.merging}, {"searching", t.searching}, {"total", r.seconds}};
    // "times" must already have been assigned above: that assignment replaces the whole object and
    // would discard these entries if it came later.
    if (a) {
        doc["times"]["profile"] = a->profileSeconds;
        doc["times"]["discords"] = a->discordSeconds;
        doc["times"]["matches"] = a->matchSeconds;
    }
    if (!r.plot.empty())
        doc["plot"] = r.plot;
    // Indents by two spaces. By default dump throws on a string that is not valid UTF-8, which can
    // concern the file names placed in the document.
    return doc.dump(2);
}

void printTextReport(std::FILE* out, const RunReport& r) {
    const SearchRequest& q = r.request;
    const bool series = q.series();
    const SearchStats t = totals(r.top);
    // q.values counts both inputs of a join, so the joined part is subtracted here and shown by
    // itself further down. With 1500 values of which 500 are joined, the line says 1000 and then
    // 500.
    std::fprintf(out, "motif %s: %s %s (%s, %" PRId64 " values), LENGTH %d", kVersion,
                 series ? "series" : "database", r.name.c_str(), r.format.c_str(),
                 q.values - q.joinValues, q.length);
    if (series)
        std::fprintf(out, ", exclusion zone %" PRId64, q.zone());
    if (!r.join.empty())
        std::fprintf(out, ", joined with %s (%" PRId64 " values)", r.join.c_str(), q.joinValues);
    if (!q.normalize)
        std::fprintf(out, ", raw distances (not z-normalised)");
    std::fprintf(out, "\n");
    printMotifTable(out, r.top.motifs, q.top, q.length, q.normalize);
    const Analysis* a = r.analysis;
    for (size_t k = 0; a && k < a->matches.size(); ++k) {
        std::fprintf(out, "Motif %zu set: %zu match%s within %g\n", k + 1, a->matches[k].size(),
                     a->matches[k].size() == 1 ? "" : "es", r.asked.radius);
        // The empty %4s fills the rank column, so that distances and locations stand under those
        // of the motif table.
        for (const Match& x : a->matches[k])
            std::fprintf(out, "%4s %14.6f %12" PRId64 "\n", "", x.distance, x.i);
    }
    if (a && r.asked.discords > 0) {
        std::fprintf(out, "%4s %14s %12s %12s\n", "rank", "discord", "location", "neighbour");
        for (size_t k = 0; k < a->discords.size(); ++k)
            std::fprintf(out, "%4zu %14.6f %12" PRId64 " %12" PRId64 "\n", k + 1,
                         a->discords[k].distance, a->discords[k].i, a->discords[k].neighbor);
        if (a->discords.size() < static_cast<size_t>(r.asked.discords))
            std::fprintf(out,
                         "Found %zu of %d discords: no other %s has an admissible neighbour.\n",
                         a->discords.size(), r.asked.discords, series ? "window" : "series");
    }
    if (a && r.profileFiles.size() >= 2) {
        const int k = a->profile.neighbors;
        // Whether to mention neighbours depends on the number asked for, but the figure shown is
        // the one the profile holds, which is also the divisor for the object count below.
        const std::string neighbours =
            r.asked.neighbors > 1 ? " (" + std::to_string(k) + " neighbours each)" : "";
        std::fprintf(out, "Profile of %zu %s%s written to %s and %s (%.3f s)\n",
                     a->profile.distance.size() / k, series ? "windows" : "series",
                     neighbours.c_str(), r.profileFiles[0].c_str(), r.profileFiles[1].c_str(),
                     a->profileSeconds);
        if (r.profileFiles.size() == 6)
            std::fprintf(out, "Left neighbours written to %s and %s, right ones to %s and %s\n",
                         r.profileFiles[2].c_str(), r.profileFiles[3].c_str(),
                         r.profileFiles[4].c_str(), r.profileFiles[5].c_str());
    }
    const size_t searches = r.top.searches.size();
    const char* plural = searches == 1 ? "" : "es";
    // The analyses' stages after the search's (the profile's own when it was not the search).
    std::string after;
    // When the first phase of the first search is "profile", the search itself computed the
    // profile and its time is already in the search's figures; listing it again would count it
    // twice. The size checks come first because a run may have no searches, or a search no phases.
    const bool profileSearched = searches > 0 && !r.top.searches[0].phases.empty() &&
                                 r.top.searches[0].phases[0].first == "profile";
    // Each call appends one ", name seconds" piece to `after`, so the order of the calls below is
    // the order in the Time line. An analysis that was not asked for adds nothing.
    const auto stage = [&](const char* name, double seconds) {
        char buf[64];
        std::snprintf(buf, sizeof buf, ", %s %.3f s", name, seconds);
        after += buf;
    };
    if (a && r.asked.profile && !profileSearched)
        stage("profile", a->profileSeconds);
    if (a && r.asked.discords > 0)
        stage("discords", a->discordSeconds);
    if (a && r.asked.radius >= 0)
        stage("motif sets", a->matchSeconds);
    if (r.plan.fast()) {
        // With the summaries on disk, writing their cells is making the summaries.
        double cells = 0;
        for (const SearchStats& s : r.top.searches)
            for (const auto& [phase, seconds] : s.phases)
                if (phase == "writing cells")
                    cells += seconds;
        // The time spent writing cells moves from searching to summaries, leaving their sum the
        // same: prepare 1 s, searching 5 s and cells 2 s print as summaries 3 s and searching 3 s.
        // The max keeps a slight difference between the timers from printing a negative time.
        std::fprintf(out, "Time %.3f s: reading %.3f s, summaries %.3f s, searching %.3f s%s\n",
                     r.seconds, r.reading, t.prepare + cells, std::max(0.0, t.searching - cells),
                     after.c_str());
        std::fprintf(out, "Fast search, summaries %s, %zu search%s: %" PRId64 " bound tests, ",
                     r.plan.onDisk() ? "on disk" : "in memory", searches, plural, t.boundTests);
        if (t.bruteForcePairs > 0)
            std::fprintf(out, "%" PRId64 " pairs by brute force, ", t.bruteForcePairs);
        if (r.plan.onDisk())
            std::fprintf(out, "%" PRId64 " cell reads, ", t.cellReads);
        std::fprintf(out, "%" PRId64 " distances computed\n", t.distances);
    } else {
        std::fprintf(
            out,
            "Time %.3f s: reading %.3f s, first pass %.3f s, merging %.3f s, searching %.3f s%s\n",
            r.seconds, r.reading, t.firstPass, t.merging, t.searching, after.c_str());
        std::fprintf(out,
                     "%" PRId64 " page%s of up to %" PRId64 " objects, %zu search%s: %" PRId64
                     " page loads, %" PRId64 " distances computed\n",
                     r.plan.pages, r.plan.pages == 1 ? "" : "s", r.plan.capacity, searches, plural,
                     t.pageLoads, t.distances);
    }
}

// Says what the search is about to do. The fast search has no pages to describe, so it gets one
// line and returns early; the classic one gets its page layout and then its name.
void printPlan(std::FILE* out, const SearchRequest& q, const SearchPlan& plan, bool defaultBudget,
               bool capacityGiven) {
    const std::string budget =
        "budget " + formatSize(q.budget) + (defaultBudget ? ", the default" : "");
    const char* threads = q.threads == 1 ? "" : "s";
    if (plan.fast()) {
        std::fprintf(out, "Search: fast, %s summaries %s, about %s of memory (%s), %d thread%s\n",
                     q.series() ? "window" : "row",
                     plan.onDisk() ? "on disk in cell files" : "in memory",
                     formatSize(plan.estimate).c_str(), budget.c_str(), q.threads, threads);
        return;
    }
    // The brackets tell where the capacity came from: the option if it was given, otherwise the
    // budget it was derived from. The strings made by formatSize last until the end of the full
    // call, so their c_str() pointers stay valid while it prints.
    std::fprintf(out,
                 "Page capacity %" PRId64 " objects (%s), %" PRId64 " page%s of %" PRId64
                 " objects, about %s of memory, %d thread%s\n",
                 plan.capacity, capacityGiven ? "--capacity" : budget.c_str(), plan.pages,
                 plan.pages == 1 ? "" : "s", q.objects(), formatSize(plan.estimate).c_str(),
                 q.threads, threads);
    std::fprintf(out, "Search: classic, pages on disk\n");
}

// The checks on threads and on the budget come before the early return, so they apply whether or
// not a capacity was given. One call can therefore give more than one warning.
void warnOfPlan(const SearchRequest& q, const SearchPlan& plan, bool capacityGiven) {
    // More threads than the cores this process may run on only take turns on them.
    if (const int cores = usableCores(); q.threads > cores)
        warning("--threads " + std::to_string(q.threads) + " is above the " +
                std::to_string(cores) + " cores this process may run on: the threads take turns " +
                "and the search is no faster");
    // The floor is compared for the fast search alone. The run is not stopped and the budget is
    // not raised; the user is told that memory use may exceed it.
    if (plan.fast() && q.budget < plan.floor)
        warning("A memory budget of " + formatSize(q.budget) + " is below the " +
                formatSize(plan.floor) +
                " the search with summaries on disk may need: it can take up to that much");
    // A page of a few objects costs a page load for almost no work: far below what the budget
    // holds, the classic search is mostly page loads.
    if (plan.fast() || !capacityGiven || plan.capacity >= 1000)
        return;
    // Works out the capacity the budget would have allowed, to compare with the one given. The
    // warning starts at a hundredth of it: a capacity of 50 warns when 5000 objects fit, but not
    // when 4999 do. Capacities of 1000 or more have already returned, so the product stays below
    // 100,000 and cannot overflow.
    const int64_t fits = capacityFor(q.budget, q.length, q.objects(), q.threads, q.series());
    if (plan.capacity * 100 <= fits)
        warning("--capacity " + std::to_string(plan.capacity) + " is far below the " +
                std::to_string(fits) +
                " objects a page that the memory budget holds: such small pages make many "
                "page loads and a slow search");
}

}  // namespace motif
