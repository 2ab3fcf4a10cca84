// motif series and db with --no-normalize: the raw motifs (top-k, joins, summaries in memory and
// on disk) against a brute force of raw distances, the reports that say so, and the refusals of
// what has no raw distances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "motif_run.h"
#include "support.h"

namespace {

using nlohmann::json;
using testsupport::ScratchDir;
using Objects = std::vector<std::vector<double>>;

// The raw objects of `v`: its windows of `length` values, or its rows; all NaN where a value is
// not finite (no object).
Objects rawObjects(const std::vector<double>& v, int length, bool rows) {
    // The same index rule serves both layouts: out[k] is the window that starts at value k, or row
    // k. For 1400 values and length 20 that gives 1381 windows with a step of 1, or 70 rows with a
    // step of 20.
    Objects out;
    const int64_t n = static_cast<int64_t>(v.size());
    for (int64_t p = 0; rows ? p + length <= n : p + length <= n; p += rows ? length : 1) {
        std::vector<double> w(v.begin() + p, v.begin() + p + length);
        // One value that is not finite spoils its whole object, but the object keeps its place in
        // the result. Dropping it would shift the index of each later object, and the locations
        // compared with the report would no longer match.
        if (!std::all_of(w.begin(), w.end(), [](double x) { return std::isfinite(x); }))
            std::fill(w.begin(), w.end(), std::numeric_limits<double>::quiet_NaN());
        out.push_back(w);
    }
    return out;
}

// Needs n of at least 1101, as the last planted position is 1100. The offset is added before
// anything is planted, so copies and flat stretch sit at the same level as the rest of the walk.
std::vector<double> walkWithCopies(int64_t n, uint64_t seed, double offset) {
    std::vector<double> v = testsupport::randomWalk(n, seed);
    for (double& x : v)
        x += offset;
    for (int k = 0; k < 20; ++k) {
        // A shift of 30 leaves the shape untouched, so z-normalising would make these windows a
        // near-perfect pair. The raw distance over 20 values is sqrt(20 * 900), about 134, so a
        // run that normalises by mistake names a different pair.
        v[600 + k] = v[50 + k] + 30;  // a shifted copy: no raw motif
        // Ten of the 20 values differ by 0.25, a raw distance of sqrt(10 * 0.0625), about 0.79. At
        // an offset of 1e15 neighbouring doubles are 0.125 apart, so the step of 0.25 still
        // survives there.
        v[900 + k] = v[300 + k] + 0.25 * (k % 2);
    }
    // Constant windows have no z-normalised form but do have raw distances. The stretch is 30
    // values long, so two flat windows of 20 always overlap, while two of 12 fit side by side.
    std::fill(v.begin() + 400, v.begin() + 430, offset + 1.5);  // flat: objects
    // Every window of 20 that starts at 1081 to 1100 holds this value, as does row 55 of the
    // database layout.
    v[1100] = std::numeric_limits<double>::quiet_NaN();
    return v;
}

TEST(MotifRaw, MotifsFollowTheRawBruteForce) {
    const int L = 20;
    // Each case pairs an input layout with an offset and the options that choose the number of
    // motifs and where summaries live. The large offsets leave few digits for the differences,
    // which is where a loss of precision would show.
    const struct {
        const char* name;
        bool rows;
        double offset;
        std::vector<std::string> extra;
    } cases[] = {
        {"series, top 3", false, 0, {"--top", "3"}},
        {"series at 1e15, summaries on disk", false, 1e15, {"--top", "2", "--memory", "64K"}},
        {"database", true, 0, {"--top", "2"}},
        {"database, summaries on disk", true, 5e7, {"--memory", "4K"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::vector<double> v = walkWithCopies(1400, 3, c.offset);
        if (c.rows) {
            std::string text;
            // 1400 values make 70 lines of 20. The near copy falls on whole rows here, 300 / 20 =
            // 15 and 900 / 20 = 45, so the database has a close raw pair too.
            for (int64_t r = 0; r < 1400 / L; ++r) {
                for (int k = 0; k < L; ++k) {
                    char buf[32];
                    // Seventeen significant digits bring the same double back when read, so
                    // program and brute force work on equal values. The longest such number has 24
                    // characters, which with the space and the terminator fits in 32.
                    std::snprintf(buf, sizeof buf, "%s%.17g", k ? " " : "", v[r * L + k]);
                    text += buf;
                }
                text += "\n";
            }
            testsupport::writeText(dir.str("x.txt"), text);
        } else {
            testsupport::writeSeries(dir.str("x.txt"), v);
        }
        std::vector<std::string> args{c.rows ? "db" : "series", "x.txt", "--no-normalize"};
        // The length is given for a series only; in a database the rows of 20 values set it.
        if (!c.rows)
            args.insert(args.end(), {"-L", std::to_string(L)});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const json doc = testsupport::runJson(dir, args);
        EXPECT_EQ(doc["parameters"]["normalize"], false);
        // Summaries are expected on disk just where the case passes a memory limit, so the check
        // on the plan proves that the run took the path the case is named for.
        const bool onDisk = std::find(args.begin(), args.end(), "--memory") != args.end();
        EXPECT_EQ(doc["plan"]["summaries"], onDisk ? "disk" : "memory");
        // Without a leading --top the expected count is 1, as in the last case, whose first extra
        // option is --memory.
        const int top = std::stoi(c.extra.size() > 1 && c.extra[0] == "--top" ? c.extra[1] : "1");
        // The separation is L for windows, so that a pair does not overlap, and 1 for rows, where
        // two different rows may pair.
        const std::vector<testsupport::Motif> want =
            testsupport::topMotifs(rawObjects(v, L, c.rows), c.rows ? 1 : L, top);
        // The sizes must agree before the loop indexes both lists by the same k.
        ASSERT_EQ(doc["motifs"].size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            const json& m = doc["motifs"][k];
            // The tolerance is relative above a distance of 1 and absolute below it: 1e-10 at a
            // distance of 100, but 1e-12 at 0.79.
            EXPECT_NEAR(m["distance"].get<double>(), want[k].distance,
                        1e-12 * std::max(1.0, want[k].distance));
            // The order matters as well: i has to be the brute force's first location and j its
            // second.
            EXPECT_EQ(m["i"], want[k].loc1);
            EXPECT_EQ(m["j"], want[k].loc2);
            EXPECT_TRUE(m["correlation"].is_null());
        }
    }
}

TEST(MotifRaw, JoinFollowsTheRawBruteForce) {
    ScratchDir dir;
    const int L = 16;
    const std::vector<double> a = walkWithCopies(1400, 5, 0);
    std::vector<double> b = testsupport::randomWalk(500, 6);
    // Windows a[700] and b[200] differ by 0.1 in each of 16 values, a raw distance of sqrt(16 *
    // 0.01) = 0.4. The source lies clear of the flat stretch, the copies and the NaN in a.
    for (int k = 0; k < L; ++k)
        b[200 + k] = a[700 + k] + 0.1;
    testsupport::writeSeries(dir.str("a.txt"), a);
    testsupport::writeSeries(dir.str("b.txt"), b);
    const json doc = testsupport::runJson(
        dir, {"series", "a.txt", "-L", std::to_string(L), "--join", "b.txt", "--no-normalize"});
    const Objects wa = rawObjects(a, L, false), wb = rawObjects(b, L, false);
    double best = std::numeric_limits<double>::infinity();
    int64_t bi = -1, bj = -1;
    // The windows come from different series, so no separation applies and all 1385 by 485 pairs
    // count. The strict comparison keeps the first pair in order of i, then j, on a tie.
    for (size_t i = 0; i < wa.size(); ++i)
        for (size_t j = 0; j < wb.size(); ++j)
            if (const double d = testsupport::exactDistance(wa[i], wb[j]); d < best)
                best = d, bi = static_cast<int64_t>(i), bj = static_cast<int64_t>(j);
    ASSERT_EQ(doc["motifs"].size(), 1u);
    EXPECT_NEAR(doc["motifs"][0]["distance"].get<double>(), best, 1e-12 * std::max(1.0, best));
    EXPECT_EQ(doc["motifs"][0]["i"], bi);
    EXPECT_EQ(doc["motifs"][0]["j"], bj);
}

// Several channels: the 1-channel motif is the closest raw pair of any one column.
TEST(MotifRaw, ChannelsTakeRawDistances) {
    ScratchDir dir;
    const int L = 12;
    const std::vector<double> a = walkWithCopies(1400, 7, 0), b = walkWithCopies(1400, 8, 100);
    std::string csv = "a,b\n";
    for (size_t k = 0; k < a.size(); ++k) {
        char line[64];
        // Two numbers of up to 24 characters, the comma, the newline and the terminator need 51 of
        // the 64 bytes.
        std::snprintf(line, sizeof line, "%.17g,%.17g\n", a[k], b[k]);
        csv += line;
    }
    testsupport::writeText(dir.str("c.csv"), csv);
    const json doc = testsupport::runJson(
        dir, {"series", "c.csv", "-L", std::to_string(L), "--columns", "all", "--no-normalize"});
    EXPECT_EQ(doc["parameters"]["normalize"], false);
    testsupport::Motif want{std::numeric_limits<double>::infinity(), -1, -1};
    // Windows of 12 at 400 and 412 both lie in the flat stretch, so their raw distance is 0 in
    // either channel. The strict comparison below keeps the first channel's pair when the
    // distances tie.
    for (const auto* v : {&a, &b}) {
        const testsupport::Motif m = testsupport::bruteForce(rawObjects(*v, L, false), L);
        if (m.distance < want.distance)
            want = m;
    }
    ASSERT_FALSE(doc["motifs"].empty());
    // The entry for one channel has to come first, as the brute force above knows nothing of pairs
    // over several channels.
    EXPECT_EQ(doc["motifs"][0]["k"], 1);
    EXPECT_NEAR(doc["motifs"][0]["distance"].get<double>(), want.distance,
                1e-12 * std::max(1.0, want.distance));
    EXPECT_EQ(doc["motifs"][0]["i"], want.loc1);
    EXPECT_EQ(doc["motifs"][0]["j"], want.loc2);
}

// The text report (of one length and of a range) says the distances are raw and has no
// correlation for them; the z-normalised report has neither change.
TEST(MotifRaw, TextReportSaysTheDistancesAreRaw) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("x.txt"), walkWithCopies(1400, 3, 0));
    for (const char* length : {"20", "18:20"})
        for (const bool raw : {true, false}) {
            std::vector<std::string> args{"series",    "x.txt", "-L",     length,
                                          "--threads", "1",     "--quiet"};
            if (raw)
                args.push_back("--no-normalize");
            const testsupport::RunResult r = testsupport::runMotif(dir, args);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string header = r.out.substr(0, r.out.find('\n'));
            // The row of rank 1 is found by its indent. It has to end within these 64 characters,
            // because the correlation check below looks for its newline.
            const std::string row = r.out.substr(r.out.find("\n   1 ") + 1, 64);
            // Comparing with the flag tests both directions: the note must be there for raw
            // distances and absent otherwise.
            EXPECT_EQ(header.find(", raw distances (not z-normalised)") != std::string::npos, raw)
                << header;
            // The correlation is the last column, so the character before the newline is a dash
            // exactly when there is none.
            EXPECT_EQ(row.substr(row.find('\n') - 1, 1) == "-", raw) << row;
        }
}

TEST(MotifRaw, WhatHasNoRawDistancesRefusesIt) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("x.txt"), walkWithCopies(1400, 3, 0));
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"series", "x.txt", "-L", "20", "--search", "classic"}, "fast search only"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // The option goes last, so the same arguments without it stay readable in the table and
        // args.back() names it in a failure message.
        args.push_back("--no-normalize");
        const testsupport::RunResult r = testsupport::runMotif(dir, args);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args.back() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("ERROR : Invalid Number of Arguments!!!"), std::string::npos);
    }
}

// Whether the tags of an XML document nest: each closed in order, one root, attributes quoted.
bool tagsNest(const std::string& svg) {
    // Names of the elements still open, innermost last; a closing tag may only match the last one.
    std::vector<std::string> open;
    int roots = 0;
    for (size_t at = svg.find('<'); at != std::string::npos; at = svg.find('<', at + 1)) {
        size_t end = at + 1;
        // A > inside double quotes belongs to an attribute value and does not end the tag.
        // Reaching the end of the text means that a tag or a quote was never closed.
        for (char quote = 0; end < svg.size() && (quote || svg[end] != '>'); ++end)
            if (svg[end] == '"')
                quote = quote ? 0 : '"';
        if (end >= svg.size())
            return false;
        // A declaration such as the XML header has no closing tag and is not a root.
        if (svg[at + 1] == '?')
            continue;
        const bool closing = svg[at + 1] == '/';
        const size_t from = at + (closing ? 2 : 1);
        // The name runs to the first space, slash or >, so a tag with attributes and its closing
        // tag give the same string.
        const std::string name = svg.substr(from, svg.find_first_of(" />", from) - from);
        if (closing) {
            if (open.empty() || open.back() != name)
                return false;
            open.pop_back();
        } else if (svg[end - 1] != '/') {
            // An element opened while the stack is empty is a root. Self-closing tags never reach
            // this branch, so they neither count nor need a match.
            roots += open.empty();
            open.push_back(name);
        }
    }
    return open.empty() && roots == 1;
}

// Queries by example and pictures take raw distances: match reports them (its brute force is
// in raw_match_test.cpp), and --plot draws the pairs' stored values without a correlation.
TEST(MotifRaw, MatchAndPlotTakeRawDistances) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("x.txt"), walkWithCopies(1400, 3, 0));
    testsupport::RunResult r = testsupport::runMotif(
        dir, {"match", "x.txt", "--query-at", "5", "-L", "20", "--no-normalize", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(", raw distances (not z-normalised)\n"), std::string::npos) << r.out;

    const std::vector<std::string> args{"series", "x.txt",      "-L", "20", "--top",
                                        "2",      "--discords", "1",  "-q"};
    std::vector<std::string> raw = args, plain = args;
    // The two runs differ in the distance option and the picture's name only, so a difference in
    // the labels comes from the kind of distance.
    raw.insert(raw.end(), {"--no-normalize", "--plot", "raw.svg"});
    plain.insert(plain.end(), {"--plot", "z.svg"});
    ASSERT_EQ(testsupport::runMotif(dir, raw).status, 0);
    ASSERT_EQ(testsupport::runMotif(dir, plain).status, 0);
    const std::string svg = testsupport::readText(dir.str("raw.svg"));
    const std::string z = testsupport::readText(dir.str("z.svg"));
    EXPECT_EQ(svg.find("correlation"), std::string::npos);
    EXPECT_EQ(svg.find("r = "), std::string::npos);
    EXPECT_EQ(svg.find("z-normalised"), std::string::npos);
    // The control: the normal picture does carry the word, so its absence from the raw one means
    // something.
    EXPECT_NE(z.find("correlation"), std::string::npos);
    EXPECT_TRUE(tagsNest(svg));
    EXPECT_TRUE(tagsNest(z));
    // The helper has to be able to fail: g is still innermost when the closing svg arrives.
    EXPECT_FALSE(tagsNest("<svg><g></svg>"));
}

}  // namespace
