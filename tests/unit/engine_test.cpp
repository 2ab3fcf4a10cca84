// The engine's routines on small pages whose contents the test chooses.
#include "motif/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "motif/error.h"
#include "motif/znorm.h"
#include "support.h"

namespace {

constexpr int kLen = 4;

// Pages of raw objects given by the test, z-normalised on load.
class FixedSource : public motif::PageSource {
  public:
    explicit FixedSource(std::vector<std::vector<std::vector<double>>> pages)
        : pages_(std::move(pages)) {}
    int64_t loadPage(int64_t pNo, double* data, int64_t* ind) override {
        const auto& page = pages_[pNo - 1];
        for (size_t i = 0; i < page.size(); ++i) {
            motif::zNormalize(page[i].data(), kLen, data + i * kLen);
            ind[i] = static_cast<int64_t>(i);
        }
        return static_cast<int64_t>(page.size());
    }

  private:
    std::vector<std::vector<std::vector<double>>> pages_;
};

motif::EngineConfig config(const testsupport::ScratchDir& dir, int64_t pages, int64_t cap) {
    motif::EngineConfig c;
    c.LENGTH = kLen;
    c.maxPageSizeTS = cap;
    c.numOfPages = pages;
    c.setting = motif::databaseSetting();
    c.scratchDir = dir.str("temp");
    c.seed = 11;
    return c;
}

// Cluster A: small variations of one shape; B: two exact copies of a very different shape.
const std::vector<double> A1{1, 2, 3, 4}, A2{1, 2, 3, 5}, A3{1, 2, 4, 4}, A4{1, 3, 3, 4};
const std::vector<double> A5{2, 2, 3, 4}, A6{1, 2, 3, 3.5}, A7{1, 2.5, 3, 4};
const std::vector<double> B{4, 1, 3, 0};

void sortAndMerge(motif::Engine& e, FixedSource& src) {
    e.loadFirstPage(src);
    e.generateReferences();
    e.firstPass(src);
    e.mergingPhase();
}

TEST(EngineSearch, LoneRightPageIsSearchedWhenEveryLeftPageIsSkipped) {
    testsupport::ScratchDir dir;
    FixedSource src({{A1, A2, A3}, {A4, A5, B}, {A6, B, A7}});
    motif::Engine e(config(dir, 3, 3));
    sortAndMerge(e, src);
    // The copies of B sort last but for reference 0 (an A), into page 3, far beyond every object
    // of pages 1 and 2.
    ASSERT_GE(e.table.st[3] - e.table.en[2], 0.5);
    e.collector.reset({1e-3, 0, 0});
    e.searchPartitions(1, 3, 4);
    const motif::Motif best = e.collector.best();
    EXPECT_EQ(best.distance, 0.0);
    EXPECT_EQ(std::minmax(best.loc1, best.loc2), std::minmax<int64_t>(5, 7));
}

TEST(EnginePages, RunsAreSortedAndFilesMatchTheirDescriptors) {
    testsupport::ScratchDir dir;
    const std::vector<std::vector<double>> all{A1, A2, A3, B, A4, {5, 1, 1, 2}, {0, 0, 1, 9}};
    FixedSource src({{A1, A2}, {A3, B}, {A4, {5, 1, 1, 2}}, {{0, 0, 1, 9}}});
    motif::Engine e(config(dir, 4, 2));
    sortAndMerge(e, src);
    std::vector<int64_t> seen;
    for (int64_t n = 1; n <= 4; ++n) {
        EXPECT_LE(e.table.st[n], e.table.en[n]);
        if (n < 4) {
            EXPECT_LE(e.table.en[n], e.table.st[n + 1]);
        }
        const int64_t pS = e.load(e.buf1, n, motif::RefSet::kCurrent);
        const auto bytes = std::filesystem::file_size(e.store->pageFile(n));
        EXPECT_EQ(bytes, static_cast<uintmax_t>(pS * kLen * 8));
        for (int64_t k = 0; k < pS; ++k) {
            const int64_t loc = e.buf1.locations[k];
            seen.push_back(loc);
            const auto want = testsupport::normalized(all[loc].data(), kLen);
            for (int u = 0; u < kLen; ++u)
                EXPECT_DOUBLE_EQ(e.buf1.row(k, kLen)[u], want[u]);
        }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
    // Only page files, descriptors, the reference file and the lock stay behind.
    for (const auto& f : std::filesystem::directory_iterator(dir.str("temp"))) {
        const std::string name = f.path().filename();
        EXPECT_TRUE(name == "ref.txt" || name == "lock" ||
                    std::count(name.begin(), name.end(), '_') == (name[2] == 'd' ? 2 : 1))
            << name;
    }
}

TEST(EnginePages, TruncatedPageFileIsReportedAsCorrupt) {
    testsupport::ScratchDir dir;
    FixedSource src({{A1, A2}, {A3, B}});
    motif::Engine e(config(dir, 2, 2));
    sortAndMerge(e, src);
    std::filesystem::resize_file(e.store->pageFile(2), kLen * 8 + 5);
    try {
        e.load(e.buf2, 2, motif::RefSet::kAll);
        FAIL() << "no error";
    } catch (const motif::MotifError& err) {
        EXPECT_EQ(err.code, motif::kErrCorruptPage);
        EXPECT_EQ(err.detail, "i is 1 and pS is 2  and pNo is 2\n");
    }
}

}  // namespace
