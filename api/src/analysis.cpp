#include "motif/analysis.h"

#include "motif/clock.h"
#include "motif/error.h"

namespace motif {

namespace {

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
    if (asked.profile) {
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
        const MotifSets sets(set, r.threads);
        for (const FoundMotif& m : top->motifs)
            out.matches.push_back(sets.matches(m.i, m.j, asked.radius, asked.maxMatches, r.zone()));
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
    if (asked.profile && r.top == 1 && plan.fast() && !r.join()) {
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
    if (r.join())
        return r.series() ? "No window of the first input and window of the second both have "
                            "shape and finite values"
                          : "No series of the first input and series of the second both have "
                            "shape and finite values";
    if (!r.series())
        return "No two series both have shape and finite values";
    const int64_t zone = r.zone();
    return "No two windows at least " +
           (zone == r.length ? std::string("LENGTH") : std::to_string(zone)) +
           " apart both have shape and finite values";
}

}  // namespace motif
