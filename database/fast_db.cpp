#include "fast_db.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "db_loader.h"
#include "motif/clock.h"
#include "motif/distance.h"
#include "motif/error.h"
#include "motif/fast_search.h"
#include "motif/znorm.h"

namespace motif {

RunResult runFastDatabase(const std::string& prefix, int64_t pages, int length, int64_t capacity,
                          int threads, uint64_t seed, RunObserver& observer, double t11,
                          Team& team) {
    const double t1 = nowMs();
    FastPreparation prep;
    // Page files are read in parallel, each into its own block, and joined in page order; the
    // first failure in page order is the one reported. In a team, each member reads its part of
    // the pages and the members share the series.
    std::vector<std::vector<double>> page(pages);
    std::vector<int64_t> count(pages, 0);
    std::vector<std::exception_ptr> failure(pages);
    const auto [p0, p1] = team.part(pages);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int64_t p = p0; p < p1; ++p) {
        try {
            page[p].resize(blockSize(capacity, length));
            count[p] = pageLoad(prefix, p + 1, length, capacity, page[p].data(), nullptr, true);
        } catch (...) {
            failure[p] = std::current_exception();
        }
    }
    for (const auto& f : failure)
        if (f)
            std::rethrow_exception(f);
    prep.loads = pages;  // every page read once by the run
    team.shareParts(count.data(), sizeof(int64_t), pages);
    std::vector<int64_t> first(pages + 1, 0);  // number of the first series of each page
    for (int64_t p = 0; p < pages; ++p)
        first[p + 1] = first[p] + count[p];
    const int64_t number = first[pages];
    std::vector<double> rows;
    std::vector<int64_t> locs;
    auto keep = [&](const double* row, int64_t s) {
        if (std::isnan(row[0]))
            return;  // a flat series or one with a value that is not finite
        locs.push_back(s);
        rows.insert(rows.end(), row, row + length);
    };
    if (!team.distributed()) {
        for (int64_t p = 0; p < pages; ++p) {
            for (int64_t i = 0; i < count[p]; ++i)
                keep(page[p].data() + i * length, first[p] + i);
            page[p] = {};
        }
    } else {
        std::vector<double> all(static_cast<size_t>(number) * length);
        for (int64_t p = p0; p < p1; ++p) {
            std::copy_n(page[p].data(), count[p] * length, all.data() + first[p] * length);
            page[p] = {};
        }
        std::vector<int64_t> bounds(team.size() + 1);
        for (int r = 0; r <= team.size(); ++r)
            bounds[r] = first[pages * r / team.size()];
        team.shareRanges(all.data(), sizeof(double) * length, bounds);
        for (int64_t s = 0; s < number; ++s)
            keep(all.data() + s * length, s);
    }
    if (number == 0)
        error(kErrInvalidInput, "Page 1 holds no series to draw the references from");
    prep.diskSeconds = (nowMs() - t1) / 1000;
    prep.seconds = prep.diskSeconds;
    return runFastRows(std::move(rows), std::move(locs), length, threads, seed, observer, t11, prep,
                       team);
}

RunResult runFastRows(std::vector<double> rows, std::vector<int64_t> locs, int length, int threads,
                      uint64_t seed, RunObserver& observer, double t11, FastPreparation prep,
                      Team& team) {
    const double t1 = nowMs() - prep.seconds * 1000;
    const BoundBasis basis(length);
    FastObjects objects;
    objects.loc = std::move(locs);
    const int64_t n = objects.size();
    objects.vec.resize(static_cast<size_t>(n) * kBoundDims);
    const auto [i0, i1] = team.part(n);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t i = i0; i < i1; ++i)
        basis.project(rows.data() + i * length, objects.vec.data() + i * kBoundDims);
    team.shareParts(objects.vec.data(), sizeof(float) * kBoundDims, n);
    const double* r = rows.data();
    objects.distance = [r, length](int64_t a, int64_t b, double threshold) {
        return distanceAtMost(r + a * length, r + b * length, length, threshold);
    };
    prep.seconds = (nowMs() - t1) / 1000;
    return runFast(objects, 1, length, threads, seed, prep, observer, t11, team);
}

}  // namespace motif
