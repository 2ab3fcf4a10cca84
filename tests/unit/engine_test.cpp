// The engine's routines on small pages whose contents the test chooses.
#include "motif/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine_peer.h"
#include "fixed_source.h"
#include "motif/error.h"
#include "motif/znorm.h"
#include "support.h"

namespace {

// Every row literal below has this many values, and a stored record takes kLen * 8 = 32 bytes,
// which the file size checks rely on.
constexpr int kLen = 4;

using testsupport::FixedSource;  // objects of kLen values, its default length
// The tests build FixedSource without passing a length, so a change to kLen alone must fail here
// rather than feed the engine rows of another size.
static_assert(kLen == 4);

motif::EngineConfig config(const testsupport::ScratchDir& dir, int64_t pages, int64_t cap,
                           int threads = 1) {
    return testsupport::engineConfig(dir, kLen, pages, cap, threads);
}

// Cluster A: small variations of one shape; B: two exact copies of a very different shape.
const std::vector<double> A1{1, 2, 3, 4}, A2{1, 2, 3, 5}, A3{1, 2, 4, 4}, A4{1, 3, 3, 4};
const std::vector<double> A5{2, 2, 3, 4}, A6{1, 2, 3, 3.5}, A7{1, 2.5, 3, 4};
const std::vector<double> B{4, 1, 3, 0};

// Runs the stages that come before the search, in the order they depend on each other, and stops
// there so that a test can inspect or damage the sorted pages. Only the first two passes over the
// data need the source; merging works from what they left behind.
void sortAndMerge(motif::EngineTestPeer& e, FixedSource& src) {
    e.loadFirstPage(src);
    e.generateReferences();
    e.firstPass(src);
    e.mergingPhase();
}

TEST(EngineSearch, LoneRightPageIsSearchedWhenEveryLeftPageIsSkipped) {
    testsupport::ScratchDir dir;
    // Locations count rows across pages from 0, so the two copies of B are objects 5 and 7.
    FixedSource src({{A1, A2, A3}, {A4, A5, B}, {A6, B, A7}});
    motif::Engine engine(config(dir, 3, 3));
    motif::EngineTestPeer e(engine);
    sortAndMerge(e, src);
    // The copies of B sort last but for reference 0 (an A), into page 3, far beyond every object
    // of pages 1 and 2.
    ASSERT_GE(e.table().st[3] - e.table().en[2], 0.5);
    // The starting best of 1e-3 is far below the gap of at least 0.5 asserted above, so no pair
    // between a left page and page 3 can improve on it. Only the pair at distance 0 inside page 3
    // can, and if it is missed the best stays at 1e-3 and the checks fail.
    e.collector().reset({1e-3, 0, 0});
    e.searchPartitions(1, 3, 4);
    const motif::Motif best = e.collector().best();
    EXPECT_EQ(best.distance, 0.0);
    // The order of the two locations within a motif is left open, so both sides are compared as
    // sorted pairs.
    EXPECT_EQ(std::minmax(best.loc1, best.loc2), std::minmax<int64_t>(5, 7));
}

TEST(EnginePages, RunsAreSortedAndFilesMatchTheirDescriptors) {
    testsupport::ScratchDir dir;
    // The same rows as in the source, flattened in page order, so that a location indexes its
    // original row directly.
    const std::vector<std::vector<double>> all{A1, A2, A3, B, A4, {5, 1, 1, 2}, {0, 0, 1, 9}};
    // Seven objects in pages of two leave the last page with a single one, which covers a page
    // that is not full.
    FixedSource src({{A1, A2}, {A3, B}, {A4, {5, 1, 1, 2}}, {{0, 0, 1, 9}}});
    motif::Engine engine(config(dir, 4, 2));
    motif::EngineTestPeer e(engine);
    sortAndMerge(e, src);
    std::vector<int64_t> seen;
    for (int64_t n = 1; n <= 4; ++n) {
        EXPECT_LE(e.table().st[n], e.table().en[n]);
        if (n < 4) {
            // Equal ends are allowed, as objects at the same reference distance may fall on both
            // sides of a page boundary.
            EXPECT_LE(e.table().en[n], e.table().st[n + 1]);
        }
        const int64_t pS = e.load(e.buf1(), n, motif::RefSet::kCurrent);
        const auto bytes = std::filesystem::file_size(e.store().pageFile(n));
        // A page file holds nothing but the values as doubles: two records make 64 bytes, one
        // makes 32.
        EXPECT_EQ(bytes, static_cast<uintmax_t>(pS * kLen * 8));
        for (int64_t k = 0; k < pS; ++k) {
            const int64_t loc = e.buf1().locations[k];
            seen.push_back(loc);
            // Pages store normalised rows, so the original is normalised before the comparison.
            const auto want = testsupport::normalized(all[loc].data(), kLen);
            for (int u = 0; u < kLen; ++u)
                EXPECT_DOUBLE_EQ(e.buf1().row(k, kLen)[u], want[u]);
        }
    }
    std::sort(seen.begin(), seen.end());
    // Pages are ordered by reference distance, hence the sort; comparing the full list then
    // catches a lost object as well as a duplicated one.
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
    // Only page files, descriptors, the reference file and the lock stay behind.
    for (const auto& f : std::filesystem::directory_iterator(dir.str("temp"))) {
        const std::string name = f.path().filename();
        // A name whose third character is d must contain two underscores, and any other page file
        // name one.
        EXPECT_TRUE(name == "ref.txt" || name == "motif.lock" ||
                    std::count(name.begin(), name.end(), '_') == (name[2] == 'd' ? 2 : 1))
            << name;
    }
}

// The whole run in-process, on pages the test lays out: the motif equals brute force and the
// pair never depends on the thread count, whatever the page count and capacity.
TEST(EngineExact, InProcessRunsMatchBruteForce) {
    struct Layout {
        int pages, perPage;
    };
    for (const Layout l : {Layout{1, 9}, Layout{2, 5}, Layout{3, 4}, Layout{5, 3}, Layout{7, 2},
                           Layout{8, 2}, Layout{11, 1}}) {
        for (uint64_t seed : {1u, 2u}) {
            // Rows of a walk, with an exact copy and a flat row planted.
            std::vector<std::vector<std::vector<double>>> pages(l.pages);
            std::vector<std::vector<double>> all;
            const auto walk = testsupport::randomWalk(l.pages * l.perPage * kLen, seed);
            for (int p = 0; p < l.pages; ++p)
                for (int k = 0; k < l.perPage; ++k) {
                    // Rows are consecutive stretches that do not overlap: with four rows a page,
                    // row 2 of page 1 starts at value (1 * 4 + 2) * 4 = 24.
                    const auto at = walk.begin() + (p * l.perPage + k) * kLen;
                    pages[p].emplace_back(at, at + kLen);
                }
            if (l.pages * l.perPage > 4) {
                // With three pages of four, row 11 becomes a copy of row 0 and row 4 goes flat, so
                // the motif is 0 and 11 at distance 0.
                pages.back().back() = pages[0][0];
                pages[l.pages / 2][0] = {3, 3, 3, 3};
            }
            // Flattening in page order makes an index into this list equal to the location the
            // engine reports.
            for (const auto& page : pages)
                for (const auto& row : page)
                    all.push_back(testsupport::normalized(row.data(), kLen));
            const testsupport::Motif want = testsupport::bruteForce(all, 1);
            for (int threads : {1, 3}) {
                SCOPED_TRACE(std::to_string(l.pages) + " pages of " + std::to_string(l.perPage) +
                             ", seed " + std::to_string(seed) + ", threads " +
                             std::to_string(threads));
                // Each run gets its own directory and source, so neither page files nor reading
                // position carry over between thread counts.
                testsupport::ScratchDir dir;
                FixedSource src(pages);
                motif::Engine e(config(dir, l.pages, l.perPage, threads));
                const motif::Motif got = e.run(src, 0).motif;
                ASSERT_TRUE(got.found());
                EXPECT_NEAR(got.distance, want.distance, 1e-9);
                EXPECT_EQ(std::min(got.loc1, got.loc2), want.loc1);
                EXPECT_EQ(std::max(got.loc1, got.loc2), want.loc2);
            }
        }
    }
}

TEST(EnginePages, TruncatedPageFileIsReportedAsCorrupt) {
    testsupport::ScratchDir dir;
    FixedSource src({{A1, A2}, {A3, B}});
    motif::Engine engine(config(dir, 2, 2));
    motif::EngineTestPeer e(engine);
    sortAndMerge(e, src);
    // Leaves 37 of 64 bytes: one whole record and 5 bytes of the second, so the load must notice a
    // partial record and not just a missing one.
    std::filesystem::resize_file(e.store().pageFile(2), kLen * 8 + 5);
    try {
        e.load(e.buf2(), 2, motif::RefSet::kAll);
        // Without this, a load that accepts the short file would let the test pass.
        FAIL() << "no error";
    } catch (const motif::MotifError& err) {
        EXPECT_EQ(err.code, motif::kErrCorruptPage);
        // The whole text is compared, double space included, so any rewording of the message must
        // be made here too.
        EXPECT_EQ(err.detail, "Page 2 (" + e.store().pageFile(2) +
                                  ") holds only 1 of the 2 records written to it\n"
                                  "i is 1 and pS is 2  and pNo is 2\n");
    }
}

}  // namespace
