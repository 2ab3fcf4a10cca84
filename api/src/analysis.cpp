#include "motif/analysis.h"

#include <algorithm>
#include <cstdio>

#include "motif/clock.h"
#include "motif/error.h"
#include "motif/fast_search.h"
#include "motif/memory_model.h"
#include "motif/sizes.h"

namespace motif {

namespace {

// The stages of the analyses `asked` of `set`, in the order they run, each with its expected work
// in pair updates of the diagonal kernel (the measured costs of each unit, roughly: an exact
// distance costs about 6 updates a value, a pair of rows about a quarter of an update a value).
// The pruned discord search's seeds and candidates cost what its bounds leave: not known ahead.
std::vector<StageWork> stagesOf(const ObjectSet& set, const AnalysisRequest& asked, bool profile,
                                size_t motifs) {
    const double n = static_cast<double>(set.positions), L = set.length;
    const double distance = 6 * L;
    std::vector<StageWork> stages;
    const auto profileStages = [&](const char* part) {
        const double estimates = n * 2 * std::max(8, asked.neighbors) * distance;
        double pairs;
        if (set.pairs.join()) {
            const double split = static_cast<double>(set.pairs.split);
            pairs = (set.isWindows() ? std::max(0.0, split - L + 1) : split) * (n - split);
        } else {
            const double apart = std::max(0.0, n - static_cast<double>(set.pairs.separation));
            pairs = apart * (apart + 1) / 2;
        }
        stages.push_back({part, "nearest estimates", estimates});
        if (set.isWindows())
            stages.push_back({part, "diagonals", pairs});
        else
            stages.push_back({part, "blocks of rows", pairs * L / 4});
    };
    if (profile)
        profileStages("profile");
    if (asked.discords > 0 && !profile) {
        stages.push_back({"discords", "discord estimates", n * (kBoundDims * 8 + 4 * distance)});
        stages.push_back({"discords", "discord seeds", -1});
        stages.push_back({"discords", "discord candidates", -1});
    }
    if (asked.radius >= 0)
        stages.push_back({"motif sets", "motif sets", static_cast<double>(motifs) * n * 64});
    return stages;
}

// The profile holds its entries and the diagonal kernel's arrays (or the rows' statistics) in
// memory, with the values, whatever the budget: said when that is beyond it.
void warnOfProfileMemory(const ObjectSet& set, const AnalysisRequest& asked,
                         const SearchRequest& r) {
    const uint64_t entries = static_cast<uint64_t>(asked.neighbors) * (asked.sides ? 3 : 1);
    const uint64_t perObject =
        (set.isWindows()
             ? kDiagonalBytesPerWindow
             : sizeof(WindowStats) + 1 + sizeof(double) * static_cast<uint64_t>(set.length)) +
        entries * kProfileEntryBytes;
    const uint64_t held = mulBytes(static_cast<uint64_t>(set.positions), perObject);
    if (held > r.budget && r.members().root())
        warning("The profile holds about " + formatSize(held) +
                " in memory, beyond the memory budget of " + formatSize(r.budget));
}

// The analyses `asked` for; the motif sets are those of `top`, or with `fromProfile` (a profile
// asked) those of the profile's closest pair, which is put there; nothing else is done when the
// profile has none.
Analysis analyseWith(const SearchRequest& r, const SearchPlan& plan, const SearchData& data,
                     const AnalysisRequest& asked, const TopMotifs* top, TopMotifs* fromProfile,
                     RunObserver& observer) {
    Analysis out;
    if (!asked.any())
        return out;
    if (r.join() && (asked.discords > 0 || asked.radius >= 0))
        error(kErrArgCount, "Discords and motif sets are those of one input, not of a join");
    const SearchValues values(data, r.joinValues, plan.mapValues, r.members());
    const ObjectSet set = values.objects(r);
    Team& team = r.members();
    Collector collector;
    collector.cancel = observer.cancelFlag();
    collector.meter = observer.workMeter();
    // With the profile giving the motif, the motif sets are those of its one motif.
    observer.onStagesAhead(stagesOf(set, asked, asked.profile,
                                    fromProfile ? 1
                                    : top       ? top->motifs.size()
                                                : 0));
    if (asked.profile) {
        warnOfProfileMemory(set, asked, r);
        const double t = nowMs();
        out.profile = objectProfile(set, collector, r.threads, team, asked.neighbors, asked.sides);
        out.profileSeconds = (nowMs() - t) / 1000;
        if (fromProfile) {
            *fromProfile = closestOfProfile(out.profile, out.profileSeconds);
            top = fromProfile;
            if (top->motifs.empty())
                return out;
        }
    }
    if (asked.discords > 0) {
        const double t = nowMs();
        // Taken from the profile when there is one: its first entries are every object's
        // nearest neighbour, which is all the discords need.
        out.discords = findDiscords(set, asked.discords, r.zone(), collector, r.threads, team,
                                    &out.discordStats, DiscordPath::kAuto,
                                    asked.profile ? &out.profile : nullptr);
        out.discordSeconds = (nowMs() - t) / 1000;
    }
    if (asked.radius >= 0) {
        const double t = nowMs();
        collector.startWork("motif sets", static_cast<int64_t>(top->motifs.size()) * set.positions);
        const MotifSets sets(set, r.threads, &collector);
        for (const FoundMotif& m : top->motifs) {
            out.matches.push_back(sets.matches(m.i, m.j, asked.radius, asked.maxMatches, r.zone()));
            if (collector.cancelled())
                throw Cancelled();  // the matches are not complete
        }
        out.matchSeconds = (nowMs() - t) / 1000;
    }
    if (collector.cancelled())
        throw Cancelled();
    values.check();
    return out;
}

}  // namespace

Analysis analyse(const SearchRequest& r, const SearchPlan& plan, const SearchData& data,
                 const AnalysisRequest& asked, const TopMotifs& top, RunObserver& observer) {
    return analyseWith(r, plan, data, asked, &top, nullptr, observer);
}

TopMotifs closestOfProfile(const NeighbourProfile& profile, double seconds) {
    TopMotifs top;
    FoundMotif best{kSentinel, -1, -1};
    const int64_t k = profile.neighbors;
    for (int64_t p = 0; p < static_cast<int64_t>(profile.distance.size()) / k; ++p) {
        const int64_t q = profile.index[p * k];
        if (q < 0)
            continue;
        const FoundMotif m{profile.distance[p * k], std::min(p, q), std::max(p, q)};
        if (best.i < 0 || betterPair({m.distance, m.i, m.j}, {best.distance, best.i, best.j}))
            best = m;
    }
    if (best.i < 0)
        return top;
    top.motifs.push_back(best);
    SearchStats st;
    st.found = true;
    st.distances = profile.stats.dists;
    st.bruteForcePairs = profile.stats.updates;
    st.searching = st.seconds = seconds;
    st.phases.emplace_back("profile", seconds);
    top.searches.push_back(st);
    return top;
}

Findings findAll(const SearchRequest& r, const SearchPlan& plan, const SearchData& data,
                 const AnalysisRequest& asked, RunObserver& observer,
                 const std::function<void(int)>& beforeSearch) {
    Findings f;
    if (asked.profile && r.top == 1 && r.maxDistance < 0 && plan.fast() && !r.join()) {
        if (beforeSearch)
            beforeSearch(1);
        f.analysis = analyseWith(r, plan, data, asked, nullptr, &f.top, observer);
        return f;
    }
    f.top = findMotifs(r, plan, data, observer, beforeSearch);
    if (!f.top.motifs.empty())
        f.analysis = analyse(r, plan, data, asked, f.top, observer);
    return f;
}

std::string noMotifCause(const SearchRequest& r) {
    if (r.maxDistance >= 0) {
        char d[32];
        std::snprintf(d, sizeof d, "%g", r.maxDistance);
        return std::string("No motif lies within the maximum distance ") + d;
    }
    // Raw distances take flat objects too: only values that are not finite make no object.
    const std::string held = r.normalize ? "shape and finite values" : "finite values";
    if (r.join())
        return r.series()
                   ? "No window of the first input and window of the second both have " + held
                   : "No series of the first input and series of the second both have " + held;
    if (!r.series())
        return "No two series both have " + held;
    const int64_t zone = r.zone();
    return "No two windows at least " +
           (zone == r.length ? std::string("LENGTH") : std::to_string(zone)) + " apart both have " +
           held;
}

}  // namespace motif
