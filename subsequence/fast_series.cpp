#include "fast_series.h"

#include "motif/clock.h"
#include "motif/error.h"
#include "motif/number_reader.h"

namespace motif {

RunResult runFastSeries(const std::string& path, int64_t count, int length, int64_t chunk,
                        PageStore& store, int threads, uint64_t seed, RunObserver& observer,
                        double startMs, const SearchPlan& plan, uint64_t budget, Team& team) {
    const double t1 = nowMs();
    FastPreparation prep;
    // The first `count` values, copied once into the scratch directory (in a team, by the first
    // member; the others map the copy once it is complete).
    const double* x = nullptr;
    if (team.root()) {
        const std::string source = "Series file " + path;
        NumberReader reader(path);
        requireOpen(reader, "series file " + path);
        store.beginSeriesCopy();
        double v = 0;
        while (reader.count() < count) {
            if (!readNumber(reader, v, source))
                error(kErrInvalidInput, source + " holds " + std::to_string(reader.count()) +
                                            " values, expected " + std::to_string(count));
            store.writeValue(v);
        }
        x = store.mapSeriesCopy(count);
    }
    // Every member checks the copy it maps against its writer's checksum.
    const uint64_t sum = team.broadcast(store.seriesCopyChecksum());
    if (!team.root())
        x = store.mapSeriesCopy(count);
    store.checkSeriesCopy(count, sum);
    prep.diskSeconds = (nowMs() - t1) / 1000;
    prep.loads = (count - length) / chunk + 1;  // pages of `chunk` windows; no overflow
    prep.seconds = (nowMs() - t1) / 1000;
    ObjectSet set = ObjectSet::windows(x, count, length);
    set.release = [&store] { store.releaseSeriesCopy(); };
    set.read = [&store](int64_t first, int64_t n, double* out) {
        store.readSeriesCopy(first, n, out);
    };
    const RunResult r = runPlannedFast(set, plan, budget, store.dir(), threads, seed, observer,
                                       startMs, prep, team);
    store.recheckSeriesCopy();  // what the search read through the mapping is what was written
    return r;
}

}  // namespace motif
