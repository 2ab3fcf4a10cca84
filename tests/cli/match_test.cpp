// motif match and motif index: the same matches every way (every window measured, a batch,
// through an index), the distance profile, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "frontend/npy.h"
#include "motif/output_files.h"
#include "motif_run.h"
#include "support.h"

namespace {

using nlohmann::json;
using testsupport::runJson;
using testsupport::runMotif;
using testsupport::ScratchDir;

// The rows lie end to end in v, so its size must be a multiple of columns: the 640 values of the
// five queries make 5 rows of 128.
void writeMatrix(const std::string& path, const std::vector<double>& v, int64_t columns) {
    motif::OutputFiles out;
    motif::frontend::writeNpy(out, path, "queries", "<f8", v.data(), static_cast<int64_t>(v.size()),
                              sizeof(double), columns);
    out.commit();
}

struct Fixture {
    ScratchDir dir;
    // Members are initialized in this order before the constructor's body runs, so the directory
    // and the walk exist when the body plants the copy and writes the files.
    std::vector<double> x = testsupport::randomWalk(20000, 21);
    std::vector<std::vector<double>> queries;
    Fixture() {
        // A scaled copy of the window at 3000 planted at 15000, so that it is the second match.
        for (int k = 0; k < 128; ++k)
            x[15000 + k] = 5 * x[3000 + k] - 2;
        // Written after the copy is planted, so the file and the x that the tests measure against
        // are the same series.
        testsupport::writeSeries(dir.str("x.txt"), x);
        // One value more than a query has, because the noise added below is the 128 differences
        // between neighbouring steps.
        const auto noise = testsupport::randomWalk(129, 3);
        for (int64_t at : {3000, 8000, 12000, 400, 19000}) {
            std::vector<double> q(x.begin() + at, x.begin() + at + 128);
            // The noise keeps a query from equalling its source window, so the best distance is
            // above zero while the source stays the nearest window.
            for (int k = 0; k < 128; ++k)
                q[k] += 0.1 * (noise[k + 1] - noise[k]);
            queries.push_back(q);
        }
        // The same query is also row 0 of the matrix, which lets a batch's first answer be
        // compared with a single run.
        testsupport::writeSeries(dir.str("q.txt"), queries[0]);
        std::vector<double> all;
        for (const auto& q : queries)
            all.insert(all.end(), q.begin(), q.end());
        writeMatrix(dir.str("qs.npy"), all, 128);
    }
};

TEST(Match, EveryWayFindsTheSameMatches) {
    Fixture f;
    const json plain = runJson(
        f.dir, {"match", "x.txt", "--query", "q.txt", "--top", "4", "--distance-profile", "dp"});
    ASSERT_EQ(plain["matches"].size(), 4u) << plain.dump(1);
    EXPECT_EQ(plain["matches"][0]["i"], 3000);
    EXPECT_EQ(plain["matches"][1]["i"], 15000);  // the scaled copy: the same shape
    // Scaling by 5 and subtracting 2 vanish under normalization, so the two windows are equally
    // far from the query up to rounding, which alone could tip their order.
    EXPECT_NEAR(plain["matches"][0]["distance"].get<double>(),
                plain["matches"][1]["distance"].get<double>(), 1e-9);
    // The distance profile holds every window's distance, the matches' among them.
    const auto d = testsupport::readNpy<double>(f.dir.str("dp_distance.npy"));
    // 20000 values hold 20000 - 128 + 1 = 19873 windows of 128.
    ASSERT_EQ(d.size(), f.x.size() - 127);
    for (const json& m : plain["matches"])
        EXPECT_EQ(d[m["i"].get<int64_t>()], m["distance"].get<double>());

    const json batch = runJson(f.dir, {"match", "x.txt", "--query", "qs.npy", "--top", "4"});
    ASSERT_EQ(batch["queries"].size(), 5u);
    // JSON is compared whole here and below: locations and distances must be identical however the
    // matches were found, not merely close.
    EXPECT_EQ(batch["queries"][0]["matches"], plain["matches"]);

    const json index = runJson(f.dir, {"index", "x.txt", "-L", "128", "--out", "idx"});
    EXPECT_EQ(index["windows"], f.x.size() - 127);
    EXPECT_EQ(
        runJson(f.dir, {"match", "--index", "idx", "--query", "q.txt", "--top", "4"})["matches"],
        plain["matches"]);
    // Three threads share the batch, and the answers must still come back in the order of the
    // queries.
    EXPECT_EQ(runJson(f.dir, {"match", "--index", "idx", "--query", "qs.npy", "--top", "4",
                              "--threads", "3"})["queries"],
              batch["queries"]);

    // The window at 3000 as the query: its own zone never matches, so its copy comes first.
    const json at = runJson(f.dir, {"match", "--index", "idx", "--query-at", "3000", "--top", "2"});
    // The window at 3000 would match itself at distance 0; with its own zone left out, the scaled
    // copy at 15000 is the nearest.
    EXPECT_EQ(at["matches"][0]["i"], 15000);
    EXPECT_EQ(at["matches"], runJson(f.dir, {"match", "x.txt", "--query-at", "3000", "-L", "128",
                                             "--top", "2"})["matches"]);

    // Every window within a radius, each at least E from the ones before.
    const json r = runJson(f.dir, {"match", "x.txt", "--query", "q.txt", "--radius", "9",
                                   "--max-matches", "50", "--exclusion", "64"});
    // Counts the windows in the radius from the full profile. The matches cannot outnumber them,
    // and are usually fewer because near neighbours exclude one another.
    int64_t within = 0;
    for (double v : d)
        within += v <= 9;
    // With fewer than two matches the pairwise check of the zone below would compare nothing.
    ASSERT_GT(r["matches"].size(), 2u);
    EXPECT_LE(static_cast<int64_t>(r["matches"].size()), within);
    for (size_t a = 0; a < r["matches"].size(); ++a) {
        EXPECT_LE(r["matches"][a]["distance"].get<double>(), 9);
        for (size_t b = 0; b < a; ++b)
            EXPECT_GE(std::llabs(r["matches"][a]["i"].get<int64_t>() -
                                 r["matches"][b]["i"].get<int64_t>()),
                      64);
    }
}

TEST(Match, RefusesWhatItCannotAnswer) {
    Fixture f;
    testsupport::writeSeries(f.dir.str("flat.txt"), std::vector<double>(128, 3.0));
    // Longer than the 20000 values of x, and used as the query against the 128 values of q.txt.
    testsupport::writeSeries(f.dir.str("long.txt"), testsupport::randomWalk(30000, 1));
    ASSERT_EQ(runMotif(f.dir, {"index", "x.txt", "-L", "128", "--out", "idx", "-q"}).status, 0);
    // An index made for 64 values, to be asked with a query of 128.
    ASSERT_EQ(runMotif(f.dir, {"index", "x.txt", "-L", "64", "--out", "idx64", "-q"}).status, 0);
    // A folder holding a file that is not the program's. The last case names it as the index's
    // place, and the file is read back at the end to show that the refusal left it alone.
    std::filesystem::create_directory(f.dir.str("full"));
    testsupport::writeText(f.dir.str("full/keep.txt"), "mine\n");
    const char* kArgs = "ERROR : Invalid Number of Arguments!!!";
    const char* kValue = "ERROR : Invalid Argument!!!";
    const char* kInput = "ERROR : Invalid Input File!!!";
    const char* kMissing = "ERROR : File not Found!!!";
    const char* kOutput = "ERROR : Can't create Output File!!!";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* error;  // the error's line
        const char* message;
    };
    // The past-the-end case starts at 19990, while the last window of 128 in 20000 values starts
    // at 19872.
    const Case cases[] = {
        {"no query", {"match", "x.txt"}, kArgs, "match needs one query"},
        {"two queries",
         {"match", "x.txt", "--query", "q.txt", "--query-at", "5"},
         kArgs,
         "match needs one query"},
        {"a window without LENGTH",
         {"match", "x.txt", "--query-at", "5"},
         kArgs,
         "--query-at I needs -L LENGTH"},
        {"a query without shape",
         {"match", "x.txt", "--query", "flat.txt"},
         kInput,
         "has no shape"},
        {"a query longer than the series",
         {"match", "q.txt", "--query", "long.txt"},
         kValue,
         "a query is at most as long as the series"},
        {"a window past the end",
         {"match", "x.txt", "--query-at", "19990", "-L", "128"},
         kValue,
         "is past the last window"},
        {"top and radius",
         {"match", "x.txt", "--query", "q.txt", "--top", "3", "--radius", "2"},
         kArgs,
         "give one of them"},
        {"an index and a series",
         {"match", "x.txt", "--index", "idx", "--query", "q.txt"},
         kArgs,
         "give no FILE"},
        {"an index of another LENGTH",
         {"match", "--index", "idx64", "--query", "q.txt"},
         kValue,
         "make an index of that LENGTH"},
        {"no index there",
         {"match", "--index", "nowhere", "--query", "q.txt"},
         kMissing,
         "holds no index.json"},
        {"an index over other files",
         {"index", "x.txt", "-L", "128", "--out", "full"},
         kOutput,
         "which is no index file"},
    };
    for (const Case& c : cases) {
        const testsupport::RunResult r = runMotif(f.dir, c.args);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        // Both the fixed error line and the words on the cause are looked for, so a case cannot
        // pass on another refusal of the same kind.
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
    }
    EXPECT_EQ(testsupport::readText(f.dir.str("full/keep.txt")), "mine\n");
}

TEST(Match, AnIndexIsRefusedOnceItsSeriesOrItsFilesChange) {
    Fixture f;
    ASSERT_EQ(runMotif(f.dir, {"index", "x.txt", "-L", "128", "--out", "idx", "-q"}).status, 0);
    const std::vector<std::string> query{"match", "--index", "idx", "--query", "q.txt"};
    // The untouched index must answer first; otherwise the refusals below could have another
    // reason.
    ASSERT_EQ(runMotif(f.dir, query).status, 0);

    // A byte of the bounds changed: the index is damaged.
    {
        // Opening for reading and writing keeps the file's content, where writing alone would
        // truncate it. The block closes the stream, so the byte is on file before the program
        // runs.
        std::fstream b(f.dir.str("idx/bounds.f32"),
                       std::ios::in | std::ios::out | std::ios::binary);
        b.seekp(4000);
        // The size stays the same, so the change can be noticed only from the file's content.
        b.put('\x7f');
    }
    testsupport::RunResult r = runMotif(f.dir, query);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is damaged: bounds.f32"), std::string::npos) << r.err;

    // Made again, then the series changed.
    ASSERT_EQ(runMotif(f.dir, {"index", "x.txt", "-L", "128", "--out", "idx", "-q"}).status, 0);
    // The index files are whole again here, so the refusal must come from comparing the series
    // with what the index was made from. The number of values is unchanged as well.
    f.x[100] += 1;
    testsupport::writeSeries(f.dir.str("x.txt"), f.x);
    r = runMotif(f.dir, query);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("has changed since the index"), std::string::npos) << r.err;
}

}  // namespace
