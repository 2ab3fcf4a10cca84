#include "frontend/search.h"

#include <algorithm>

#include "frontend/sources.h"
#include "motif/clock.h"
#include "motif/engine.h"

namespace motif::frontend {

int64_t objectCount(const Input& in, Kind kind, int length) {
    if (kind == Kind::kDatabase)
        return in.rows;
    return std::max<int64_t>(0, in.values.count - length + 1);
}

TopMotifs findMotifs(const Input& in, const SearchSettings& s, RunObserver& observer,
                     const std::function<void(int)>& beforeSearch) {
    const bool series = s.kind == Kind::kSeries;
    const int64_t objects = objectCount(in, s.kind, s.length);
    TopMotifs top;
    Exclusion exclusion;
    for (int j = 1; j <= s.top; ++j) {
        if (beforeSearch)
            beforeSearch(j);
        const double t0 = nowMs();
        EngineConfig config;
        config.LENGTH = s.length;
        config.maxPageSizeTS = s.capacity;
        config.numOfPages = (objects + s.capacity - 1) / s.capacity;
        config.setting = series ? subsequenceSetting() : databaseSetting();
        config.scratchDir = s.scratchDir;
        config.seed = s.seed;
        config.threads = s.threads;
        config.observer = &observer;
        RunResult r;
        {
            Engine engine(config);
            if (series) {
                SeriesPages source(in.values, s.length, s.capacity, exclusion, s.threads);
                r = engine.run(source, t0);
            } else {
                DatabasePages source(in.values, s.length, in.rows, s.capacity, exclusion,
                                     s.threads);
                r = engine.run(source, t0);
            }
        }
        SearchStats st;
        st.found = r.motif.found();
        st.pageLoads = r.totalLoads;
        st.distances = r.totalDists;
        for (const PassStats& p : r.passes)
            (p.phase == Phase::kFirstPass ? st.firstPass
             : p.phase == Phase::kMerging ? st.merging
                                          : st.searching) += p.seconds;
        st.seconds = r.seconds;
        top.searches.push_back(st);
        if (!st.found)
            break;
        const FoundMotif m{r.motif.distance, std::min(r.motif.loc1, r.motif.loc2),
                           std::max(r.motif.loc1, r.motif.loc2)};
        top.motifs.push_back(m);
        const int64_t zone = series ? s.exclusion : 1;
        exclusion.add(m.i, zone);
        exclusion.add(m.j, zone);
    }
    return top;
}

}  // namespace motif::frontend
