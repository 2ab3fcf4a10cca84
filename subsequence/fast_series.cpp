#include "fast_series.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "diagonal_search.h"
#include "motif/clock.h"
#include "motif/error.h"
#include "motif/fast_disk.h"
#include "motif/fast_search.h"
#include "motif/number_reader.h"
#include "motif/sizes.h"
#include "motif/znorm.h"

namespace motif {
namespace {

// The exact distance of the windows at p and q with statistics s and u, normalised on the fly
// exactly as a page row would be; abandoned once above `threshold`.
double windowDistance(const double* p, const WindowStats& s, const double* q, const WindowStats& u,
                      int length, double threshold) {
    const double t2 = threshold * threshold;
    double sum = 0;
    for (int k = 0; k < length && sum <= t2; ++k) {
        const double d = s.normalized(p[k]) - u.normalized(q[k]);
        sum += d * d;
    }
    return std::sqrt(sum);
}

}  // namespace

RunResult runFastWindowsOnDisk(const double* x, int64_t count, int length, int threads,
                               uint64_t seed, RunObserver& observer, double t11,
                               FastPreparation prep, const std::function<bool(int64_t)>& leftOut,
                               DiskPlan plan, std::function<void()> release, Team& team) {
    const BoundBasis basis(length);
    DiskObjects objects;
    objects.positions = count - length + 1;
    objects.produce = [&](int64_t first, int64_t last, std::vector<DiskObject>& out, int nThreads) {
        const size_t base = out.size();
        out.resize(base + static_cast<size_t>(last - first));
        std::vector<char> keep(static_cast<size_t>(last - first));
#pragma omp parallel for num_threads(nThreads) schedule(static)
        for (int64_t w = first; w < last; ++w) {
            DiskObject& d = out[base + (w - first)];
            d.loc = w;
            keep[w - first] = windowStats(x + w, length, d.stats) && !(leftOut && leftOut(w));
            if (keep[w - first])
                basis.projectRaw(x + w, d.stats.mean, d.stats.sd, d.stats.scale, d.vec);
        }
        size_t to = base;
        for (size_t i = 0; i < keep.size(); ++i)
            if (keep[i])
                out[to++] = out[base + i];
        out.resize(to);
    };
    objects.distance = [x, length](const DiskObject& a, const DiskObject& b, double threshold) {
        return windowDistance(x + a.loc, a.stats, x + b.loc, b.stats, length, threshold);
    };
    objects.release = std::move(release);
    // White noise: every pair along the diagonals, with the statistics of every window (about
    // 25 bytes a window in memory while it runs).
    objects.bruteForce = [&](Collector& collector, int nThreads, FastStats& st, Team& members) {
        const int64_t windows = count - length + 1;
        std::vector<WindowStats> stats(windows);
        std::vector<char> isObject(windows);
#pragma omp parallel for num_threads(nThreads) schedule(static)
        for (int64_t w = 0; w < windows; ++w)
            isObject[w] = windowStats(x + w, length, stats[w]) && !(leftOut && leftOut(w));
        diagonalSearch(x, windows, length, isObject, stats, collector, nThreads, st, members);
    };
    return runFast(
        [&](Collector& collector) {
            return fastSearchOnDisk(objects, plan, length, length, collector, threads, team);
        },
        threads, seed, prep, observer, t11, team);
}

bool windowsFitInMemory(int64_t count, int length, uint64_t budget) {
    return fastWindowBytes(count, length) <= budget;
}

uint64_t fastWindowBytes(int64_t count, int length) {
    return mulBytes(static_cast<uint64_t>(std::max<int64_t>(0, count - length + 1)),
                    kFastBytesPerWindow);
}

RunResult runFastSeries(const std::string& path, int64_t count, int length, int64_t chunk,
                        PageStore& store, int threads, uint64_t seed, RunObserver& observer,
                        double t11, uint64_t budget, Team& team) {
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
    if (!windowsFitInMemory(count, length, budget)) {
        return runFastWindowsOnDisk(
            x, count, length, threads, seed, observer, t11, prep, nullptr,
            cellPlan(store.dir(), budget), [&store] { store.releaseSeriesCopy(); }, team);
    }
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
        const int64_t p = objects.loc[a], q = objects.loc[b];
        return windowDistance(x + p, stats[p], x + q, stats[q], length, threshold);
    };
    objects.bruteForce = [&](Collector& collector, int nThreads, FastStats& st, Team& members) {
        diagonalSearch(x, windows, length, isObject, stats, collector, nThreads, st, members);
    };
    prep.seconds = (nowMs() - t1) / 1000;
    return runFast(objects, length, length, threads, seed, prep, observer, t11, team);
}

}  // namespace motif
