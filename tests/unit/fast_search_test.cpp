// Bound vectors and the grid search of --fast against exact distances and brute force.
#include "motif/fast_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <string>

#include "motif/clock.h"
#include "motif/distance.h"
#include "motif/error.h"
#include "motif/fast_disk.h"
#include "motif/object_set.h"
#include "motif/random_walk.h"
#include "motif/znorm.h"
#include "support.h"

namespace {

// Windows of a walk, some replaced by near-copies and exact copies of others.
std::vector<std::vector<double>> windowsWithCopies(int n, int length, uint64_t seed) {
    const auto walk = motif::randomWalk(n + length, seed);
    std::vector<std::vector<double>> w;
    for (int i = 0; i < n; ++i)
        w.push_back(testsupport::normalized(&walk[i], length));
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> noise(0, 1e-3);
    for (int k = 0; k < n / 10; ++k) {
        auto copy = w[gen() % n];
        if (k % 2)
            for (double& v : copy)
                v += noise(gen);
        w[gen() % n] = copy;
    }
    return w;
}

TEST(FastBounds, FloatBoundMinusMarginNeverExceedsTheDistance) {
    for (int length : {1, 3, 16, 17, 100, 256}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const motif::BoundBasis basis(length);
        const auto w = windowsWithCopies(200, length, 3);
        std::vector<float> v(w.size() * motif::kBoundDims);
        for (size_t i = 0; i < w.size(); ++i)
            basis.project(w[i].data(), v.data() + i * motif::kBoundDims);
        const double margin = motif::boundMargin(length);
        double tightest = 0;
        for (size_t i = 0; i < w.size(); ++i)
            for (size_t j = i + 1; j < w.size(); ++j) {
                if (std::isnan(w[i][0]) || std::isnan(w[j][0]))
                    continue;
                const float* a = v.data() + i * motif::kBoundDims;
                const float* b = v.data() + j * motif::kBoundDims;
                const double d = testsupport::exactDistance(w[i], w[j]);
                const double bound = std::sqrt(motif::boundDistSq(a, b));
                ASSERT_LE(bound - margin, d) << i << " " << j;
                EXPECT_NEAR(motif::boundDistSq(a, b), motif::boundDistSqPlain(a, b, 16),
                            1e-4 * (1 + d * d));
                if (d > 0)
                    tightest = std::max(tightest, bound / d);
            }
        // The bound is worth testing: on walks it is close to the distance for some pairs.
        if (length >= 16) {
            EXPECT_GT(tightest, 0.9);
        }
    }
}

// Every lane kernel keeps each pair whose exact distance is within the limit the grid tests
// against (the distance plus the margin, squared, in float), on windows made to strain float:
// huge offsets, tiny variations, near copies one rounding apart, steps with all their energy in
// one coordinate.
TEST(FastBounds, LaneKernelsNeverPruneAPairWithinTheDistance) {
    const int length = 256;
    const motif::BoundBasis basis(length);
    std::vector<std::vector<double>> raw;
    const auto walk = motif::randomWalk(4000, 11);
    std::mt19937_64 gen(2);
    std::normal_distribution<double> tiny(0, 1e-9);
    for (const double offset : {0.0, 1e6, 1e12, -1e15})
        for (const double scale : {1.0, 1e-3, 1e8})
            for (int k = 0; k < 4; ++k) {
                std::vector<double> w(walk.begin() + 300 * k, walk.begin() + 300 * k + length);
                for (double& v : w)
                    v = offset + scale * v;
                raw.push_back(w);
                for (double& v : w)
                    v += std::fabs(offset + scale) * tiny(gen);  // a near copy
                raw.push_back(w);
            }
    for (const double height : {1.0, -1.0, 1e300}) {
        std::vector<double> step(length, 0.0);
        std::fill(step.begin() + length / 2, step.end(), height);
        raw.push_back(step);
        step[length / 2] = height / 2;
        raw.push_back(step);
    }
    // (Windows whose variation is lost in the rounding of their offset are no objects.)
    std::vector<motif::WindowStats> st;
    std::vector<float> v;
    for (size_t i = 0; i < raw.size();) {
        motif::WindowStats s;
        if (!motif::windowStats(raw[i].data(), length, s)) {
            raw.erase(raw.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        st.push_back(s);
        v.resize(st.size() * motif::kBoundDims);
        basis.projectRaw(raw[i].data(), s, v.data() + i * motif::kBoundDims);
        ++i;
    }
    const size_t n = raw.size();
    ASSERT_GT(n, 80u);
    const double margin = motif::boundMargin(length);
    for (const int width : motif::laneWidths())
        for (size_t i = 0; i + 1 < n; ++i)
            for (size_t j = i + 1; j < n; ++j) {
                SCOPED_TRACE("lanes " + std::to_string(width) + ", windows " + std::to_string(i) +
                             " and " + std::to_string(j));
                const double d = motif::objectDistance(raw[i].data(), st[i], raw[j].data(), st[j],
                                                       length, motif::kSentinel);
                const float limit2 = static_cast<float>((d + margin) * (d + margin));
                const float* a = v.data() + i * motif::kBoundDims;
                const float* b = v.data() + j * motif::kBoundDims;
                ASSERT_LE(motif::boundDistSq(a, b), limit2);
                const auto within = motif::lanesWithin(a, b, 1, limit2, width);
                ASSERT_EQ(within.size(), 1u);
                // Nor the test of an object against the box of a block: of the other vector
                // alone, and with the next window's.
                ASSERT_TRUE(motif::laneNearBox(a, b, b, limit2, width));
                const float* c = v.data() + ((j + 1) % n) * motif::kBoundDims;
                float lo[motif::kBoundDims], hi[motif::kBoundDims];
                for (int k = 0; k < motif::kBoundDims; ++k)
                    lo[k] = std::min(b[k], c[k]), hi[k] = std::max(b[k], c[k]);
                ASSERT_TRUE(motif::laneNearBox(a, lo, hi, limit2, width));
            }
}

TEST(FastBounds, RawProjectionEqualsProjectionOfTheNormalisedWindow) {
    const int length = 64;
    const motif::BoundBasis basis(length);
    const auto walk = motif::randomWalk(length, 8);
    std::vector<double> raw(walk.size());
    for (size_t k = 0; k < raw.size(); ++k)
        raw[k] = 1e6 + 1e-3 * walk[k];  // a large offset and a small variation
    motif::WindowStats s;
    ASSERT_TRUE(motif::windowStats(raw.data(), length, s));
    std::vector<double> z(raw);
    ASSERT_TRUE(motif::normalizeInPlace(z.data(), length));
    float a[motif::kBoundDims], b[motif::kBoundDims];
    basis.projectRaw(raw.data(), s, a);
    basis.project(z.data(), b);
    for (int k = 0; k < motif::kBoundDims; ++k)
        EXPECT_EQ(a[k], b[k]) << k;
}

// Choices of the grid the exactness tests try: coordinates (0: chosen), fineness, lanes, boxes
// of blocks.
const motif::GridTuning kTunings[] = {{0, 1, 0, 1},  {1, 1, 4, 1},  {3, 2, 8, 1},  {6, 1, 16, 1},
                                      {10, 3, 0, 1}, {15, 2, 4, 1}, {0, 1, 0, 0},  {1, 1, 4, 0},
                                      {3, 2, 8, 0},  {6, 1, 16, 0}, {10, 3, 0, 0}, {15, 2, 4, 0}};
std::string describe(const motif::GridTuning& t) {
    return "grid of " + std::to_string(t.dims) + " coordinates, fine " + std::to_string(t.fine) +
           ", lanes " + std::to_string(t.lanes) + (t.boxes ? ", boxes" : ", no boxes");
}

// The grid search finds the brute-force motif, ties going to the smaller locations, for
// several thread counts, clears, grid tunings, seeds and data with exact copies.
TEST(FastSearch, MatchesBruteForceWithTies) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        for (int64_t clear : {1, 16}) {
            const int length = 16;
            const auto w = windowsWithCopies(400, length, seed);
            const testsupport::Motif want = testsupport::bruteForce(w, clear);
            motif::FastObjects o;
            const motif::BoundBasis basis(length);
            for (size_t i = 0; i < w.size(); ++i) {
                if (std::isnan(w[i][0]))
                    continue;
                o.loc.push_back(static_cast<int64_t>(i));
                o.vec.resize(o.loc.size() * motif::kBoundDims);
                basis.project(w[i].data(), o.vec.data() + (o.loc.size() - 1) * motif::kBoundDims);
            }
            o.distance = [&](int64_t a, int64_t b, double t) {
                return motif::distanceAtMost(w[o.loc[a]].data(), w[o.loc[b]].data(), length, t);
            };
            // Seeds never change the motif: none; the motif itself, as expected (the narrow
            // pass skipped); a far pair taken as expected (the full pass from a loose
            // threshold); a pair too close to be admissible, before a far one.
            const int64_t far = static_cast<int64_t>(o.loc.size()) - 1;
            const std::vector<std::vector<motif::SeedPair>> seedCases = {
                {},
                {{want.loc1, want.loc2, want.distance}},
                {{0, far, 1e9}},
                {{3, 3 + clear - 1, 1e9}, {0, far, 1e9}},
            };
            for (int threads : {1, 4})
                for (size_t s = 0; s < seedCases.size(); ++s)
                    for (const motif::GridTuning& tuning : kTunings) {
                        SCOPED_TRACE("seed " + std::to_string(seed) + ", clear " +
                                     std::to_string(clear) + ", threads " +
                                     std::to_string(threads) + ", seeds case " + std::to_string(s) +
                                     ", " + describe(tuning));
                        o.tuning = tuning;
                        o.pairs.separation = clear;
                        o.seeds = seedCases[s];
                        motif::Collector c;
                        motif::fastSearch(o, length, c, threads);
                        const motif::Motif got = c.best();
                        EXPECT_NEAR(got.distance, want.distance, 1e-9);
                        if (want.distance == 0) {
                            EXPECT_EQ(got.loc1, want.loc1);
                            EXPECT_EQ(got.loc2, want.loc2);
                        }
                    }
        }
    }
}

// Normalised windows of a walk (kind 1), of white noise (kind 2: the motif's distance spreads
// over every coordinate), or of a walk with exact and near copies (kind 0: ties).
std::vector<std::vector<double>> testWindows(int kind, int n, int length, uint64_t seed) {
    if (kind == 0)
        return windowsWithCopies(n, length, seed);
    auto x = motif::randomWalk(n + length, seed);
    if (kind == 2)
        std::adjacent_difference(x.begin(), x.end(), x.begin());
    std::vector<std::vector<double>> w;
    for (int i = 0; i < n; ++i)
        w.push_back(testsupport::normalized(&x[i], length));
    return w;
}

// A search on disk of windows on a budget of one byte: the fewest first objects for the early
// threshold, the smallest chunks. `distance` measures two windows.
struct DiskCase {
    std::vector<std::vector<double>> w;
    int length;
    motif::BoundBasis basis{length};
    motif::DiskObjects objects;
    testsupport::ScratchDir dir;
    motif::DiskPlan plan;

    DiskCase(std::vector<std::vector<double>> windows, int len,
             std::function<double(int64_t, int64_t, double)> distance)
        : w(std::move(windows)), length(len) {
        objects.positions = static_cast<int64_t>(w.size());
        objects.produce = [this](int64_t first, int64_t last, std::vector<motif::DiskObject>& out,
                                 int) {
            for (int64_t i = first; i < last; ++i) {
                if (std::isnan(w[i][0]))
                    continue;
                motif::DiskObject d{i, {}, {}};
                basis.project(w[i].data(), d.vec);
                out.push_back(d);
            }
        };
        objects.distance = [distance](const motif::DiskObject& a, const motif::DiskObject& b,
                                      double t) { return distance(a.loc, b.loc, t); };
        plan.budget = 1;
        plan.cellFile = dir.str("cells.bin");
        plan.indexFile = dir.str("cells.idx");
    }
};

// The search on disk finds the brute-force motif, ties going to the smaller locations.
TEST(FastSearchOnDisk, MatchesBruteForce) {
    for (uint64_t seed = 1; seed <= 9; ++seed) {
        const int kind = static_cast<int>(seed % 3);
        const int length = kind == 0 ? 16 : 8;
        const int64_t clear = seed % 2 ? length : 1;
        const auto w = testWindows(kind, kind == 0 ? 1500 : 2000, length, seed);
        DiskCase d(w, length, [&](int64_t a, int64_t b, double t) {
            return motif::distanceAtMost(w[a].data(), w[b].data(), length, t);
        });
        const testsupport::Motif want = testsupport::bruteForce(w, clear);
        for (int threads : {1, 3}) {
            const motif::GridTuning& tuning = kTunings[(seed + threads) % std::size(kTunings)];
            SCOPED_TRACE("seed " + std::to_string(seed) + ", threads " + std::to_string(threads) +
                         ", " + describe(tuning));
            d.objects.tuning = tuning;
            d.objects.pairs.separation = clear;
            motif::Collector c;
            const motif::FastStats st =
                motif::fastSearchOnDisk(d.objects, d.plan, length, c, threads);
            const motif::Motif got = c.best();
            EXPECT_NEAR(got.distance, want.distance, 1e-9);
            EXPECT_GT(st.loads, 2);
            if (want.distance == 0) {
                EXPECT_EQ(got.loc1, want.loc1);
                EXPECT_EQ(got.loc2, want.loc2);
            }
        }
    }
}

// Every admissible pair within the threshold is measured, whichever cells its objects fall in:
// the search starts from a pair at the 60th smallest distance and never finds a better one (the
// distances it asks for are answered as above the threshold), so it must ask for all 60; with
// coarse cells as wide as the threshold and three times wider (its own grid then finer).
TEST(FastSearchOnDisk, MeasuresEveryPairWithinTheThreshold) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        const int kind = 1 + static_cast<int>(seed % 2);
        const int length = 8;
        const int64_t clear = length;
        const auto w = testWindows(kind, 1500, length, seed);
        std::vector<std::pair<double, std::pair<int64_t, int64_t>>> pairs;
        for (size_t i = 0; i < w.size(); ++i)
            for (size_t j = i + clear; j < w.size(); ++j)
                pairs.push_back({testsupport::exactDistance(w[i], w[j]),
                                 {static_cast<int64_t>(i), static_cast<int64_t>(j)}});
        std::nth_element(pairs.begin(), pairs.begin() + 59, pairs.end());
        const double threshold = pairs[59].first;
        std::mutex mu;
        std::set<std::pair<int64_t, int64_t>> asked;
        DiskCase d(w, length, [&](int64_t a, int64_t b, double t) {
            std::lock_guard<std::mutex> lock(mu);
            asked.insert({std::min(a, b), std::max(a, b)});
            return t + 1;
        });
        for (const auto& [threads, wider] : {std::pair{1, 1.0}, {3, 1.0}, {1, 3.0}, {3, 3.0}}) {
            d.objects.tuning.boxes = (seed + threads) % 2;
            SCOPED_TRACE("seed " + std::to_string(seed) + ", threads " + std::to_string(threads) +
                         ", cells " + std::to_string(wider) + " x the threshold" +
                         (d.objects.tuning.boxes ? ", boxes" : ", no boxes"));
            d.plan.minCellWidth = wider * threshold;
            asked.clear();
            motif::Collector c;
            c.reset({threshold, -1, -1});
            d.objects.pairs.separation = clear;
            motif::fastSearchOnDisk(d.objects, d.plan, length, c, threads);
            for (int k = 0; k < 60; ++k)
                EXPECT_TRUE(asked.count(pairs[k].second))
                    << pairs[k].second.first << " " << pairs[k].second.second;
        }
    }
}

// The closest pair across `split` (ties to the smaller locations), by brute force.
testsupport::Motif bruteForceAcross(const std::vector<std::vector<double>>& w, int64_t split,
                                    int64_t clear) {
    testsupport::Motif best{motif::kSentinel, -1, -1};
    for (int64_t i = 0; i < split; ++i)
        for (int64_t j = split; j < static_cast<int64_t>(w.size()); ++j) {
            if (j - i < clear || std::isnan(w[i][0]) || std::isnan(w[j][0]))
                continue;
            const double d = testsupport::exactDistance(w[i], w[j]);
            if (d < best.distance)
                best = {d, i, j};
        }
    return best;
}

// A join of two inputs: only pairs across the split are admissible. The search finds the closest
// pair across as brute force does, in memory and on disk, and never measures a pair of one side
// (one side holds exact copies of its own windows, closer than any pair across).
TEST(FastSearch, JoinFindsTheClosestPairAcross) {
    const struct {
        const char* name;
        int kind;  // of testWindows
        int n;
        int64_t split, clear;
        bool copies;  // a near copy across, exact copies within the first side
    } cases[] = {
        {"walks", 1, 1200, 600, 8, false},
        {"noise", 2, 1000, 500, 1, false},
        {"copies", 1, 1200, 700, 8, true},
        {"second side tiny", 1, 1200, 1190, 8, false},
        {"first side tiny", 1, 1200, 3, 1, false},
        {"clear wider than the sides", 1, 300, 150, 200, true},
    };
    const int length = 16;
    for (const auto& k : cases) {
        auto w = testWindows(k.kind, k.n, length, 7);
        if (k.copies) {
            std::mt19937_64 gen(3);
            std::normal_distribution<double> noise(0, 1e-3);
            w[10] = w[120];
            w[40] = w[100];
            for (double& v : (w[k.split + 90] = w[20]))
                v += noise(gen);
        }
        const testsupport::Motif want = bruteForceAcross(w, k.split, k.clear);
        std::atomic<int64_t> sameSide{0};
        const auto distance = [&](int64_t a, int64_t b, double t) {
            if ((a < k.split) == (b < k.split))
                ++sameSide;
            return motif::distanceAtMost(w[a].data(), w[b].data(), length, t);
        };
        motif::FastObjects o;
        const motif::BoundBasis basis(length);
        for (size_t i = 0; i < w.size(); ++i) {
            o.loc.push_back(static_cast<int64_t>(i));
            o.vec.resize(o.loc.size() * motif::kBoundDims);
            basis.project(w[i].data(), o.vec.data() + i * motif::kBoundDims);
        }
        o.pairs = {k.clear, k.split};
        o.distance = distance;
        DiskCase d(w, length, distance);
        d.objects.pairs = o.pairs;
        for (const bool disk : {false, true})
            for (int threads : {1, 3}) {
                const motif::GridTuning& tuning =
                    kTunings[(&k - cases + disk + threads) % std::size(kTunings)];
                o.tuning = d.objects.tuning = tuning;
                SCOPED_TRACE(std::string(k.name) + (disk ? ", on disk" : ", in memory") +
                             ", threads " + std::to_string(threads) + ", " + describe(tuning));
                motif::Collector c;
                if (disk)
                    motif::fastSearchOnDisk(d.objects, d.plan, length, c, threads);
                else
                    motif::fastSearch(o, length, c, threads);
                const motif::Motif got = c.best();
                ASSERT_TRUE(got.found());
                EXPECT_NEAR(got.distance, want.distance, 1e-9);
                EXPECT_EQ(got.loc1, want.loc1);
                EXPECT_EQ(got.loc2, want.loc2);
                EXPECT_EQ(sameSide.load(), 0);
            }
    }
}

// Cell files changed between their writing and their reading stop the search with code 7 naming
// the file, before any object of theirs is used.
TEST(FastSearchOnDisk, AlteredCellFilesStopTheRun) {
    const int length = 8;
    const auto w = testWindows(1, 1500, length, 4);
    DiskCase d(w, length, [&](int64_t a, int64_t b, double t) {
        return motif::distanceAtMost(w[a].data(), w[b].data(), length, t);
    });
    // Rewrites `bytes` bytes at `offset` of `path` with `data`.
    const auto patch = [](const std::string& path, uint64_t offset, const void* data,
                          size_t bytes) {
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(offset), SEEK_SET);
        std::fwrite(data, 1, bytes, f);
        std::fclose(f);
    };
    const auto object = [&](int64_t k) {
        motif::StoredObject o;
        std::FILE* f = std::fopen(d.plan.cellFile.c_str(), "rb");
        std::fseek(f, static_cast<long>(k * sizeof o), SEEK_SET);
        EXPECT_EQ(std::fread(&o, sizeof o, 1, f), 1u);
        std::fclose(f);
        return o;
    };
    const size_t objBytes = sizeof(motif::StoredObject);
    const struct {
        const char* what;
        const char* file;
        std::function<void()> alter;
    } cases[] = {
        {"cell file zeroed", "cells.bin",
         [&] {
             const std::vector<char> zeros(objBytes * 1400, 0);
             patch(d.plan.cellFile, 0, zeros.data(), zeros.size());
         }},
        {"one bound vector shifted", "cells.bin",
         [&] {
             motif::StoredObject o = object(700);
             std::rotate(o.vec, o.vec + 1, o.vec + motif::kBoundDims);
             patch(d.plan.cellFile, 700 * objBytes, &o, objBytes);
         }},
        {"two objects swapped", "cells.bin",
         [&] {
             const motif::StoredObject a = object(3), b = object(4);
             patch(d.plan.cellFile, 3 * objBytes, &b, objBytes);
             patch(d.plan.cellFile, 4 * objBytes, &a, objBytes);
         }},
        {"a location past the end", "cells.bin",
         [&] {
             const int64_t loc = 1 << 30;
             patch(d.plan.cellFile, 10 * objBytes, &loc, sizeof loc);
         }},
        {"a count of cells too large", "cells.idx",
         [&] {
             const int64_t n = int64_t{1} << 40;
             patch(d.plan.indexFile, 0, &n, sizeof n);
         }},
        {"a cell's count changed", "cells.idx",
         [&] {
             const int64_t count = 5;
             patch(d.plan.indexFile, 8 + 8 + 8, &count, sizeof count);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        d.plan.written = c.alter;
        motif::Collector collector;
        try {
            d.objects.pairs.separation = length;
            motif::fastSearchOnDisk(d.objects, d.plan, length, collector, 2);
            ADD_FAILURE() << "no error";
        } catch (const motif::MotifError& e) {
            EXPECT_EQ(e.code, motif::kErrCorruptPage);
            EXPECT_NE(e.detail.find(c.file), std::string::npos) << e.detail;
        }
    }
}

// The cell table's decoder refuses every table that does not cover the objects in order.
TEST(FastSearchOnDisk, CellTableDecoderRefusesMalformedTables) {
    using E = motif::CellEntry;
    const auto table = [](std::vector<E> cells, int64_t n) {
        std::vector<char> t(8 + sizeof(E) * cells.size());
        std::memcpy(t.data(), &n, 8);
        std::memcpy(t.data() + 8, cells.data(), sizeof(E) * cells.size());
        return t;
    };
    const auto good = table({{1, 0, 3, 0}, {5, 3, 2, 0}}, 2);
    EXPECT_EQ(motif::decodeCellTable(good.data(), good.size(), 5, "t").size(), 2u);
    const std::vector<std::pair<const char*, std::vector<char>>> bad = {
        {"empty", {}},
        {"count beyond the bytes", table({{1, 0, 5, 0}}, 2)},
        {"negative count", table({{1, 0, 5, 0}}, -1)},
        {"keys out of order", table({{5, 0, 3, 0}, {1, 3, 2, 0}}, 2)},
        {"a gap", table({{1, 0, 3, 0}, {5, 4, 1, 0}}, 2)},
        {"an empty cell", table({{1, 0, 0, 0}, {5, 0, 5, 0}}, 2)},
        {"too few objects", table({{1, 0, 3, 0}}, 1)},
        {"too many objects", table({{1, 0, 3, 0}, {5, 3, 9, 0}}, 2)},
        {"a count past the last object", table({{1, 0, INT64_MAX, 0}}, 1)},
    };
    for (const auto& [what, t] : bad) {
        SCOPED_TRACE(what);
        EXPECT_THROW(motif::decodeCellTable(t.data(), t.size(), 5, "t"), motif::MotifError);
    }
}

// Hands the fast search a cancel flag.
struct CancellingObserver : motif::RunObserver {
    std::atomic<bool> flag{false};
    const std::atomic<bool>* cancelFlag() override { return &flag; }
};

TEST(FastSearch, CancelFlagStopsTheSearchAndAClearOneChangesNothing) {
    // A walk takes the grid search, white noise the diagonal brute force.
    std::mt19937_64 gen(5);
    std::normal_distribution<double> normal;
    std::vector<double> noise(3000);
    for (double& v : noise)
        v = normal(gen);
    const struct {
        const char* name;
        std::vector<double> x;
        bool bruteForce;
    } cases[] = {{"walk", motif::randomWalk(3000, 4), false}, {"noise", noise, true}};
    const int length = 32;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<int64_t>(c.x.size());
        const motif::ObjectSet windows = motif::ObjectSet::windows(c.x.data(), n, length);
        motif::RunObserver plain;
        const motif::RunResult want =
            motif::runFastObjects(windows, 2, 1, plain, motif::nowMs(), {});
        ASSERT_TRUE(want.motif.found());
        EXPECT_EQ(want.passes.back().bruteForce, c.bruteForce);
        CancellingObserver clear;
        const motif::RunResult got =
            motif::runFastObjects(windows, 2, 1, clear, motif::nowMs(), {});
        EXPECT_EQ(got.motif.distance, want.motif.distance);
        EXPECT_EQ(got.motif.loc1, want.motif.loc1);
        EXPECT_EQ(got.motif.loc2, want.motif.loc2);
        CancellingObserver cancelled;
        cancelled.flag = true;
        EXPECT_THROW(motif::runFastObjects(windows, 2, 1, cancelled, motif::nowMs(), {}),
                     motif::Cancelled);
    }
}

}  // namespace

namespace {

// Rows of white noise over several blocks of the blocked brute force, with a flat row and a row
// with a NaN; with `copies`, an exact copy under another scale and offset and a near copy in
// another block.
struct NoiseRows {
    static constexpr int kLength = 64;  // blocks of 256 rows
    std::vector<double> x;
    int64_t rows;
    NoiseRows(int64_t n, uint64_t seed, bool copies) : rows(n) {
        std::mt19937_64 gen(seed);
        std::normal_distribution<double> normal;
        x.resize(static_cast<size_t>(n) * kLength);
        for (double& v : x)
            v = normal(gen);
        for (int k = 0; k < kLength; ++k) {
            if (copies) {
                at(n - 3)[k] = 5 * at(2)[k] - 40;              // the same shape: distance 0
                at(300)[k] = at(555)[k] + 1e-3 * normal(gen);  // near, in another block
            }
            at(7)[k] = 1.5;  // flat: no object
        }
        at(9)[3] = std::nan("");
    }
    double* at(int64_t r) { return x.data() + r * kLength; }
    std::vector<std::vector<double>> objects(const std::set<int64_t>& out) const {
        std::vector<std::vector<double>> o;
        for (int64_t r = 0; r < rows; ++r) {
            o.push_back(testsupport::normalized(x.data() + r * kLength, kLength));
            if (out.count(r))
                std::fill(o.back().begin(), o.back().end(), std::nan(""));
        }
        return o;
    }
};

}  // namespace

// Noise takes the blocked brute force, in memory and on disk; with copies the bounds prune in
// memory and the grid finds them: the same motif as brute force either way, with rows left out
// too.
TEST(FastRows, MatchBruteForceInMemoryAndOnDisk) {
    for (const bool copies : {false, true})
        for (const bool leftOut : {false, true}) {
            const NoiseRows d(700, 4, copies);
            const std::set<int64_t> out = leftOut ? std::set<int64_t>{2, 40} : std::set<int64_t>{};
            const testsupport::Motif want = testsupport::bruteForce(d.objects(out), 1);
            for (const bool disk : {false, true})
                for (int threads : {1, 3}) {
                    SCOPED_TRACE(std::string(copies ? "copies" : "noise") +
                                 (disk ? ", on disk" : ", in memory") + ", threads " +
                                 std::to_string(threads) + (leftOut ? ", rows left out" : ""));
                    motif::ObjectSet set =
                        motif::ObjectSet::rows(d.x.data(), d.rows, NoiseRows::kLength);
                    if (leftOut)
                        set.leftOut = [&](int64_t p) { return out.count(p) > 0; };
                    testsupport::ScratchDir dir;
                    motif::RunObserver quiet;
                    const motif::RunResult r =
                        disk ? motif::runFastObjectsOnDisk(set, motif::cellPlan(dir.str(), 1 << 20),
                                                           threads, 1, quiet, motif::nowMs(), {})
                             : motif::runFastObjects(set, threads, 1, quiet, motif::nowMs(), {});
                    // (On disk the head of rows decides, and the copies may lie beyond it.)
                    if (!copies || !disk) {
                        EXPECT_EQ(r.passes.back().bruteForce, !copies);
                    }
                    EXPECT_NEAR(r.motif.distance, want.distance, 1e-9);
                    EXPECT_EQ(std::min(r.motif.loc1, r.motif.loc2), want.loc1);
                    EXPECT_EQ(std::max(r.motif.loc1, r.motif.loc2), want.loc2);
                }
        }
}
