// motif series -L MIN:MAX[:STEP]: every length's motifs against a brute force, the best lengths,
// the length spectrum, and what a range refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "motif_run.h"
#include "support.h"

namespace {

using nlohmann::json;
using testsupport::Motif;
using testsupport::runJson;
using testsupport::runMotif;
using testsupport::ScratchDir;

// A random walk with a noisy copy of a window of 12 values and one of 30, each planted far
// from its original.
std::vector<double> plantedWalk() {
    std::vector<double> x = testsupport::randomWalk(520, 5);
    std::mt19937_64 rng(9);
    std::normal_distribution<double> noise(0, 0.02);
    // Adding 3 shifts the copy of x[40..51] to x[330..341] without changing its shape, so once
    // both windows are normalized only the small noise separates them.
    for (int k = 0; k < 12; ++k)
        x[330 + k] = x[40 + k] + 3 + noise(rng);
    // This copy tests scale where the other tests offset. Shorter windows fit inside it too: at
    // LENGTH 24 there are seven aligned starts, 150 to 156, each with its twin 280 further on.
    for (int k = 0; k < 30; ++k)
        x[430 + k] = 2 * x[150 + k] + noise(rng);
    return x;
}

std::vector<double> whiteNoise() {
    // The standard fixes the engine's sequence but not the distribution's, so the expected motifs
    // are computed from these values at run time instead of being written down.
    std::mt19937_64 rng(17);
    std::normal_distribution<double> d(0, 1);
    std::vector<double> x(360);
    for (double& v : x)
        v = d(rng);
    return x;
}

// A walk with a stretch of missing values and a flat one, far from zero.
std::vector<double> gappedWalk() {
    std::vector<double> x = testsupport::randomWalk(400, 13);
    // An offset of a million leaves fewer digits for the differences that make up a shape, which
    // strains sums and variances kept over the raw values.
    for (double& v : x)
        v += 1e6;
    // A window that covers one of x[120..130] is no object. At LENGTH 5 that rules out the starts
    // 116 to 130.
    for (int k = 120; k < 131; ++k)
        x[k] = std::numeric_limits<double>::quiet_NaN();
    // Together with x[249] this makes 13 equal values. Windows of 5 starting at 249 to 257 are
    // wholly flat and have no shape, while a window of 15 reaches past the stretch.
    for (int k = 250; k < 262; ++k)
        x[k] = x[249];
    return x;
}

TEST(MotifLengths, EveryLengthFollowsBruteForce) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("planted.txt"), plantedWalk());
    testsupport::writeSeries(dir.str("noise.txt"), whiteNoise());
    testsupport::writeSeries(dir.str("gapped.txt"), gappedWalk());
    struct Case {
        const char* file;
        // These must be the numbers in the file. The generators restart from fixed seeds, so
        // calling them a second time gives the same series.
        std::vector<double> values;
        int min, max, step, top;
        int64_t exclusion;  // 0: each length's own
    };
    // The ranges cover a step of 1 (27 lengths from 8 to 34), a MAX the steps do not land on
    // (9:33:5 ends at 29) and ones they do. The last case sets a zone of 7, below its smallest
    // LENGTH of 10, so overlapping windows may form a motif.
    const Case cases[] = {
        {"planted.txt", plantedWalk(), 8, 34, 1, 1, 0},
        {"planted.txt", plantedWalk(), 9, 33, 5, 2, 0},
        {"noise.txt", whiteNoise(), 6, 26, 5, 2, 0},
        {"gapped.txt", gappedWalk(), 5, 25, 5, 2, 0},
        {"planted.txt", plantedWalk(), 10, 30, 5, 2, 7},
    };
    // The fast search with its summaries in memory, and on disk (a budget of one byte).
    const std::vector<std::string> plans[] = {{"--search", "fast"}, {"--memory", "1"}};
    for (const Case& c : cases) {
        // What -L LENGTH finds for each length: the brute force of its top motifs.
        std::vector<int> lengths;
        std::vector<std::vector<Motif>> want;
        for (int L = c.min; L <= c.max; L += c.step) {
            lengths.push_back(L);
            // Without a given zone the exclusion grows with the length, so the expected motifs are
            // found afresh for each L and not filtered from one list.
            want.push_back(testsupport::topMotifs(testsupport::windows(c.values, L),
                                                  c.exclusion > 0 ? c.exclusion : L, c.top));
        }
        for (const auto& plan : plans) {
            std::string range = std::to_string(c.min) + ":" + std::to_string(c.max);
            // A step of 1 is left out, so the MIN:MAX form is run as well as MIN:MAX:STEP.
            if (c.step != 1)
                range.append(":").append(std::to_string(c.step));
            // The range must stay the fourth argument: the label below reads it back as args[3].
            std::vector<std::string> args{"series", c.file,  "-L",
                                          range,    "--top", std::to_string(c.top)};
            if (c.exclusion > 0)
                args.insert(args.end(), {"--exclusion", std::to_string(c.exclusion)});
            args.insert(args.end(), plan.begin(), plan.end());
            const json doc = runJson(dir, args);
            const std::string label = std::string(c.file) + " " + args[3] + " " + plan.back();
            // A fatal check, because the loop below indexes doc["lengths"] by position.
            ASSERT_EQ(doc["lengths"].size(), lengths.size()) << label;
            // Every length's first motif, by distance / sqrt(LENGTH), ties to the smaller length.
            struct Best {
                int length;
                double normalized;
            };
            std::vector<Best> best;
            for (size_t k = 0; k < lengths.size(); ++k) {
                const json& got = doc["lengths"][k];
                const std::string at = label + " LENGTH " + std::to_string(lengths[k]);
                EXPECT_EQ(got["length"], lengths[k]) << at;
                ASSERT_EQ(got["motifs"].size(), want[k].size()) << at << "\n" << got.dump(1);
                for (size_t r = 0; r < want[k].size(); ++r) {
                    const json& m = got["motifs"][r];
                    EXPECT_EQ(m["i"].get<int64_t>(), want[k][r].loc1) << at << " motif " << r + 1;
                    EXPECT_EQ(m["j"].get<int64_t>(), want[k][r].loc2) << at << " motif " << r + 1;
                    // Locations must agree exactly, but the distance may differ by rounding, since
                    // the brute force and the search add up their terms differently.
                    EXPECT_NEAR(m["distance"].get<double>(), want[k][r].distance, 1e-7)
                        << at << " motif " << r + 1;
                    const double d = m["distance"].get<double>();
                    // The expected correlation comes from the distance the program printed, not
                    // from the brute force, so the tolerance can be tight. With LENGTH 8 and
                    // distance 2 it is 1 - 4/16 = 0.75.
                    EXPECT_NEAR(m["correlation"].get<double>(), 1 - d * d / (2.0 * lengths[k]),
                                1e-12)
                        << at;
                }
                // A length without a motif has no place in the ranking. The printed distance is
                // used here too, so that the normalized values can be compared without a
                // tolerance.
                if (!want[k].empty())
                    best.push_back({lengths[k], got["motifs"][0]["distance"].get<double>() /
                                                    std::sqrt(static_cast<double>(lengths[k]))});
            }
            // Entries were added by growing length, so a stable sort leaves equal values with the
            // smaller length first, which is the order the report must show.
            std::stable_sort(best.begin(), best.end(), [](const Best& a, const Best& b) {
                return a.normalized < b.normalized;
            });
            ASSERT_EQ(doc["best"].size(), best.size()) << label;
            for (size_t k = 0; k < best.size(); ++k) {
                const json& b = doc["best"][k];
                EXPECT_EQ(b["length"], best[k].length) << label << " best " << k + 1;
                EXPECT_DOUBLE_EQ(b["normalized"].get<double>(), best[k].normalized) << label;
                // Turns a length back into its position in the range: with 9:33:5, length 24 is
                // entry (24 - 9) / 5 = 3.
                const json& first = doc["lengths"][(best[k].length - c.min) / c.step]["motifs"][0];
                EXPECT_EQ(b["i"], first["i"]) << label;
                EXPECT_EQ(b["j"], first["j"]) << label;
                EXPECT_EQ(b["distance"], first["distance"]) << label;
            }
        }
    }
}

// The text report, the JSON's plot and the length spectrum with its best lengths marked.
TEST(MotifLengths, ReportsAndDrawsTheLengthSpectrum) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("planted.txt"), plantedWalk());
    // The range gives the lengths 10, 20 and 30, which the header line below must count as 3.
    const testsupport::RunResult text =
        runMotif(dir, {"series", "planted.txt", "-L", "10:30:10", "--threads", "1", "--quiet",
                       "--plot", "spectrum.svg"});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* line : {"LENGTH 10 to 30 step 10 (3 lengths), exclusion zone each LENGTH",
                             "\nLENGTH 20\n", "Best lengths by distance / sqrt(LENGTH):"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    const std::string svg = testsupport::readText(dir.str("spectrum.svg"));
    // Searching backwards from position 0 can match only at the very start, so this asks that the
    // picture begins with its root tag.
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("class=\"spectrum\""), std::string::npos);
    size_t marks = 0;
    for (size_t at = svg.find("class=\"best\""); at != std::string::npos;
         at = svg.find("class=\"best\"", at + 1))
        ++marks;
    // One mark for each of the three lengths, as each has a motif to rank.
    EXPECT_EQ(marks, 3u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST(MotifLengths, RefusesWhatARangeCannotTake) {
    ScratchDir dir;
    // 300 values decide two of the refusals: LENGTH 200 leaves the starts 0 to 100, so no two
    // windows lie 200 apart, and LENGTH 400 does not fit at all.
    testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(300, 3));
    testsupport::writeText(dir.str("db.txt"), "1 2 3 4\n4 3 2 1\n1 3 2 4\n");
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"series", "w.txt", "-L", "1:10"}, "MIN 1 is below 2"},
        {{"series", "w.txt", "-L", "20:10"}, "MAX 10 is below MIN 20"},
        {{"series", "w.txt", "-L", "10:20:0"}, "STEP 0 is below 1"},
        {{"series", "w.txt", "-L", "10:x"}, "expected MIN:MAX or MIN:MAX:STEP"},
        {{"series", "w.txt", "-L", "10:20:3:4"}, "expected MIN:MAX or MIN:MAX:STEP"},
        {{"series", "w.txt", "-L", "10:200"}, "200 leaves no two windows 200 apart"},
        {{"series", "w.txt", "-L", "10:400"}, "400 is above the number of values 300"},
        {{"series", "w.txt", "-L", "10:20", "--profile", "p"}, "--profile applies to one LENGTH"},
        {{"series", "w.txt", "-L", "10:20", "--join", "w.txt"}, "--join applies to one LENGTH"},
        {{"series", "w.txt", "-L", "10:20", "--discords", "2"}, "--discords applies to one LENGTH"},
        {{"series", "w.txt", "-L", "10:20", "--radius", "1"}, "--radius applies to one LENGTH"},
        {{"series", "w.txt", "-L", "10:20", "--plot", "p.png"}, "drawn as .svg"},
        {{"db", "db.txt", "-L", "2:4"}, "applies to the windows of a series"},
    };
    for (const auto& c : cases) {
        const testsupport::RunResult r = runMotif(dir, c.args);
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.status, 1) << shown << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << "\n" << r.err;
        // A refused range leaves standard output empty, so a script reading results sees nothing
        // it could take for one.
        EXPECT_TRUE(r.out.empty()) << shown << r.out;
    }
}

}  // namespace
