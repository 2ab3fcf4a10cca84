#include "fast_series.h"

#include <cmath>
#include <vector>

#include "diagonal_search.h"
#include "motif/clock.h"
#include "motif/error.h"
#include "motif/fast_search.h"
#include "motif/number_reader.h"
#include "motif/znorm.h"

namespace motif {

RunResult runFastSeries(const std::string& path, int64_t count, int length, int64_t chunk,
                        PageStore& store, int threads, uint64_t seed, RunObserver& observer,
                        double t11, Team& team) {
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
    team.barrier();
    if (!team.root())
        x = store.mapSeriesCopy(count);
    prep.diskSeconds = (nowMs() - t1) / 1000;
    prep.loads = (count - length + chunk) / chunk;
    prep.seconds = (nowMs() - t1) / 1000;
    return runFastWindows(x, count, length, threads, seed, observer, t11, prep, nullptr, team);
}

RunResult runFastWindows(const double* x, int64_t count, int length, int threads, uint64_t seed,
                         RunObserver& observer, double t11, FastPreparation prep,
                         const std::function<bool(int64_t)>& leftOut, Team& team) {
    const double t1 = nowMs() - prep.seconds * 1000;
    // Statistics and bound vector of every window with shape and finite values.
    const int64_t windows = count - length + 1;
    const BoundBasis basis(length);
    // In a team, each member prepares its part of the windows and of the objects, and the
    // members share them.
    std::vector<WindowStats> stats(windows);
    std::vector<char> isObject(windows);
    const auto [w0, w1] = team.part(windows);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t w = w0; w < w1; ++w)
        isObject[w] = windowStats(x + w, length, stats[w]) && !(leftOut && leftOut(w));
    team.shareParts(stats.data(), sizeof(WindowStats), windows);
    team.shareParts(isObject.data(), 1, windows);
    FastObjects objects;
    for (int64_t w = 0; w < windows; ++w)
        if (isObject[w])
            objects.loc.push_back(w);
    const int64_t n = objects.size();
    objects.vec.resize(static_cast<size_t>(n) * kBoundDims);
    const auto [i0, i1] = team.part(n);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t i = i0; i < i1; ++i) {
        const WindowStats& s = stats[objects.loc[i]];
        basis.projectRaw(x + objects.loc[i], s.mean, s.sd, s.scale,
                         objects.vec.data() + i * kBoundDims);
    }
    team.shareParts(objects.vec.data(), sizeof(float) * kBoundDims, n);
    // The exact distance of two windows, normalised on the fly exactly as a page row would be.
    objects.distance = [x, &stats, &objects, length](int64_t a, int64_t b, double threshold) {
        const double* p = x + objects.loc[a];
        const double* q = x + objects.loc[b];
        const WindowStats& s = stats[objects.loc[a]];
        const WindowStats& u = stats[objects.loc[b]];
        const double t2 = threshold * threshold;
        double sum = 0;
        for (int k = 0; k < length && sum <= t2; ++k) {
            const double d = s.normalized(p[k]) - u.normalized(q[k]);
            sum += d * d;
        }
        return std::sqrt(sum);
    };
    objects.bruteForce = [&](Collector& collector, int nThreads, FastStats& st, Team& members) {
        diagonalSearch(x, windows, length, isObject, stats, collector, nThreads, st, members);
    };
    prep.seconds = (nowMs() - t1) / 1000;
    return runFast(objects, length, length, threads, seed, prep, observer, t11, team);
}

}  // namespace motif
