/*
 * Finds the best motifs of an input one after another, each search leaving out the places around
 * the motifs found before. The fast searches work on values read into memory once, before the
 * first search; the others let Engine work through pages that a source object supplies. Whichever
 * search runs, its RunResult is turned into statistics and a motif, whose two locations join the
 * exclusion for the next round.
 */
#include "frontend/search.h"

#include <algorithm>
#include <cmath>

#include "fast_db.h"
#include "fast_series.h"
#include "frontend/sources.h"
#include "motif/clock.h"
#include "motif/engine.h"
#include "motif/znorm.h"

namespace motif::frontend {

SearchStats statsOf(const RunResult& r) {
    SearchStats st;
    st.found = r.motif.found();
    st.pageLoads = r.totalLoads;
    st.distances = r.totalDists;
    // The conditional picks the field that the seconds are added to; a phase that is neither the
    // first pass nor merging counts as searching.
    for (const PassStats& p : r.passes)
        (p.phase == Phase::kFirstPass ? st.firstPass
         : p.phase == Phase::kMerging ? st.merging
                                      : st.searching) += p.seconds;
    st.seconds = r.seconds;
    return st;
}

int64_t objectCount(const Input& in, Kind kind, int length) {
    if (kind == Kind::kDatabase)
        return in.rows;
    // A series of 10 values has 7 windows of length 4. One shorter than the window gives 0 instead
    // of a negative count.
    return std::max<int64_t>(0, in.values.count - length + 1);
}

namespace {

// The values of the input, read once for the fast search.
std::vector<double> readAll(const ValueFile& values) {
    std::vector<double> x(values.count);
    ValueReader reader(values);
    reader.read(x.data(), values.count);
    return x;
}

}  // namespace

TopMotifs findMotifs(const Input& in, const SearchSettings& s, RunObserver& observer,
                     const std::function<void(int)>& beforeSearch) {
    const bool series = s.kind == Kind::kSeries;
    const int64_t objects = objectCount(in, s.kind, s.length);
    TopMotifs top;
    Exclusion exclusion;
    std::vector<double> values;
    FastPreparation prep;
    if (s.fast) {
        const double t = nowMs();
        values = readAll(in.values);
        if (!series)
            for (int64_t r = 0; r < in.rows; ++r)
                normalizeInPlace(values.data() + r * s.length, s.length);
        // Reading and normalizing are timed together. The same prep goes to each fast search,
        // though the work is done once.
        prep.loads = 1;
        prep.diskSeconds = prep.seconds = (nowMs() - t) / 1000;
    }
    for (int j = 1; j <= s.top; ++j) {
        if (beforeSearch)
            beforeSearch(j);
        const double t0 = nowMs();
        EngineConfig config;
        config.LENGTH = s.length;
        config.maxPageSizeTS = s.capacity;
        // Rounds up, so a partly filled last page counts: 10 objects at 4 a page make 3 pages. The
        // capacity must not be 0.
        config.numOfPages = (objects + s.capacity - 1) / s.capacity;
        config.setting = series ? subsequenceSetting() : databaseSetting();
        config.scratchDir = s.scratchDir;
        config.seed = s.seed;
        config.threads = s.threads;
        config.observer = &observer;
        config.team = s.team;
        Team& team = s.team ? *s.team : Team::solo();
        RunResult r;
        if (s.fast && series && s.onDisk) {
            r = runFastWindowsOnDisk(
                values.data(), in.values.count, s.length, s.threads, s.seed, observer, t0, prep,
                [&](int64_t w) { return exclusion.excluded(w); }, cellPlan(s.scratchDir, s.budget),
                nullptr, team);
        } else if (s.fast && series) {
            r = runFastWindows(
                values.data(), in.values.count, s.length, s.threads, s.seed, observer, t0, prep,
                [&](int64_t w) { return exclusion.excluded(w); }, team);
        } else if (s.fast) {
            // Rebuilt for each search, because the exclusion has grown and the vectors are moved
            // away below. locs maps places in rows back to the input: with row 1 of 4 left out it
            // holds 0, 2, 3.
            std::vector<double> rows;
            std::vector<int64_t> locs;
            for (int64_t row = 0; row < in.rows; ++row) {
                const double* v = values.data() + row * s.length;
                if (std::isnan(v[0]) || exclusion.excluded(row))
                    continue;  // no shape, a value that is not finite, or left out
                rows.insert(rows.end(), v, v + s.length);
                locs.push_back(row);
            }
            r = runFastRows(std::move(rows), std::move(locs), s.length, s.threads, s.seed, observer,
                            t0, prep, team);
        } else {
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
        const SearchStats st = statsOf(r);
        top.searches.push_back(st);
        // The statistics are stored before this test, so a last search without a result still
        // shows up in top.searches, which then has one entry more than top.motifs.
        if (!st.found)
            break;
        // The smaller location goes first, whichever order the search reported.
        const FoundMotif m{r.motif.distance, std::min(r.motif.loc1, r.motif.loc2),
                           std::max(r.motif.loc1, r.motif.loc2)};
        top.motifs.push_back(m);
        // Windows starting close together overlap and would give nearly the same motif again, so a
        // series takes the zone from the settings. Rows do not overlap.
        const int64_t zone = series ? s.exclusion : 1;
        exclusion.add(m.i, zone);
        exclusion.add(m.j, zone);
    }
    return top;
}

}  // namespace motif::frontend
