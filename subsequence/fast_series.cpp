#include "fast_series.h"

#include <cmath>

#include "motif/clock.h"
#include "motif/error.h"
#include "motif/fast_search.h"
#include "motif/number_reader.h"
#include "motif/znorm.h"

namespace motif {

RunResult runFastSeries(const std::string& path, int64_t count, int length, int64_t chunk,
                        PageStore& store, int threads, uint64_t seed, RunObserver& observer,
                        double t11) {
    const double t1 = nowMs();
    FastPreparation prep;
    // The first `count` values, copied once into the scratch directory.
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
    const double* x = store.mapSeriesCopy(count);
    prep.diskSeconds = (nowMs() - t1) / 1000;

    // Statistics and bound vector of every window with shape and finite values.
    const int64_t windows = count - length + 1;
    prep.loads = (windows + chunk - 1) / chunk;
    const BoundBasis basis(length);
    std::vector<WindowStats> stats(windows);
    std::vector<char> isObject(windows);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t w = 0; w < windows; ++w)
        isObject[w] = windowStats(x + w, length, stats[w]);
    FastObjects objects;
    for (int64_t w = 0; w < windows; ++w)
        if (isObject[w])
            objects.loc.push_back(w);
    const int64_t n = objects.size();
    objects.vec.resize(static_cast<size_t>(n) * kBoundDims);
    std::vector<WindowStats> kept(n);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        const int64_t w = objects.loc[i];
        kept[i] = stats[w];
        basis.projectRaw(x + w, kept[i].mean, kept[i].sd, kept[i].scale,
                         objects.vec.data() + i * kBoundDims);
    }
    stats = {};
    // The exact distance of two windows, normalised on the fly exactly as a page row would be.
    objects.distance = [x, &kept, &objects, length](int64_t a, int64_t b, double threshold) {
        const double* p = x + objects.loc[a];
        const double* q = x + objects.loc[b];
        const WindowStats& s = kept[a];
        const WindowStats& u = kept[b];
        const double t2 = threshold * threshold;
        double sum = 0;
        for (int k = 0; k < length && sum <= t2; ++k) {
            const double d = s.normalized(p[k]) - u.normalized(q[k]);
            sum += d * d;
        }
        return std::sqrt(sum);
    };
    prep.seconds = (nowMs() - t1) / 1000;
    return runFast(objects, length, length, threads, seed, prep, observer, t11);
}

}  // namespace motif
