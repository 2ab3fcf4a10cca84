#include "fast_db.h"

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
    // first failure in page order is the one reported.
    std::vector<std::vector<double>> page(pages);
    std::vector<int64_t> count(pages, 0);
    std::vector<std::exception_ptr> failure(pages);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int64_t p = 0; p < pages; ++p) {
        try {
            page[p].resize(blockSize(capacity, length));
            count[p] = pageLoad(prefix, p + 1, length, capacity, page[p].data(), nullptr,
                                team.root());  // one warning a page, from the first process
        } catch (...) {
            failure[p] = std::current_exception();
        }
    }
    for (const auto& f : failure)
        if (f)
            std::rethrow_exception(f);
    prep.loads = pages;
    std::vector<double> rows;
    std::vector<int64_t> locs;
    int64_t number = 0;
    for (int64_t p = 0; p < pages; ++p) {
        for (int64_t i = 0; i < count[p]; ++i, ++number) {
            const double* row = page[p].data() + i * length;
            if (std::isnan(row[0]))
                continue;  // a flat series or one with a value that is not finite
            locs.push_back(number);
            rows.insert(rows.end(), row, row + length);
        }
        page[p] = {};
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
