// The compact objects of the cell files: their stored bound vectors stay lower bounds once the
// margin is added, the search on disk of them finds the brute-force motif (objects of any scale
// included), and a stored object changed on disk stops the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "motif/clock.h"
#include "motif/error.h"
#include "motif/fast_disk.h"
#include "motif/fast_search.h"
#include "motif/object_set.h"
#include "motif/random_walk.h"
#include "motif/znorm.h"
#include "support.h"

namespace {

// A walk (kind 0), white noise (1) or a walk of values near the end of the double range whose
// windows' statistics the cell file leaves out (2), with an exact copy and a near copy.
std::vector<double> series(int kind, int64_t n, int length, uint64_t seed) {
    std::vector<double> x = motif::randomWalk(n, seed);
    if (kind == 1)
        for (int64_t k = n - 1; k > 0; --k)
            x[k] -= x[k - 1];
    std::mt19937_64 gen(seed);
    for (int k = 0; k < length; ++k) {
        x[n - length - 5 + k] = 0.5 * x[n / 3 + k] + 7;  // the same shape: distance 0
        x[n / 2 + k] = x[n / 5 + k] + 1e-4 * static_cast<double>(gen() % 1000);
    }
    if (kind == 2)
        for (double& v : x)
            v *= 1e306;
    return x;
}

// The brute-force motif of the windows of x, ties to the smaller locations.
testsupport::Motif bruteWindows(const std::vector<double>& x, int length) {
    std::vector<std::vector<double>> w;
    for (size_t i = 0; i + length <= x.size(); ++i) {
        motif::WindowStats s;
        w.emplace_back(length, std::nan(""));
        if (motif::windowStats(&x[i], length, s))
            for (int k = 0; k < length; ++k)
                w.back()[k] = s.normalized(x[i + k]);
    }
    return testsupport::bruteForce(w, length);
}

}  // namespace

// Windows of walks, noise and series of every length: each stored coordinate lies within the
// recorded error of the one it was made of, and the bound of two stored vectors less the
// rounding margin and the stored objects' margin never exceeds the exact distance.
TEST(DiskCells, StoredBoundVectorsStayLowerBounds) {
    for (const int kind : {0, 1})
        for (const int length : {8, 64, 300}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", length " + std::to_string(length));
            const int64_t n = 1500;
            const std::vector<double> x = series(kind, n + length, length, 3);
            const motif::BoundBasis basis(length);
            std::vector<std::vector<double>> z;
            std::vector<float> v;
            for (int64_t i = 0; i < n; ++i) {
                z.push_back(testsupport::normalized(&x[i], length));
                v.resize(v.size() + motif::kBoundDims);
                basis.project(z.back().data(), v.data() + i * motif::kBoundDims);
            }
            double maxAbs[motif::kBoundDims] = {};
            for (size_t i = 0; i < v.size(); ++i)
                maxAbs[i % motif::kBoundDims] =
                    std::max(maxAbs[i % motif::kBoundDims], std::fabs(double(v[i])));
            motif::CellScales scales = motif::CellScales::of(maxAbs);
            std::vector<int16_t> q(v.size());
            for (int64_t i = 0; i < n; ++i) {
                scales.store(&v[i * motif::kBoundDims], &q[i * motif::kBoundDims]);
                scales.cover(&v[i * motif::kBoundDims], &q[i * motif::kBoundDims]);
            }
            std::vector<float> back(v.size());
            for (int64_t i = 0; i < n; ++i)
                scales.load(&q[i * motif::kBoundDims], &back[i * motif::kBoundDims]);
            for (size_t i = 0; i < v.size(); ++i)
                ASSERT_LE(std::fabs(double(v[i]) - back[i]), scales.error[i % motif::kBoundDims]);
            // The margin is small against the distances that matter.
            EXPECT_LT(scales.margin(), 1e-3 * std::sqrt(double(length)));
            const double margin = motif::boundMargin(length) + scales.margin();
            std::mt19937_64 gen(7);
            for (int k = 0; k < 20000; ++k) {
                const int64_t a = gen() % n, b = gen() % n;
                const double bound = std::sqrt(double(motif::boundDistSq(
                    &back[a * motif::kBoundDims], &back[b * motif::kBoundDims])));
                ASSERT_LE(bound - margin, testsupport::exactDistance(z[a], z[b])) << a << " " << b;
            }
        }
}

// The search on disk of windows and rows on small budgets finds the brute-force motif, windows
// of huge values (statistics computed again from the values) and mapped-style reads included.
TEST(DiskCells, SearchOnDiskMatchesBruteForce) {
    struct Case {
        const char* name;
        int kind;
        bool rows, read;
    };
    const Case cases[] = {
        {"walk", 0, false, false},          {"walk, values read", 0, false, true},
        {"huge values", 2, false, false},   {"huge values, read", 2, false, true},
        {"rows of a walk", 0, true, false}, {"rows, read", 0, true, true},
    };
    const int length = 16;
    for (const Case& c : cases) {
        const int64_t n = c.rows ? 2400 * length : 4000;
        std::vector<double> x = series(c.kind, n, length, 11);
        if (c.rows)  // the copies on row boundaries
            for (int k = 0; k < length; ++k) {
                x[1000 * length + k] = 2 * x[37 * length + k] - 1;
                x[1700 * length + k] = x[400 * length + k] + 1e-6 * k;
            }
        testsupport::Motif want;
        if (c.rows) {
            std::vector<std::vector<double>> r;
            for (int64_t i = 0; i < n / length; ++i)
                r.push_back(testsupport::normalized(&x[i * length], length));
            want = testsupport::bruteForce(r, 1);
        } else {
            want = bruteWindows(x, length);
        }
        for (const auto& [threads, dims] : {std::pair{1, 2}, {3, 2}, {1, 3}, {3, 3}}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads) +
                         ", cells on " + std::to_string(dims) + " coordinates");
            motif::ObjectSet set = c.rows ? motif::ObjectSet::rows(x.data(), n / length, length)
                                          : motif::ObjectSet::windows(x.data(), n, length);
            if (c.read)
                set.read = [&](int64_t first, int64_t count, double* out) {
                    std::copy_n(x.data() + first, count, out);
                };
            testsupport::ScratchDir dir;
            motif::RunObserver quiet;
            motif::DiskPlan plan = motif::cellPlan(dir.str(), 1 << 16);
            plan.coarseDims = dims;
            const motif::RunResult r =
                motif::runFastObjectsOnDisk(set, plan, threads, 1, quiet, motif::nowMs(), {});
            EXPECT_NEAR(r.motif.distance, want.distance, 1e-9);
            EXPECT_EQ(std::min(r.motif.loc1, r.motif.loc2), want.loc1);
            EXPECT_EQ(std::max(r.motif.loc1, r.motif.loc2), want.loc2);
        }
    }
}

// White noise takes the brute force on disk as it does in memory, on a budget of one byte too,
// whatever the length of the windows: a head of the first windows only, fewer than their length,
// would hold no admissible pair to sample. The motif is the one found in memory.
TEST(DiskCells, NoiseTakesTheBruteForceOnDiskAtAnyLength) {
    const struct {
        const char* name;
        int length;
        int64_t first, second;  // second > 0: a join of the two
    } cases[] = {
        {"short windows", 24, 3000, 0},
        {"windows longer than the head", 400, 3000, 0},
        {"a join of long windows", 400, 2000, 1200},
    };
    std::mt19937_64 gen(3);
    std::normal_distribution<double> normal;
    for (const auto& c : cases) {
        std::vector<double> x(c.first + c.second);
        for (double& v : x)
            v = normal(gen);
        const motif::ObjectSet set =
            c.second > 0 ? motif::ObjectSet::joinedWindows(x.data(), c.first, c.second, c.length)
                         : motif::ObjectSet::windows(x.data(), c.first, c.length);
        motif::RunObserver quiet;
        const motif::RunResult want = motif::runFastObjects(set, 2, 1, quiet, motif::nowMs(), {});
        ASSERT_TRUE(want.motif.found()) << c.name;
        ASSERT_TRUE(want.passes.back().bruteForce) << c.name;
        for (const uint64_t budget : {uint64_t{1}, uint64_t{1} << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", budget " + std::to_string(budget));
            testsupport::ScratchDir dir;
            const motif::RunResult r = motif::runFastObjectsOnDisk(
                set, motif::cellPlan(dir.str(), budget), 2, 1, quiet, motif::nowMs(), {});
            EXPECT_TRUE(r.passes.back().bruteForce);
            EXPECT_EQ(r.motif.distance, want.motif.distance);
            EXPECT_EQ(r.motif.loc1, want.motif.loc1);
            EXPECT_EQ(r.motif.loc2, want.motif.loc2);
        }
    }
}

// Every admissible pair within the threshold is measured whichever coarse cells hold its
// objects, on cells of two coordinates and of three, as wide as the threshold or wider: the
// search starts from the 80th smallest distance of a walk's windows and finds no better pair
// (every distance it asks for is answered as above the threshold), so it must ask for all 80.
TEST(DiskCells, EveryPairWithinTheThresholdIsMeasured) {
    const int length = 8;
    const int64_t n = 1200;
    const std::vector<double> x = motif::randomWalk(n + length - 1, 9);
    std::vector<std::vector<double>> w;
    for (int64_t i = 0; i < n; ++i)
        w.push_back(testsupport::normalized(&x[i], length));
    std::vector<std::pair<double, std::pair<int64_t, int64_t>>> pairs;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = i + length; j < n; ++j)
            pairs.push_back({testsupport::exactDistance(w[i], w[j]), {i, j}});
    std::nth_element(pairs.begin(), pairs.begin() + 79, pairs.end());
    const double threshold = pairs[79].first;
    const motif::BoundBasis basis(length);
    std::mutex mu;
    std::set<std::pair<int64_t, int64_t>> asked;
    motif::DiskObjects objects;
    objects.pairs.separation = length;
    objects.positions = n;
    objects.produce = [&](int64_t first, int64_t last, std::vector<motif::DiskObject>& out, int) {
        for (int64_t i = first; i < last; ++i) {
            motif::DiskObject d{i, {}, {}};
            basis.project(w[i].data(), d.vec);
            out.push_back(d);
        }
    };
    objects.distance = [&](const motif::DiskObject& a, const motif::DiskObject& b, double t) {
        std::lock_guard<std::mutex> lock(mu);
        asked.insert({std::min(a.loc, b.loc), std::max(a.loc, b.loc)});
        return t + 1;
    };
    testsupport::ScratchDir dir;
    for (const int dims : {2, 3})
        for (const double wider : {1.0, 2.5}) {
            SCOPED_TRACE(std::to_string(dims) + " coordinates, cells " + std::to_string(wider) +
                         " x the threshold");
            motif::DiskPlan plan = motif::cellPlan(dir.str(), 1);
            plan.coarseDims = dims;
            plan.minCellWidth = wider * threshold;
            asked.clear();
            motif::Collector c;
            c.reset({threshold, -1, -1});
            motif::fastSearchOnDisk(objects, plan, length, c, 2);
            for (int k = 0; k < 80; ++k)
                EXPECT_TRUE(asked.count(pairs[k].second))
                    << pairs[k].second.first << " " << pairs[k].second.second;
        }
}

// A cell file holds 64 bytes an object; any stored object changed between writing and reading
// stops the search with code 7 naming the cell file.
TEST(DiskCells, ChangedStoredObjectsStopTheRun) {
    const int length = 8;
    const int64_t n = 1500;
    const std::vector<double> x = series(0, n + length - 1, length, 4);
    const motif::BoundBasis basis(length);
    motif::DiskObjects objects;
    objects.pairs.separation = length;
    objects.positions = n;
    objects.produce = [&](int64_t first, int64_t last, std::vector<motif::DiskObject>& out, int) {
        for (int64_t i = first; i < last; ++i) {
            motif::DiskObject d{i, {}, {}};
            motif::windowStats(&x[i], length, d.stats);
            basis.projectRaw(&x[i], d.stats, d.vec);
            out.push_back(d);
        }
    };
    objects.distance = [&](const motif::DiskObject& a, const motif::DiskObject& b, double t) {
        return motif::objectDistance(&x[a.loc], a.stats, &x[b.loc], b.stats, length, t);
    };
    testsupport::ScratchDir dir;
    motif::DiskPlan plan = motif::cellPlan(dir.str(), 1);
    constexpr size_t kBytes = sizeof(motif::StoredObject);
    static_assert(kBytes <= 64);
    const auto object = [&](int64_t k) {
        motif::StoredObject o;
        std::FILE* f = std::fopen(plan.cellFile.c_str(), "rb");
        std::fseek(f, static_cast<long>(k * kBytes), SEEK_SET);
        EXPECT_EQ(std::fread(&o, kBytes, 1, f), 1u);
        std::fclose(f);
        return o;
    };
    const auto put = [&](int64_t k, const motif::StoredObject& o) {
        std::FILE* f = std::fopen(plan.cellFile.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(k * kBytes), SEEK_SET);
        std::fwrite(&o, kBytes, 1, f);
        std::fclose(f);
    };
    const struct {
        const char* what;
        std::function<void()> alter;
    } cases[] = {
        {"nothing", [] {}},
        {"a coordinate moved by one step",
         [&] {
             motif::StoredObject o = object(700);
             ++o.vec[5];
             put(700, o);
         }},
        {"a mean changed in its last bit",
         [&] {
             motif::StoredObject o = object(3);
             o.mean = std::nextafter(o.mean, 1e9);
             put(3, o);
         }},
        {"two objects swapped",
         [&] {
             const motif::StoredObject a = object(3), b = object(4);
             put(3, b);
             put(4, a);
         }},
        {"a location past the end",
         [&] {
             motif::StoredObject o = object(10);
             o.loc = n + 5;
             put(10, o);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plan.written = [&] {
            std::FILE* f = std::fopen(plan.cellFile.c_str(), "rb");
            std::fseek(f, 0, SEEK_END);
            EXPECT_EQ(std::ftell(f), static_cast<long>(n * kBytes));
            std::fclose(f);
            c.alter();
        };
        motif::Collector collector;
        if (std::string(c.what) == "nothing") {
            motif::fastSearchOnDisk(objects, plan, length, collector, 2);
            EXPECT_TRUE(collector.best().found());
            continue;
        }
        try {
            motif::fastSearchOnDisk(objects, plan, length, collector, 2);
            ADD_FAILURE() << "no error";
        } catch (const motif::MotifError& e) {
            EXPECT_EQ(e.code, motif::kErrCorruptPage);
            EXPECT_NE(e.detail.find("cells.bin"), std::string::npos) << e.detail;
        }
    }
}
