#include "motif/report.h"

#include <cinttypes>
#include <nlohmann/json.hpp>

#include "motif/budget.h"
#include "motif/error.h"
#include "motif/sizes.h"
#include "motif/version.h"

namespace motif {

double correlation(double d, int length) {
    return 1 - d * d / (2.0 * length);
}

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

std::string jsonReport(const RunReport& r) {
    using json = nlohmann::ordered_json;
    const SearchRequest& q = r.request;
    const bool series = q.series();
    const SearchStats t = totals(r.top);
    json doc;
    doc["version"] = kVersion;
    doc["parameters"] = {
        {"kind", series ? "series" : "db"},
        {"file", r.file},
        {"format", r.format},
        {"length", q.length},
        {"exclusion", series ? json(q.zone()) : json(nullptr)},
        {"top", q.top},
        {"search", r.plan.searchName()},
        {"summaries", r.plan.fast() ? json(r.plan.summariesName()) : json(nullptr)},
        {"capacity", r.plan.capacity},
        {"memory", q.budget},
        {"threads", q.threads},
        {"seed", q.seed},
        {"join", r.join.empty() ? json(nullptr) : json(r.join)},
        {"discords", r.asked.discords},
        {"radius", r.asked.radius >= 0 ? json(r.asked.radius) : json(nullptr)},
        {"max_matches", r.asked.maxMatches}};
    doc["seed"] = q.seed;
    doc["plan"] = {{"search", r.plan.searchName()},
                   {"summaries", r.plan.fast() ? json(r.plan.summariesName()) : json(nullptr)},
                   {"estimate", r.plan.estimate},
                   {"budget", q.budget}};
    doc["input"] = {{"values", q.values},       {"objects", q.objects()},
                    {"pages", r.plan.pages},    {"bytes", r.bytes},
                    {"converted", r.converted}, {"working_set", r.plan.estimate}};
    const Analysis* a = r.analysis;
    json motifs = json::array();
    for (size_t k = 0; k < r.top.motifs.size(); ++k) {
        const FoundMotif& m = r.top.motifs[k];
        json motif = {{"distance", m.distance},
                      {"i", m.i},
                      {"j", m.j},
                      {"correlation", correlation(m.distance, q.length)}};
        if (a && k < a->matches.size()) {
            json matches = json::array();
            for (const Match& x : a->matches[k])
                matches.push_back({{"i", x.i}, {"distance", x.distance}});
            motif["matches"] = matches;
        }
        motifs.push_back(motif);
    }
    const size_t found = r.top.motifs.size();
    doc["motifs"] = motifs;
    doc["found"] = found;
    doc["complete"] = found == static_cast<size_t>(q.top);
    json searches = json::array();
    for (const SearchStats& s : r.top.searches) {
        json phases = json::object();
        for (const auto& [name, seconds] : s.phases)
            phases[name] = seconds;
        searches.push_back({{"found", s.found},
                            {"page_loads", s.pageLoads},
                            {"distance_computations", s.distances},
                            {"bound_tests", s.boundTests},
                            {"brute_force_pairs", s.bruteForcePairs},
                            {"cell_reads", s.cellReads},
                            {"prepare", s.prepare},
                            {"first_pass", s.firstPass},
                            {"merging", s.merging},
                            {"searching", s.searching},
                            {"phases", phases},
                            {"seconds", s.seconds}});
    }
    doc["searches"] = searches;
    if (a && r.asked.discords > 0) {
        json discords = json::array();
        for (const Discord& d : a->discords)
            discords.push_back({{"i", d.i}, {"distance", d.distance}, {"neighbor", d.neighbor}});
        doc["discords"] = discords;
        const DiscordStats& ds = a->discordStats;
        doc["discord_search"] = {{"objects", ds.objects},
                                 {"abandoned", ds.abandoned},
                                 {"abandoned_early", ds.probed},
                                 {"distance_computations", ds.distances},
                                 {"via_profile", ds.viaProfile}};
    }
    if (a && r.profileFiles.size() == 2)
        doc["profile"] = {{"distance", r.profileFiles[0]},
                          {"index", r.profileFiles[1]},
                          {"objects", a->profile.distance.size()}};
    doc["page_loads"] = t.pageLoads;
    doc["distance_computations"] = t.distances;
    doc["bound_tests"] = t.boundTests;
    doc["brute_force_pairs"] = t.bruteForcePairs;
    doc["times"] = {{"reading", r.reading}, {"prepare", t.prepare},     {"first_pass", t.firstPass},
                    {"merging", t.merging}, {"searching", t.searching}, {"total", r.seconds}};
    if (a) {
        doc["times"]["profile"] = a->profileSeconds;
        doc["times"]["discords"] = a->discordSeconds;
        doc["times"]["matches"] = a->matchSeconds;
    }
    if (!r.plot.empty())
        doc["plot"] = r.plot;
    return doc.dump(2);
}

void printTextReport(std::FILE* out, const RunReport& r) {
    const SearchRequest& q = r.request;
    const bool series = q.series();
    const SearchStats t = totals(r.top);
    std::fprintf(out, "motif %s: %s %s (%s, %" PRId64 " values), LENGTH %d", kVersion,
                 series ? "series" : "database", r.name.c_str(), r.format.c_str(),
                 q.values - q.joinValues, q.length);
    if (series)
        std::fprintf(out, ", exclusion zone %" PRId64, q.zone());
    if (!r.join.empty())
        std::fprintf(out, ", joined with %s (%" PRId64 " values)", r.join.c_str(), q.joinValues);
    std::fprintf(out, "\n%4s %14s %12s %12s %12s\n", "rank", "distance", "location 1", "location 2",
                 "correlation");
    const size_t found = r.top.motifs.size();
    for (size_t k = 0; k < found; ++k) {
        const FoundMotif& m = r.top.motifs[k];
        std::fprintf(out, "%4zu %14.6f %12" PRId64 " %12" PRId64 " %12.6f\n", k + 1, m.distance,
                     m.i, m.j, correlation(m.distance, q.length));
    }
    if (found < static_cast<size_t>(q.top))
        std::fprintf(out, "Found %zu of %d motifs: no admissible pair is left for motif %zu.\n",
                     found, q.top, found + 1);
    const Analysis* a = r.analysis;
    for (size_t k = 0; a && k < a->matches.size(); ++k) {
        std::fprintf(out, "Motif %zu set: %zu match%s within %g\n", k + 1, a->matches[k].size(),
                     a->matches[k].size() == 1 ? "" : "es", r.asked.radius);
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
    if (a && r.profileFiles.size() == 2)
        std::fprintf(out, "Profile of %zu %s written to %s and %s (%.3f s)\n",
                     a->profile.distance.size(), series ? "windows" : "series",
                     r.profileFiles[0].c_str(), r.profileFiles[1].c_str(), a->profileSeconds);
    const size_t searches = r.top.searches.size();
    const char* plural = searches == 1 ? "" : "es";
    if (r.plan.fast()) {
        std::fprintf(out, "Time %.3f s: reading %.3f s, summaries %.3f s, searching %.3f s\n",
                     r.seconds, r.reading, t.prepare, t.searching);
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
            "Time %.3f s: reading %.3f s, first pass %.3f s, merging %.3f s, searching %.3f s\n",
            r.seconds, r.reading, t.firstPass, t.merging, t.searching);
        std::fprintf(out,
                     "%" PRId64 " page%s of up to %" PRId64 " objects, %zu search%s: %" PRId64
                     " page loads, %" PRId64 " distances computed\n",
                     r.plan.pages, r.plan.pages == 1 ? "" : "s", r.plan.capacity, searches, plural,
                     t.pageLoads, t.distances);
    }
    if (!r.plot.empty())
        std::fprintf(out, "Plot written to %s\n", r.plot.c_str());
}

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
    std::fprintf(out,
                 "Page capacity %" PRId64 " objects (%s), %" PRId64 " page%s of %" PRId64
                 " objects, about %s of memory, %d thread%s\n",
                 plan.capacity, capacityGiven ? "--capacity" : budget.c_str(), plan.pages,
                 plan.pages == 1 ? "" : "s", q.objects(), formatSize(plan.estimate).c_str(),
                 q.threads, threads);
    std::fprintf(out, "Search: classic, pages on disk\n");
}

void warnOfPlan(const SearchRequest& q, const SearchPlan& plan, bool capacityGiven) {
    if (plan.fast() && q.budget < plan.floor)
        warning("A memory budget of " + formatSize(q.budget) + " is below the " +
                formatSize(plan.floor) +
                " the search with summaries on disk may need: it can take up to that much");
    // A page of a few objects costs a page load for almost no work: far below what the budget
    // holds, the classic search is mostly page loads.
    if (plan.fast() || !capacityGiven || plan.capacity >= 1000)
        return;
    const int64_t fits = capacityFor(q.budget, q.length, q.objects(), q.threads, q.series());
    if (plan.capacity * 100 <= fits)
        warning("--capacity " + std::to_string(plan.capacity) + " is far below the " +
                std::to_string(fits) +
                " objects a page that the memory budget holds: such small pages make many "
                "page loads and a slow search");
}

}  // namespace motif
