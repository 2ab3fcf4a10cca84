#include "motif/analysis.h"

#include "motif/clock.h"
#include "motif/error.h"

namespace motif {

Analysis analyse(const SearchRequest& r, const SearchData& data, const AnalysisRequest& asked,
                 const TopMotifs& top, RunObserver& observer) {
    Analysis out;
    if (!asked.any())
        return out;
    if (r.join() && (asked.discords > 0 || asked.radius >= 0))
        error(kErrArgCount, "Discords and motif sets are those of one input, not of a join");
    // The values in memory when their summaries fit the budget, else mapped (see SearchValues).
    const SearchValues values(data, r.joinValues, fastMemoryBytes(r) > r.budget, r.members());
    const ObjectSet set = values.objects(r);
    Team& team = r.members();
    Collector collector;
    collector.cancel = observer.cancelFlag();
    collector.meter = observer.workMeter();
    if (asked.profile) {
        const double t = nowMs();
        out.profile = objectProfile(set, collector, r.threads, team);
        out.profileSeconds = (nowMs() - t) / 1000;
    }
    if (asked.discords > 0) {
        const double t = nowMs();
        out.discords = findDiscords(set, asked.discords, r.zone(), collector, r.threads, team,
                                    &out.discordStats);
        out.discordSeconds = (nowMs() - t) / 1000;
    }
    if (asked.radius >= 0) {
        const double t = nowMs();
        const MotifSets sets(set, r.threads);
        for (const FoundMotif& m : top.motifs)
            out.matches.push_back(sets.matches(m.i, m.j, asked.radius, asked.maxMatches, r.zone()));
        out.matchSeconds = (nowMs() - t) / 1000;
    }
    if (collector.cancelled())
        throw Cancelled();
    return out;
}

}  // namespace motif
