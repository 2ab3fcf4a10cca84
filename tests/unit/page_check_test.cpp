// Page checksums: taken as each page file and descriptor is written, also by a merge, and verified
// at every load, so a page whose bytes change between write and load stops the run with the
// corrupt-page message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "engine_peer.h"
#include "fixed_source.h"
#include "motif/engine.h"
#include "motif/error.h"
#include "motif/page_files.h"
#include "motif/program.h"
#include "motif/znorm.h"
#include "support.h"

namespace {

constexpr int kLen = 4;

using testsupport::FixedSource;  // objects of kLen values, its default length
static_assert(kLen == 4);

motif::EngineConfig config(const testsupport::ScratchDir& dir, int64_t pages) {
    return testsupport::engineConfig(dir, kLen, pages, 2);
}

// Three pages of two distinct shapes each; with three pages the first pass is followed by a merge
// that rewrites every page.
FixedSource threePages() {
    return FixedSource(
        {{{1, 2, 3, 4}, {1, 2, 3, 5}}, {{4, 1, 3, 0}, {1, 3, 3, 4}}, {{2, 2, 3, 4}, {5, 1, 1, 2}}});
}

void sortAndMerge(motif::EngineTestPeer& e, FixedSource& src) {
    e.loadFirstPage(src);
    e.generateReferences();
    e.firstPass(src);
    e.mergingPhase();
}

std::vector<char> bytesOf(const std::string& path) {
    const std::string text = testsupport::readText(path);
    return {text.begin(), text.end()};
}

void writeBytes(const std::string& path, const std::vector<char>& bytes) {
    testsupport::writeText(path, std::string(bytes.begin(), bytes.end()));
}

std::string quoted(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// The page that loadRequested loads, as a program body takes no context.
struct LoadRequest {
    motif::Engine* engine = nullptr;
    int64_t page = 0;
} gLoad;

int loadRequested(int, char**) {
    motif::EngineTestPeer e(*gLoad.engine);
    e.load(e.buf2(), gLoad.page, motif::RefSet::kAll);
    return 0;
}

TEST(PageChecks, MatchTheFilesAfterTheMerge) {
    testsupport::ScratchDir dir;
    FixedSource src = threePages();
    motif::Engine engine(config(dir, 3));
    motif::EngineTestPeer e(engine);
    sortAndMerge(e, src);
    ASSERT_EQ(e.table().checks.size(), 4u);
    for (int64_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE("page " + std::to_string(n));
        const auto records = bytesOf(e.store().pageFile(n));
        const auto descriptor = bytesOf(e.store().pageDesc(n));
        EXPECT_EQ(e.table().checks[n].records, motif::checksum(records.data(), records.size()));
        EXPECT_EQ(e.table().checks[n].descriptor,
                  motif::checksum(descriptor.data(), descriptor.size()));
    }
}

TEST(PageChecksDeathTest, RewrittenPageOfTheSameSizeIsReportedAsCorrupt) {
    // Each edit keeps the size of the file it changes, so only the checksum can tell.
    struct Edit {
        const char* name;
        bool descriptor;  // edits the descriptor, else the page file
        std::function<void(std::vector<char>&, const std::vector<char>& other)> apply;
    };
    const size_t row = kLen * sizeof(double);
    const std::vector<Edit> edits = {
        {"RecordsSwapped", false,
         [row](std::vector<char>& b, const std::vector<char>&) {
             std::swap_ranges(b.begin(), b.begin() + row, b.begin() + row);
         }},
        {"LowestBitOfOneValueFlipped", false,
         [](std::vector<char>& b, const std::vector<char>&) { b[0] ^= 1; }},
        {"OtherPageWritten", false,
         [](std::vector<char>& b, const std::vector<char>& other) { b = other; }},
        {"LocationsSwapped", true,
         [](std::vector<char>& b, const std::vector<char>&) {
             std::swap_ranges(b.begin(), b.begin() + sizeof(int64_t), b.begin() + sizeof(int64_t));
         }},
    };
    for (const Edit& edit : edits) {
        for (int64_t page = 1; page <= 3; ++page) {
            SCOPED_TRACE(std::string(edit.name) + " on page " + std::to_string(page));
            testsupport::ScratchDir dir;
            FixedSource src = threePages();
            motif::Engine engine(config(dir, 3));
            motif::EngineTestPeer e(engine);
            sortAndMerge(e, src);
            const int64_t other = page % 3 + 1;
            const std::string path =
                edit.descriptor ? e.store().pageDesc(page) : e.store().pageFile(page);
            auto bytes = bytesOf(path);
            const auto before = bytes;
            edit.apply(bytes, bytesOf(edit.descriptor ? e.store().pageDesc(other)
                                                      : e.store().pageFile(other)));
            ASSERT_EQ(bytes.size(), before.size());
            ASSERT_NE(bytes, before);
            writeBytes(path, bytes);
            EXPECT_EQ(e.load(e.buf1(), other, motif::RefSet::kCurrent), 2);
            // The load of the edited page, reported as every program reports a stopped run.
            gLoad = {&engine, page};
            EXPECT_EXIT(
                {
                    dup2(2, 1);
                    std::exit(motif::runProgram(0, nullptr, {.pause = false}, loadRequested));
                },
                ::testing::ExitedWithCode(1),
                quoted("Page " + std::to_string(page) + " (" + e.store().pageFile(page) +
                       ") no longer holds what was written to it\n"
                       "ERROR : Page has been corrupted!!!\n\n"));
        }
    }
}

// Reads checked against block sums return exactly the bytes asked for, from any offset and of
// any length (within a block, across blocks, the short last block); once a byte of a block
// changes, or the file is cut short, exactly the reads whose blocks hold changed or missing bytes
// stop with code 7 naming the file.
TEST(BlockSums, CheckedReadsStopAtEveryChangedBlockAndOnlyThere) {
    constexpr uint64_t B = motif::BlockSums::kBlockBytes;
    const uint64_t size = 3 * B + 100;
    std::vector<char> bytes(size);
    for (uint64_t k = 0; k < size; ++k)
        bytes[k] = static_cast<char>((k * 7919 + k / 13) % 251);
    // Summed in pieces that cross the blocks' ends, then sent as to another process.
    motif::BlockSums taken;
    for (uint64_t at = 0; at < size; at += 1000)
        taken.add(bytes.data() + at, std::min<uint64_t>(1000, size - at));
    taken.finish();
    const motif::BlockSums sums = motif::BlockSums::decode(taken.encode());
    ASSERT_EQ(sums.bytes(), size);

    testsupport::ScratchDir dir;
    const std::string path = dir.str("copy.f64");
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // offset, length
    for (const uint64_t at :
         {uint64_t{0}, uint64_t{1}, B - 1, B, B + 1, 2 * B - 8, 3 * B, size - 1})
        for (const uint64_t len : {uint64_t{1}, uint64_t{8}, B - 1, B, B + 1, 2 * B + 5, size})
            ranges.emplace_back(at, std::min(len, size - at));
    // Whether the blocks of a range hold a byte of [lo, hi).
    const auto touches = [&](uint64_t at, uint64_t len, uint64_t lo, uint64_t hi) {
        return at / B * B < hi && std::min(size, (at + len + B - 1) / B * B) > lo;
    };
    const struct {
        const char* what;
        std::function<void()> alter;
        uint64_t lo, hi;  // the bytes a read may not cover
    } cases[] = {
        {"as written", [] {}, 0, 0},
        {"a byte changed", [&] { bytes[B + 17] ^= 1; }, B + 17, B + 18},
        {"the last block changed", [&] { bytes[size - 1] ^= 1; }, size - 1, size},
        {"cut short", [&] { bytes.resize(2 * B + 40); }, 2 * B + 40, size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<char> original = bytes;
        c.alter();
        writeBytes(path, bytes);
        bytes = original;
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::vector<char> scratch;
        for (const auto& [at, len] : ranges) {
            SCOPED_TRACE(std::to_string(at) + " + " + std::to_string(len));
            std::vector<char> out(len);
            try {
                motif::readChecked(fd, sums, out.data(), len, at, path, scratch);
                EXPECT_FALSE(touches(at, len, c.lo, c.hi));
                EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + at));
            } catch (const motif::MotifError& e) {
                EXPECT_TRUE(touches(at, len, c.lo, c.hi));
                EXPECT_EQ(e.code, motif::kErrCorruptPage);
                EXPECT_NE(e.detail.find(path + " of the values no longer holds what was written"),
                          std::string::npos)
                    << e.detail;
            }
        }
        ::close(fd);
    }
}

}  // namespace
