// Raw distances (identity statistics): the motif in memory and on disk, the profile and the
// discords of windows and rows against a brute force of the raw Euclidean distances of the stored
// values in long double, at offsets and scales where the z-normalised search's assumptions fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "motif/channels.h"
#include "motif/clock.h"
#include "motif/collector.h"
#include "motif/discords.h"
#include "motif/fast_disk.h"
#include "motif/object_set.h"
#include "support.h"

namespace {

using Values = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RawCase {
    const char* name;
    bool rows;  // rows of `length` values, else the windows of a series
    int length;
    Values x;
};

// The raw distance of the `n` values at a and b, in long double.
double rawDistance(const double* a, const double* b, int n) {
    long double s = 0;
    for (int k = 0; k < n; ++k) {
        const long double d = static_cast<long double>(a[k]) - b[k];
        s += d * d;
    }
    return static_cast<double>(std::sqrt(s));
}

bool finite(const double* v, int n) {
    return std::all_of(v, v + n, [](double x) { return std::isfinite(x); });
}

// The objects of a case: positions, where each starts, and the least distance of a pair.
struct Layout {
    int64_t positions, stride, clear;
};
Layout layoutOf(const RawCase& c) {
    const int64_t n = static_cast<int64_t>(c.x.size());
    return c.rows ? Layout{n / c.length, c.length, 1} : Layout{n - c.length + 1, 1, c.length};
}

// The closest pair (ties to the smaller locations) and every object's nearest neighbour, also
// among those before it (left) and after it (right).
struct Brute {
    testsupport::Motif motif{std::numeric_limits<double>::infinity(), -1, -1};
    std::vector<double> nearest, left, right;
    std::vector<int64_t> neighbour, leftIndex, rightIndex;
};

// Takes neighbour o at distance d into (best, at) when nearer, or as near at a smaller location.
void take(double& best, int64_t& at, double d, int64_t o) {
    if (d < best || (d == best && o < at)) {
        best = d;
        at = o;
    }
}
Brute bruteOf(const RawCase& c) {
    const Layout l = layoutOf(c);
    Brute b;
    for (auto* d : {&b.nearest, &b.left, &b.right})
        d->assign(l.positions, std::numeric_limits<double>::infinity());
    for (auto* i : {&b.neighbour, &b.leftIndex, &b.rightIndex})
        i->assign(l.positions, -1);
    std::vector<char> object(l.positions);
    for (int64_t p = 0; p < l.positions; ++p)
        object[p] = finite(&c.x[p * l.stride], c.length);
    for (int64_t p = 0; p < l.positions; ++p)
        for (int64_t q = p + l.clear; q < l.positions && object[p]; ++q) {
            if (!object[q])
                continue;
            const double d = rawDistance(&c.x[p * l.stride], &c.x[q * l.stride], c.length);
            if (d < b.motif.distance)
                b.motif = {d, p, q};
            take(b.nearest[p], b.neighbour[p], d, q);
            take(b.nearest[q], b.neighbour[q], d, p);
            take(b.right[p], b.rightIndex[p], d, q);
            take(b.left[q], b.leftIndex[q], d, p);
        }
    return b;
}

motif::ObjectSet rawSet(const RawCase& c) {
    const int64_t n = static_cast<int64_t>(c.x.size());
    motif::ObjectSet s = c.rows ? motif::ObjectSet::rows(c.x.data(), n / c.length, c.length)
                                : motif::ObjectSet::windows(c.x.data(), n, c.length);
    s.raw = true;
    return s;
}

Values walk(int64_t n, uint64_t seed, double scale = 1, double offset = 0) {
    const Values w = testsupport::randomWalk(n, seed);
    Values x(n);
    for (int64_t k = 0; k < n; ++k)
        x[k] = offset + scale * w[k];
    return x;
}

// A copy of the `length` values at `from` to `to`, each moved by step (k % 3).
void nearCopy(Values& x, int64_t from, int64_t to, int length, double step) {
    for (int k = 0; k < length; ++k)
        x[to + k] = x[from + k] + step * (k % 3);
}

std::vector<RawCase> cases() {
    std::vector<RawCase> out;
    {
        // Shifted copies are z-normalised motifs at distance 0, far apart raw.
        Values x = walk(2500, 3);
        for (int k = 0; k < 24; ++k) {
            x[1800 + k] = x[300 + k] + 40;
            x[2300 + k] = 3 * x[900 + k];
        }
        out.push_back({"walk with shifted and scaled copies", false, 24, x});
    }
    {
        // Flat windows are objects, those of one level at distance 0 of each other.
        Values x = walk(2000, 5);
        std::fill(x.begin() + 500, x.begin() + 540, 3.25);
        std::fill(x.begin() + 1500, x.begin() + 1530, 3.25);
        std::fill(x.begin() + 1000, x.begin() + 1020, -7.0);
        out.push_back({"flat stretches", false, 20, x});
    }
    {
        Values x = walk(2000, 7);
        std::fill(x.begin() + 400, x.begin() + 430, kNaN);
        x[1200] = std::numeric_limits<double>::infinity();
        nearCopy(x, 100, 1700, 16, 0.01);
        nearCopy(x, 1190, 600, 16, 0.001);  // holds the inf: no object
        out.push_back({"NaN and inf stretches", false, 16, x});
    }
    {
        Values x = walk(2500, 9, 1, 1e15);  // stored on steps of 0.125
        nearCopy(x, 200, 2000, 32, 0.25);
        out.push_back({"walk at an offset of 1e15", false, 32, x});
    }
    {
        Values x = walk(2500, 11, 1e-6, 1e8);
        nearCopy(x, 700, 1900, 32, 3e-8);
        out.push_back({"steps of 1e-6 on 1e8", false, 32, x});
    }
    {
        // A spread of about 1e7 with copies 1e-3 apart: the bounds' float rounding (about 1 here)
        // far exceeds the motif, which only a margin grown with the spread keeps.
        Values x = walk(3000, 13, 1e5);
        nearCopy(x, 150, 2100, 16, 4e-4);
        nearCopy(x, 800, 2600, 16, 5e-4);
        nearCopy(x, 1300, 1700, 16, 6e-4);
        out.push_back({"spread of 1e7, copies 1e-3 apart", false, 16, x});
    }
    {
        // The bounds barely prune: the diagonal kernel's raw test.
        std::mt19937_64 gen(17);
        std::normal_distribution<double> normal;
        Values x(3000);
        for (double& v : x)
            v = 1e6 + normal(gen);
        out.push_back({"noise at 1e6", false, 32, x});
    }
    {
        // Rows at levels of their own: their raw motif is one of rows of one level.
        const int L = 20;
        Values x = walk(300 * L, 19);
        std::mt19937_64 gen(23);
        for (int r = 0; r < 300; ++r) {
            const double level = static_cast<double>(gen() % 100) * 37.5;
            for (int k = 0; k < L; ++k)
                x[r * L + k] += level;
        }
        std::fill(x.begin() + 40 * L, x.begin() + 41 * L, 2.0);  // a flat row
        x[77 * L + 3] = kNaN;
        nearCopy(x, 10 * L, 250 * L, L, 0.05);
        out.push_back({"rows at levels of their own", true, L, x});
    }
    return out;
}

void expectMotif(const motif::RunResult& r, const testsupport::Motif& want) {
    ASSERT_TRUE(r.motif.found());
    EXPECT_NEAR(r.motif.distance, want.distance, 1e-12 * std::max(1.0, want.distance));
    EXPECT_EQ(std::min(r.motif.loc1, r.motif.loc2), want.loc1);
    EXPECT_EQ(std::max(r.motif.loc1, r.motif.loc2), want.loc2);
}

TEST(RawDistance, MotifInMemoryAndOnDiskIsTheBruteForcesOne) {
    for (const RawCase& c : cases()) {
        const Brute want = bruteOf(c);
        const motif::ObjectSet set = rawSet(c);
        motif::RunObserver quiet;
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            const motif::RunResult r =
                motif::runFastObjects(set, threads, 1, quiet, motif::nowMs(), {});
            expectMotif(r, want.motif);
            if (std::string(c.name) == "noise at 1e6") {  // the diagonal kernel's raw test
                EXPECT_TRUE(r.passes.back().bruteForce);
            }
            testsupport::ScratchDir dir;
            expectMotif(motif::runFastObjectsOnDisk(set, motif::cellPlan(dir.str(), 1 << 16),
                                                    threads, 1, quiet, motif::nowMs(), {}),
                        want.motif);
        }
    }
}

// The bound of two raw objects less the frame's margin is at most their distance, for copies
// nearer than the float rounding of their coordinates (a margin of z-normalised magnitudes, or
// coordinates of values not centred, fails this), at offsets of 1e15 and steps of 1e-6 on 1e8.
TEST(RawDistance, BoundsLessTheMarginNeverExceedTheDistance) {
    const int L = 16;
    const struct {
        const char* name;
        double scale, offset;
    } data[] = {
        {"walk of steps of 1", 1, 0},
        {"walk at 1e15", 1, 1e15},
        {"steps of 1e-6 on 1e8", 1e-6, 1e8},
        {"steps of 1e5", 1e5, 0},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.name);
        Values x = walk(6000, 29, d.scale, d.offset);
        // Copies moved by steps from 1e-9 to 1e-3 of the steps of the walk.
        for (int c = 0; c < 150; ++c)
            nearCopy(x, 20 * c, 3000 + 20 * c, L, d.scale * std::pow(10.0, -9 + 6.0 * c / 150));
        const RawCase rc{d.name, false, L, x};
        const motif::ObjectSet set = rawSet(rc);
        const motif::BoundFrame frame = motif::boundFrame(set);
        ASSERT_TRUE(frame.raw);
        ASSERT_FALSE(frame.zero);
        const motif::BoundBasis basis(L);
        const motif::WindowStats identity;
        const auto vectorOf = [&](int64_t p) {
            std::vector<float> v(motif::kBoundDims);
            frame.project(basis, &x[p], identity, v.data());
            return v;
        };
        const auto check = [&](int64_t p, int64_t q) {
            const std::vector<float> a = vectorOf(p), b = vectorOf(q);
            const double bound =
                std::sqrt(static_cast<double>(motif::boundDistSq(a.data(), b.data())));
            ASSERT_LE(bound - frame.margin, rawDistance(&x[p], &x[q], L)) << p << " " << q;
        };
        for (int c = 0; c < 150; ++c)
            for (int s = 0; s < 4; ++s)
                check(20 * c + s, 3000 + 20 * c + s);
        std::mt19937_64 gen(31);
        for (int k = 0; k < 2000; ++k)
            check(static_cast<int64_t>(gen() % 5900), static_cast<int64_t>(gen() % 5900));
    }
}

// The objects' values read from their file rather than mapped: the frame of the bounds comes
// from the reads too.
TEST(RawDistance, MotifOnDiskThroughReads) {
    for (const RawCase& c : cases()) {
        SCOPED_TRACE(c.name);
        motif::ObjectSet set = rawSet(c);
        set.read = [&](int64_t first, int64_t count, double* out) {
            std::copy_n(c.x.data() + first, count, out);
        };
        testsupport::ScratchDir dir;
        motif::RunObserver quiet;
        expectMotif(motif::runFastObjectsOnDisk(set, motif::cellPlan(dir.str(), 1), 2, 1, quiet,
                                                motif::nowMs(), {}),
                    bruteOf(c).motif);
    }
}

TEST(RawDistance, ProfileAndDiscordsAreTheBruteForcesOnes) {
    for (const RawCase& c : cases()) {
        const Brute want = bruteOf(c);
        const motif::ObjectSet set = rawSet(c);
        const int64_t zone = layoutOf(c).clear;
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            motif::Collector collector;
            // Windows: with their left and right neighbours too.
            const motif::NeighbourProfile p =
                motif::objectProfile(set, collector, threads, motif::Team::solo(), 1, !c.rows);
            const auto expectList = [](const std::vector<double>& distance,
                                       const std::vector<int64_t>& index,
                                       const std::vector<double>& nearest,
                                       const std::vector<int64_t>& neighbour) {
                ASSERT_EQ(distance.size(), nearest.size());
                for (size_t w = 0; w < nearest.size(); ++w) {
                    if (std::isinf(nearest[w])) {
                        EXPECT_TRUE(std::isinf(distance[w])) << w;
                        continue;
                    }
                    EXPECT_NEAR(distance[w], nearest[w], 1e-12 * std::max(1.0, nearest[w])) << w;
                    EXPECT_EQ(index[w], neighbour[w]) << w;
                }
            };
            expectList(p.distance, p.index, want.nearest, want.neighbour);
            if (!c.rows) {
                expectList(p.leftDistance, p.leftIndex, want.left, want.leftIndex);
                expectList(p.rightDistance, p.rightIndex, want.right, want.rightIndex);
            }
            const std::vector<int64_t> discords = testsupport::discords(want.nearest, 3, zone);
            for (const motif::DiscordPath path :
                 {motif::DiscordPath::kPruned, motif::DiscordPath::kProfile}) {
                const std::vector<motif::Discord> got = motif::findDiscords(
                    set, 3, zone, collector, threads, motif::Team::solo(), nullptr, path);
                ASSERT_EQ(got.size(), discords.size());
                for (size_t k = 0; k < got.size(); ++k) {
                    EXPECT_EQ(got[k].i, discords[k]);
                    EXPECT_NEAR(got[k].distance, want.nearest[discords[k]],
                                1e-12 * std::max(1.0, want.nearest[discords[k]]));
                }
            }
        }
    }
}

// Motif sets of raw distances: every object within the radius of a motif's objects, nearest
// first, none within the zone of one kept before it.
TEST(RawDistance, MotifSetsHoldTheObjectsWithinTheRadius) {
    for (const RawCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const Brute want = bruteOf(c);
        const motif::ObjectSet set = rawSet(c);
        const Layout l = layoutOf(c);
        const motif::MotifSets sets(set, 2);
        const double radius = 3 * want.motif.distance + 1e-9;
        const std::vector<motif::Match> got =
            sets.matches(want.motif.loc1, want.motif.loc2, radius, 1000000, l.clear);
        for (const motif::Match& m : got) {
            const double d = std::min(
                rawDistance(&c.x[m.i * l.stride], &c.x[want.motif.loc1 * l.stride], c.length),
                rawDistance(&c.x[m.i * l.stride], &c.x[want.motif.loc2 * l.stride], c.length));
            EXPECT_NEAR(m.distance, d, 1e-12 * std::max(1.0, d));
            EXPECT_LE(m.distance, radius);
        }
        // The nearest object within the radius (outside the motif's zones) is the first match.
        double nearest = std::numeric_limits<double>::infinity();
        int64_t at = -1;
        for (int64_t p = 0; p < l.positions; ++p) {
            if (!finite(&c.x[p * l.stride], c.length) ||
                std::llabs(p - want.motif.loc1) < l.clear ||
                std::llabs(p - want.motif.loc2) < l.clear)
                continue;
            const double d = std::min(
                rawDistance(&c.x[p * l.stride], &c.x[want.motif.loc1 * l.stride], c.length),
                rawDistance(&c.x[p * l.stride], &c.x[want.motif.loc2 * l.stride], c.length));
            if (d < nearest)
                nearest = d, at = p;
        }
        if (nearest <= radius) {
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got[0].i, at);
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
}

// The k-channel motifs of raw per-channel distances against a brute force: each pair's
// distances in the channels where both windows have finite values, sorted, their running means
// (ties within rounding to the smaller i, then j).
TEST(RawDistance, ChannelMotifsAreTheBruteForcesOnes) {
    const int L = 16, d = 4;
    const int64_t n = 700, E = L;
    std::vector<Values> x = {walk(n, 41), walk(n, 43, 1, 1e15), walk(n, 47, 1e-6, 1e8), {}};
    std::mt19937_64 gen(53);
    std::normal_distribution<double> normal;
    for (int64_t k = 0; k < n; ++k)
        x[3].push_back(5 + normal(gen));
    // A motif shared by three channels (shifted in the first), each copy moved by steps near
    // the resolution of its channel's values.
    const double step[3] = {1e-3, 0.25, 3e-8};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < L; ++k)
            x[c][500 + k] = x[c][60 + k] + (c == 0 ? 20 : 0) + step[c] * (k % 2);
    std::fill(x[1].begin() + 200, x[1].begin() + 260, 1e15);  // flat windows: objects
    std::fill(x[2].begin() + 300, x[2].begin() + 320, kNaN);
    const int64_t windows = n - L + 1;
    std::vector<motif::ChannelMotif> want(d);
    for (int k = 0; k < d; ++k)
        want[k] = {k + 1, std::numeric_limits<double>::infinity(), -1, -1, {}};
    for (int64_t i = 0; i < windows; ++i)
        for (int64_t j = i + E; j < windows; ++j) {
            std::vector<std::pair<double, int>> dist;
            for (int c = 0; c < d; ++c)
                if (finite(&x[c][i], L) && finite(&x[c][j], L))
                    dist.push_back({rawDistance(&x[c][i], &x[c][j], L), c});
            std::sort(dist.begin(), dist.end());
            double sum = 0;
            for (size_t k = 1; k <= dist.size(); ++k) {
                sum += dist[k - 1].first;
                const double mean = sum / k;
                motif::ChannelMotif& b = want[k - 1];
                if (mean < b.distance * (1 - 1e-12) ||
                    (mean <= b.distance * (1 + 1e-12) && (i < b.i || (i == b.i && j < b.j)))) {
                    b = {static_cast<int>(k), mean, i, j, {}};
                    for (size_t a = 0; a < k; ++a)
                        b.channels.push_back(dist[a].second);
                    std::sort(b.channels.begin(), b.channels.end());
                }
            }
        }
    std::vector<const double*> p;
    for (const Values& c : x)
        p.push_back(c.data());
    for (const int threads : {1, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const motif::ChannelSearch got = motif::channelMotifs(p, n, L, E, threads, nullptr, true);
        ASSERT_EQ(got.motifs.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_NEAR(got.motifs[k].distance, want[k].distance,
                        1e-12 * std::max(1.0, want[k].distance))
                << "k " << k + 1;
            EXPECT_EQ(got.motifs[k].i, want[k].i) << "k " << k + 1;
            EXPECT_EQ(got.motifs[k].j, want[k].j) << "k " << k + 1;
            EXPECT_EQ(got.motifs[k].channels, want[k].channels) << "k " << k + 1;
        }
    }
}

}  // namespace
