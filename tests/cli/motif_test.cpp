// The motif program end to end: every input format against brute force, top-k against repeated
// brute force with exclusion, its JSON, its SVG, its scratch directory, interrupts and failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "motif/distance.h"
#include "motif_run.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::Motif;
using testsupport::RunResult;
using testsupport::ScratchDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using testsupport::runJson;
using testsupport::runMotif;

void writeBytes(const std::string& path, const std::string& bytes) {
    testsupport::writeText(path, bytes);
}

// Gives the values converted to T as they lie in memory. The '<' dtypes and raw files made from it
// therefore assume a little-endian machine, and a conversion to an integer type drops the
// fractions.
template <class T>
std::string rawBytes(const std::vector<double>& values) {
    std::string s;
    for (double v : values) {
        const T x = static_cast<T>(v);
        s.append(reinterpret_cast<const char*>(&x), sizeof x);
    }
    return s;
}

// A .npy file (version 1.0) with the given dtype string, shape and data bytes.
void writeNpy(const std::string& path, const std::string& descr, const std::string& shape,
              const std::string& data) {
    // The dictionary is put together as text, so descr and shape are written as given and need not
    // agree with data; the failure tests use this to make headers that describe something else.
    std::string dict =
        "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    // The 10 counts the magic, the version and the length field, and the 1 the final newline;
    // together with the dictionary they must fill blocks of 64 bytes. A dictionary of 59
    // characters, as for '<f8' and '(700,)', gets 58 blanks, and the header is 128 bytes long.
    while ((10 + dict.size() + 1) % 64 != 0)
        dict += ' ';
    dict += '\n';
    std::string h = "\x93NUMPY";
    // The version bytes are appended as single characters, because a zero byte inside a string
    // literal would end the string there.
    h += '\x01';
    h += '\x00';
    // The header length is stored low byte first and includes the padding and the newline: 118
    // becomes 0x76, 0x00.
    h += static_cast<char>(dict.size() & 0xff);
    h += static_cast<char>(dict.size() >> 8);
    writeBytes(path, h + dict + data);
}

// Seventeen significant digits are enough for a double to be read back bit for bit, so a text file
// holds the same series as the binary ones. The longest result is 24 characters, well within the
// buffer.
std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// A float32 file holds rounded values, so its motif has to be checked against a brute force over
// equally rounded input.
std::vector<double> roundedToFloat(std::vector<double> v) {
    for (double& x : v)
        x = static_cast<float>(x);
    return v;
}

// Compares the ranked motifs of a report with the expected ones: locations exactly, distances
// within 1e-7. A fatal check in here leaves this function only, and the calling test goes on.
void expectMotifs(const json& doc, const std::vector<Motif>& want, const std::string& label) {
    ASSERT_TRUE(doc.contains("motifs")) << label;
    const json& got = doc["motifs"];
    // The sizes must agree before the loop indexes both lists by rank.
    ASSERT_EQ(got.size(), want.size()) << label << "\n" << doc.dump(1);
    for (size_t r = 0; r < want.size(); ++r) {
        EXPECT_EQ(got[r]["i"].get<int64_t>(), want[r].loc1) << label << " motif " << r + 1;
        EXPECT_EQ(got[r]["j"].get<int64_t>(), want[r].loc2) << label << " motif " << r + 1;
        EXPECT_NEAR(got[r]["distance"].get<double>(), want[r].distance, 1e-7)
            << label << " motif " << r + 1;
    }
}

// A series of 700 values (a random walk with a noisy copy of one window), in every format.
struct SeriesFiles {
    static constexpr int kLength = 24;
    std::vector<double> values;

    // Plants the copy first and then writes the one series in many forms, so that a difference in
    // the motif found can come only from the reading.
    explicit SeriesFiles(const ScratchDir& dir) : values(testsupport::randomWalk(700, 11)) {
        // The window at 90 reappears at 500, scaled, shifted and with a tiny wave added. Its
        // distance is small but not zero, which makes 90 and 500 the expected motif.
        for (int k = 0; k < kLength; ++k)
            values[500 + k] = values[90 + k] * 1.5 + 3 + 0.01 * std::sin(k);
        testsupport::writeSeries(dir.str("s.txt"), values);
        // Two forms carry a header and a time column, so a column must be chosen; the other two
        // hold bare values.
        std::string csv = "time,value\n", single, mac = "time,value\r", macText;
        for (size_t t = 0; t < values.size(); ++t) {
            csv += std::to_string(t) + "," + number(values[t]) + "\n";
            // This form ends its lines with CR LF, so the reader must not take the CR for part of
            // the number.
            single += number(values[t]) + "\r\n";
            // Old Mac line ends: a lone CR.
            mac += std::to_string(t) + "," + number(values[t]) + "\r";
            macText += number(values[t]) + "\r";
        }
        testsupport::writeText(dir.str("s.csv"), csv);
        // The same values separated by semicolons, tabs and blanks; a missing value (NA) in a
        // column the search does not read.
        std::string semicolon = csv, tab = csv, blank = csv;
        // Swapping the commas is enough to change the delimiter, as the numbers are written with a
        // decimal point and hold no commas themselves.
        std::replace(semicolon.begin(), semicolon.end(), ',', ';');
        std::replace(tab.begin(), tab.end(), ',', '\t');
        std::replace(blank.begin(), blank.end(), ',', ' ');
        testsupport::writeText(dir.str("semicolon.csv"), semicolon);
        testsupport::writeText(dir.str("tab.csv"), tab);
        testsupport::writeText(dir.str("blank.csv"), blank);
        // NA as a missing value at 5: the windows over it are no objects.
        std::string na = "time,value\n";
        // The row numbered 5 has no value but keeps its place, so the later windows keep their
        // locations.
        for (size_t t = 0; t < values.size(); ++t)
            na += std::to_string(t) + "," + (t == 5 ? std::string("NA") : number(values[t])) + "\n";
        testsupport::writeText(dir.str("na.csv"), na);
        testsupport::writeText(dir.str("mac.csv"), mac);
        testsupport::writeText(dir.str("mac.txt"), macText);
        testsupport::writeText(dir.str("one.csv"), single);
        // The three bytes of a UTF-8 byte order mark come before the header. If they were kept,
        // the first column would not be called 'value'.
        testsupport::writeText(dir.str("bom.csv"), "\xEF\xBB\xBFvalue\n" + single);
        const std::string shape = "(700,)";
        writeNpy(dir.str("s.npy"), "<f8", shape, rawBytes<double>(values));
        writeNpy(dir.str("s32.npy"), "<f4", shape, rawBytes<float>(values));
        writeBytes(dir.str("s.f64"), rawBytes<double>(values));
        // The extension tells nothing of the type of the values, so this file is read with
        // --format.
        writeBytes(dir.str("s.bin"), rawBytes<double>(values));
        writeBytes(dir.str("s.f32"), rawBytes<float>(values));
    }
};

TEST(MotifFormats, EverySeriesFormatGivesTheBruteForceMotif) {
    ScratchDir dir;
    const SeriesFiles files(dir);
    const int L = SeriesFiles::kLength;
    // The zone is LENGTH, the program's default, so overlapping windows do not count as a motif.
    const Motif exact = testsupport::bruteForce(testsupport::windows(files.values, L), L);
    const Motif rounded =
        testsupport::bruteForce(testsupport::windows(roundedToFloat(files.values), L), L);
    struct Case {
        std::vector<std::string> args;
        bool float32;
    };
    // The column is chosen by name and by number, and the delimiter is both found and given, so
    // these paths must lead to the same values.
    const Case cases[] = {
        {{"s.txt"}, false},
        {{"s.csv", "--column", "value"}, false},
        {{"s.csv", "--column", "2"}, false},
        {{"semicolon.csv", "--column", "value"}, false},
        {{"tab.csv", "--column", "value"}, false},
        {{"blank.csv", "--column", "value"}, false},
        {{"semicolon.csv", "--column", "value", "--delimiter", ";"}, false},
        {{"one.csv"}, false},
        {{"bom.csv", "--column", "value"}, false},
        {{"mac.csv", "--column", "value"}, false},
        {{"mac.txt"}, false},
        {{"s.npy"}, false},
        {{"s.f64"}, false},
        {{"s.bin", "--format", "f64"}, false},
        {{"s.txt", "--format", "text"}, false},
        {{"s32.npy"}, true},
        {{"s.f32"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"series"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // These 677 windows do not fit in one page of 100, and the seed is fixed so that a failure
        // can be run again.
        args.insert(args.end(), {"-L", std::to_string(L), "--capacity", "100", "--threads", "2",
                                 "--seed", "1"});
        // The cases with options have at least three entries, and the third is the first option's
        // value, which tells cases on the same file apart.
        const std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[2] : "");
        const json doc = runJson(dir, args);
        // One motif is asked for, so the expected list holds just one entry.
        expectMotifs(doc, {c.float32 ? rounded : exact}, label);
        EXPECT_EQ(doc["input"]["values"], 700) << label;
    }
    // Standard input, as text.
    const RunResult r = testsupport::runProgram(
        {"/bin/sh", "-c",
         std::string("exec ") + MOTIF_BIN + " series - -L 24 --capacity 100 --json -q < s.txt"},
        dir.str());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectMotifs(json::parse(r.out), {exact}, "standard input");
    std::vector<double> withNa = files.values;
    // Windows of 24 starting at 0 to 5 cover this value. The brute force must skip them just as
    // the search does.
    withNa[5] = std::nan("");
    expectMotifs(runJson(dir, {"series", "na.csv", "--column", "value", "-L", "24"}),
                 {testsupport::bruteForce(testsupport::windows(withNa, L), L)}, "NA");
    // Standard input with --column is CSV.
    const RunResult csv = testsupport::runProgram(
        {"/bin/sh", "-c",
         std::string("exec ") + MOTIF_BIN +
             " series - --column value -L 24 --capacity 100 --json -q < semicolon.csv"},
        dir.str());
    ASSERT_EQ(csv.status, 0) << csv.out << csv.err;
    expectMotifs(json::parse(csv.out), {exact}, "CSV on standard input");
    // Pins the brute force to the planted pair; without this, a fault shared by both searches
    // could pass unseen.
    EXPECT_EQ(exact.loc1, 90);
    EXPECT_EQ(exact.loc2, 500);
}

// A database of 45 series of 20 values, with a noisy copy of series 4 as series 31.
struct DatabaseFiles {
    static constexpr int kLength = 20;
    static constexpr int kRows = 45;
    std::vector<std::vector<double>> rows;

    // Builds the rows and writes them as text, CSV, .npy, raw values and three text pages. The row
    // order is the same in each form, so the object numbers are too.
    explicit DatabaseFiles(const ScratchDir& dir) {
        for (int s = 0; s < kRows; ++s)
            rows.push_back(testsupport::randomWalk(kLength, 100 + s));
        // Row 31 becomes row 4 doubled, shifted by 1 and slightly disturbed, which makes 4 and 31
        // the closest pair by shape.
        for (int k = 0; k < kLength; ++k)
            rows[31][k] = rows[4][k] * 2 - 1 + 0.02 * std::cos(k);
        std::string text, csv, pages[3], macText, macCsv;
        // Builds the header c1,c2,...,c20: the first name has no comma before it, and the numbers
        // start from 1.
        for (int k = 0; k < kLength; ++k)
            csv += (k ? ",c" : "c") + std::to_string(k + 1);
        // Taken before the newline is added, so the Mac copy of the header ends in a lone CR.
        macCsv = csv + '\r';
        csv += '\n';
        std::vector<double> flat;
        for (int s = 0; s < kRows; ++s) {
            std::string line, cline;
            for (int k = 0; k < kLength; ++k) {
                const std::string v = number(rows[s][k]);
                line += k ? " " + v : v;
                cline += k ? "," + v : v;
                // Keeps the values row after row, the order in which a 2-D .npy array that is not
                // in Fortran order is stored.
                flat.push_back(rows[s][k]);
            }
            text += line + "\n";
            csv += cline + "\n";
            macText += line + "\r";
            macCsv += cline + "\r";
            // The 45 rows make three pages of 15: rows 0 to 14 go to the first, 15 to 29 to the
            // second and 30 to 44 to the third. The planted pair is thus split between the first
            // and the last.
            pages[s / 15] += line + "\n";
        }
        testsupport::writeText(dir.str("db.txt"), text);
        testsupport::writeText(dir.str("db.csv"), csv);
        testsupport::writeText(dir.str("dbmac.txt"), macText);
        testsupport::writeText(dir.str("dbmac.csv"), macCsv);
        // The names count from 1, as '--pages pg 3' expects: pg1.txt, pg2.txt and pg3.txt.
        for (int p = 0; p < 3; ++p)
            testsupport::writeText(dir.str("pg" + std::to_string(p + 1) + ".txt"), pages[p]);
        const std::string shape = "(45, 20)";
        writeNpy(dir.str("db.npy"), "<f8", shape, rawBytes<double>(flat));
        writeNpy(dir.str("db32.npy"), "<f4", shape, rawBytes<float>(flat));
        writeBytes(dir.str("db.f64"), rawBytes<double>(flat));
        writeBytes(dir.str("db.f32"), rawBytes<float>(flat));
    }

    // Gives the rows as the brute force takes them, normalized. Rounding to float comes before the
    // normalization, because that is the order in which a float32 file is read and used.
    std::vector<std::vector<double>> objects(bool float32) const {
        std::vector<std::vector<double>> out;
        for (const auto& r : rows) {
            const std::vector<double> v = float32 ? roundedToFloat(r) : r;
            out.push_back(testsupport::normalized(v.data(), kLength));
        }
        return out;
    }
};

TEST(MotifFormats, EveryDatabaseFormatGivesTheBruteForceMotif) {
    ScratchDir dir;
    const DatabaseFiles files(dir);
    // Rows do not overlap as windows do, so a zone of 1 merely keeps a row from being paired with
    // itself.
    const Motif exact = testsupport::bruteForce(files.objects(false), 1);
    const Motif rounded = testsupport::bruteForce(files.objects(true), 1);
    EXPECT_EQ(exact.loc1, 4);
    EXPECT_EQ(exact.loc2, 31);
    struct Case {
        std::vector<std::string> args;
        bool float32;
    };
    // Raw files and pages are given -L here; the other forms show the length by their lines or
    // their shape.
    const Case cases[] = {
        {{"db.txt"}, false},
        {{"db.csv"}, false},
        {{"dbmac.txt"}, false},
        {{"dbmac.csv"}, false},
        {{"db.npy"}, false},
        {{"db.f64", "-L", "20"}, false},
        {{"--pages", "pg", "3", "-L", "20"}, false},
        {{"db32.npy"}, true},
        {{"db.f32", "-L", "20"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"db"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--capacity", "8", "--seed", "2"});
        const json doc = runJson(dir, args);
        expectMotifs(doc, {c.float32 ? rounded : exact}, c.args[0]);
        // The length must come out as 20 whether it was given or read from the input.
        EXPECT_EQ(doc["parameters"]["length"], 20) << c.args[0];
        EXPECT_EQ(doc["input"]["objects"], 45) << c.args[0];
    }
}

TEST(MotifTop, SeriesMotifsFollowRepeatedBruteForceWithExclusion) {
    ScratchDir dir;
    const std::vector<double> walk = testsupport::randomWalk(600, 21);
    testsupport::writeSeries(dir.str("w.txt"), walk);
    const int L = 16;
    // These 585 windows are shared by the cases; only the zone and the number of motifs change
    // what is expected of them.
    const auto objects = testsupport::windows(walk, L);
    struct Case {
        int k;
        int64_t zone;  // 0: the default, LENGTH
        int capacity;
        int threads;
    };
    // Zones of 3 and 40 lie on either side of LENGTH 16: the first lets windows overlap, the
    // second keeps them far apart. A capacity of 70 makes 9 pages of the 585 windows, and 1000
    // makes one.
    const Case cases[] = {{1, 0, 70, 1}, {2, 0, 70, 1},  {5, 0, 70, 1}, {5, 0, 1000, 1},
                          {5, 3, 70, 1}, {5, 40, 70, 1}, {5, 0, 70, 3}};
    for (const Case& c : cases) {
        std::vector<std::string> args{"series",     "w.txt",
                                      "-L",         "16",
                                      "--top",      std::to_string(c.k),
                                      "--capacity", std::to_string(c.capacity),
                                      "--seed",     "3",
                                      "--threads",  std::to_string(c.threads)};
        // Left out when 0, so the default zone is tested as the program chooses it.
        if (c.zone > 0)
            args.insert(args.end(), {"--exclusion", std::to_string(c.zone)});
        // The classic engine, the fast search in memory, and (a budget of one byte, which the
        // default choice meets with it) the fast search with the summaries on disk.
        const struct {
            std::vector<std::string> args;
            const char* search;
            // Null for the classic engine, which uses no window summaries.
            json summaries;
        } plans[] = {{{"--search", "classic"}, "classic", nullptr},
                     {{"--search", "fast"}, "fast", "memory"},
                     {{"--memory", "1"}, "fast", "disk"}};
        for (const auto& plan : plans) {
            // Works on a copy, so the options of one plan do not pile up on the next.
            auto withSearch = args;
            withSearch.insert(withSearch.end(), plan.args.begin(), plan.args.end());
            const json doc = runJson(dir, withSearch);
            const std::string label = "K=" + std::to_string(c.k) + " E=" + std::to_string(c.zone) +
                                      " capacity " + std::to_string(c.capacity) + " threads " +
                                      std::to_string(c.threads) + " " + plan.args.back();
            // The expected motifs come from repeating the brute force: once a motif is found, its
            // zones are closed to the next. The three plans must give this same list.
            expectMotifs(doc, testsupport::topMotifs(objects, c.zone > 0 ? c.zone : L, c.k), label);
            // Each motif takes a search of its own, so asking for K leaves K entries when K motifs
            // exist.
            EXPECT_EQ(doc["searches"].size(), static_cast<size_t>(c.k)) << label;
            EXPECT_EQ(doc["complete"], true) << label;
            EXPECT_EQ(doc["parameters"]["search"], plan.search) << label;
            EXPECT_EQ(doc["parameters"]["summaries"], plan.summaries) << label;
        }
    }
}

TEST(MotifTop, DatabaseMotifsUseEverySeriesOnce) {
    ScratchDir dir;
    const DatabaseFiles files(dir);
    const auto objects = files.objects(false);
    // The classic engine, the fast search in memory and with its summaries on disk.
    const std::vector<std::string> plans[] = {
        {"--search", "classic"}, {"--search", "fast"}, {"--memory", "1"}};
    for (int k : {1, 2, 5})
        for (const auto& plan : plans) {
            // The capacity is set for the three plans alike, though pages matter to the classic
            // engine alone.
            std::vector<std::string> args{"db",         "db.txt", "--top",  std::to_string(k),
                                          "--capacity", "10",     "--seed", "4"};
            args.insert(args.end(), plan.begin(), plan.end());
            const json doc = runJson(dir, args);
            // With a zone of 1 a row used by one motif is closed to the later ones, so five motifs
            // use ten different rows.
            expectMotifs(doc, testsupport::topMotifs(objects, 1, k),
                         "K=" + std::to_string(k) + " " + plan.back());
            // The last plan does not name its search; a budget of one byte leaves no room for the
            // summaries in memory, so they go to disk.
            EXPECT_EQ(doc["parameters"]["summaries"], plan[0] == "--memory" ? json("disk")
                                                      : plan[1] == "fast"   ? json("memory")
                                                                            : json(nullptr));
        }
}

TEST(MotifTop, FewerMotifsThanAskedAreReportedAsSuch) {
    ScratchDir dir;
    // Seven series make three disjoint pairs; a fourth motif cannot exist.
    std::string text;
    // Random rows of 12 values, each with its own seed, so that none repeats another.
    for (int s = 0; s < 7; ++s) {
        for (double v : testsupport::randomWalk(12, 300 + s))
            text += number(v) + " ";
        text += "\n";
    }
    testsupport::writeText(dir.str("seven.txt"), text);
    const json doc = runJson(dir, {"db", "seven.txt", "--top", "5", "--capacity", "3"});
    // Three motifs use six of the seven rows, and the one left over has no partner.
    EXPECT_EQ(doc["motifs"].size(), 3u);
    EXPECT_EQ(doc["found"], 3);
    EXPECT_EQ(doc["complete"], false);
    // The search stops at the first failure: five motifs were asked for, but a fifth search after
    // an empty fourth could find nothing more.
    EXPECT_EQ(doc["searches"].size(), 4u);  // the fourth found nothing
    EXPECT_EQ(doc["searches"][3]["found"], false);
    const RunResult r = runMotif(dir, {"db", "seven.txt", "--top", "5", "-q", "--threads", "1"});
    // Finding fewer motifs than asked is a result, not an error; the text says how many there are.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Found 3 of 5 motifs"), std::string::npos) << r.out;
}

TEST(MotifReport, JsonHoldsParametersCountsTimesAndVersion) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(900, 5));
    const json doc = runJson(dir, {"series", "w.txt", "-L", "32", "--top", "2", "--memory", "64M",
                                   "--threads", "3", "--seed", "77", "--exclusion", "50"});
    const json& p = doc["parameters"];
    EXPECT_EQ(p["kind"], "series");
    EXPECT_EQ(p["file"], "w.txt");
    EXPECT_EQ(p["format"], "text");
    EXPECT_EQ(p["length"], 32);
    EXPECT_EQ(p["exclusion"], 50);
    EXPECT_EQ(p["top"], 2);
    // The suffix M counts in powers of two: 64M is 67108864 bytes.
    EXPECT_EQ(p["memory"], 64 << 20);
    EXPECT_EQ(p["threads"], 3);
    EXPECT_EQ(p["seed"], 77u);
    // The seed is checked at the top level too, where a reader finds it without looking through
    // the parameters.
    EXPECT_EQ(doc["seed"], 77u);
    // 64 MiB holds every window of this series in one page.
    EXPECT_EQ(p["capacity"], 900 - 32 + 1);
    EXPECT_LE(doc["input"]["working_set"].get<int64_t>(), 64 << 20);
    ASSERT_EQ(doc["motifs"].size(), 2u);
    for (const json& m : doc["motifs"]) {
        EXPECT_LT(m["i"].get<int64_t>(), m["j"].get<int64_t>());
        EXPECT_GE(m["j"].get<int64_t>() - m["i"].get<int64_t>(), 32);
        const double d = m["distance"];
        // The general form 1 - d * d / (2 * LENGTH) with LENGTH 32.
        EXPECT_NEAR(m["correlation"].get<double>(), 1 - d * d / 64, 1e-12);
    }
    // The fast search (the default) reports its own phases and counts: the summaries, the
    // search, its bound tests and exact distances.
    EXPECT_EQ(doc["plan"]["search"], "fast");
    EXPECT_EQ(doc["plan"]["summaries"], "memory");
    EXPECT_EQ(doc["plan"]["budget"], 64 << 20);
    EXPECT_GT(doc["plan"]["estimate"].get<int64_t>(), 0);
    // The totals are added up from the single searches, to be compared with the ones the report
    // gives.
    int64_t tests = 0, dists = 0;
    for (const json& s : doc["searches"]) {
        EXPECT_GT(s["bound_tests"].get<int64_t>(), 0);
        EXPECT_GT(s["distance_computations"].get<int64_t>(), 0);
        for (const char* phase : {"prepare", "searching"})
            EXPECT_GE(s[phase].get<double>(), 0) << phase;
        // Where the search's time went.
        for (const char* phase : {"early threshold", "grid build", "grid scan"})
            EXPECT_GT(s["phases"][phase].get<double>(), 0) << phase;
        tests += s["bound_tests"].get<int64_t>();
        dists += s["distance_computations"].get<int64_t>();
    }
    EXPECT_EQ(doc["bound_tests"], tests);
    EXPECT_EQ(doc["distance_computations"], dists);
    // Only the sign is checked, as the length of a phase depends on the machine.
    for (const char* phase : {"reading", "prepare", "searching", "total"})
        EXPECT_GE(doc["times"][phase].get<double>(), 0) << phase;
    // The classic engine its passes and page loads.
    const json classic = runJson(dir, {"series", "w.txt", "-L", "32", "--top", "2", "--search",
                                       "classic", "--capacity", "300", "--seed", "77"});
    int64_t loads = 0;
    for (const json& s : classic["searches"]) {
        EXPECT_GT(s["page_loads"].get<int64_t>(), 0);
        for (const char* phase : {"first_pass", "merging", "searching"})
            EXPECT_GE(s[phase].get<double>(), 0) << phase;
        loads += s["page_loads"].get<int64_t>();
    }
    EXPECT_EQ(classic["page_loads"], loads);
    EXPECT_EQ(classic["plan"]["search"], "classic");
    EXPECT_EQ(classic["input"]["pages"], 3);
    const RunResult v = runMotif(dir, {"--version"});
    EXPECT_EQ(v.status, 0);
    // The version in the report and the one the program prints must be the same text.
    EXPECT_EQ(v.out, "motif " + doc["version"].get<std::string>() + "\n");
}

TEST(MotifReport, BudgetPicksACapacityWithinIt) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(6000, 6));
    int64_t last = 0;
    // The budgets grow, and each must give a larger page than the one before; the classic engine
    // is named because it is the one that works by pages.
    for (const char* memory : {"8M", "12M", "20M"}) {
        const json doc = runJson(dir, {"series", "w.txt", "-L", "256", "--memory", memory,
                                       "--threads", "2", "--seed", "1", "--search", "classic"});
        const int64_t cap = doc["parameters"]["capacity"];
        EXPECT_GT(cap, last) << memory;
        // Fewer than the 5745 windows there are, so it is the budget that limits the page and not
        // the size of the series.
        EXPECT_LT(cap, 6000 - 256 + 1) << memory;
        EXPECT_LE(doc["input"]["working_set"].get<int64_t>(),
                  doc["parameters"]["memory"].get<int64_t>())
            << memory;
        // Kept for the next, larger budget to beat.
        last = cap;
    }
}

TEST(MotifReport, SummaryNamesEveryMotifLowerLocationFirst) {
    ScratchDir dir;
    const SeriesFiles files(dir);
    const RunResult r = runMotif(
        dir, {"series", "s.txt", "-L", "24", "--top", "2", "--seed", "1", "--threads", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("rank"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("correlation"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   1 "), std::string::npos) << r.out;
    // The blanks are part of the check: they fix the widths of the columns, with the lower
    // location on the left.
    EXPECT_NE(r.out.find("           90          500 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("distances computed"), std::string::npos) << r.out;
    // Notes on the run go to standard error, so that standard output holds the table alone.
    EXPECT_NE(r.err.find("Reference seed: 1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Search: fast, window summaries in memory"), std::string::npos) << r.err;
    const RunResult q = runMotif(dir, {"series", "s.txt", "-L", "24", "--quiet", "--threads", "1"});
    // With --quiet a run that succeeds says nothing at all on standard error.
    EXPECT_EQ(q.err, "");
}

// --neighbors K: both profile files hold a row an object and K columns, nearest first, the first
// column the one-neighbour profile; --neighbors 1 writes the one-dimensional files.
TEST(MotifReport, ProfileOfKNeighboursHoldsARowAnObject) {
    ScratchDir dir;
    const SeriesFiles files(dir);
    // 700 values hold 677 windows of 24.
    const int64_t windows = static_cast<int64_t>(files.values.size()) - SeriesFiles::kLength + 1;
    // Ends with --profile, so the first word handed to the helper below is the profile's name and
    // the rest are further options.
    const std::vector<std::string> run{"series", "s.txt", "-L", "24", "--profile"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = run;
        args.insert(args.end(), more.begin(), more.end());
        return runJson(dir, args);
    };
    with({"one"});
    with({"k1", "--neighbors", "1"});
    const json doc = with({"four", "--neighbors", "4"});
    EXPECT_EQ(doc["profile"]["objects"], windows);
    EXPECT_EQ(doc["profile"]["neighbors"], 4);
    for (const char* file : {"_distance.npy", "_index.npy"}) {
        // Compared byte by byte: asking for one neighbour must change neither the header nor a
        // value.
        EXPECT_EQ(testsupport::readText(dir.str("k1") + file),
                  testsupport::readText(dir.str("one") + file))
            << file;
        const std::string four = testsupport::readText(dir.str("four") + file);
        // The shape is looked for in the header as text, since the reader used below gives back
        // the values alone.
        EXPECT_NE(four.find("'shape': (" + std::to_string(windows) + ", 4)"), std::string::npos)
            << four.substr(0, 128);
        EXPECT_NE(testsupport::readText(dir.str("one") + file)
                      .find("'shape': (" + std::to_string(windows) + ",)"),
                  std::string::npos);
    }
    const auto d1 = testsupport::readNpy<double>(dir.str("one_distance.npy"));
    const auto i1 = testsupport::readNpy<int64_t>(dir.str("one_index.npy"));
    const auto d4 = testsupport::readNpy<double>(dir.str("four_distance.npy"));
    const auto i4 = testsupport::readNpy<int64_t>(dir.str("four_index.npy"));
    // These sizes must hold before the loop indexes the arrays by row and column.
    ASSERT_EQ(d4.size(), static_cast<size_t>(windows) * 4);
    ASSERT_EQ(i4.size(), d4.size());
    for (int64_t p = 0; p < windows; ++p) {
        // Row p begins at p * 4, so its first column is the nearest neighbour, the one that the
        // plain profile holds at p.
        EXPECT_EQ(d4[p * 4], d1[p]) << p;
        EXPECT_EQ(i4[p * 4], i1[p]) << p;
        // Starts from the second column, because each entry is compared with the one before it.
        // Equal distances are allowed.
        for (int r = 1; r < 4; ++r)
            EXPECT_LE(d4[p * 4 + r - 1], d4[p * 4 + r]) << p;
    }
}

// --sides: the profile's files as without it, and beside them each window's K nearest at least E
// before it and at least E after it, of the same shape; the profile's nearest is the nearer of
// the two sides' nearest, ties to the smaller location.
TEST(MotifReport, ProfileSidesMakeUpTheProfile) {
    ScratchDir dir;
    const SeriesFiles files(dir);
    const int64_t windows = static_cast<int64_t>(files.values.size()) - SeriesFiles::kLength + 1;
    // The same zone as the 30 in the arguments below; the two must be changed together.
    const int64_t zone = 30;
    // Ends with --profile, so the name of the profile comes first in what the helper adds.
    const std::vector<std::string> run{"series", "s.txt",       "-L", "24",       "--exclusion",
                                       "30",     "--neighbors", "3",  "--profile"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = run;
        args.insert(args.end(), more.begin(), more.end());
        return runJson(dir, args);
    };
    with({"plain"});
    const json doc = with({"p", "--sides"});
    // Asking for the sides must not disturb the ordinary files, so they are compared byte by byte
    // with a run without the option.
    for (const char* file : {"_distance.npy", "_index.npy"})
        EXPECT_EQ(testsupport::readText(dir.str("p") + file),
                  testsupport::readText(dir.str("plain") + file))
            << file;
    EXPECT_EQ(doc["profile"]["left_distance"], "p_left_distance.npy");
    EXPECT_EQ(doc["profile"]["right_index"], "p_right_index.npy");
    const auto d = testsupport::readNpy<double>(dir.str("p_distance.npy"));
    const auto i = testsupport::readNpy<int64_t>(dir.str("p_index.npy"));
    const auto ld = testsupport::readNpy<double>(dir.str("p_left_distance.npy"));
    const auto li = testsupport::readNpy<int64_t>(dir.str("p_left_index.npy"));
    const auto rd = testsupport::readNpy<double>(dir.str("p_right_distance.npy"));
    const auto ri = testsupport::readNpy<int64_t>(dir.str("p_right_index.npy"));
    EXPECT_NE(testsupport::readText(dir.str("p_left_index.npy"))
                  .find("'shape': (" + std::to_string(windows) + ", 3)"),
              std::string::npos);
    const size_t entries = static_cast<size_t>(windows) * 3;
    ASSERT_EQ(d.size(), entries);
    // Fatal, because the loop below reads the six arrays at the same positions.
    for (const size_t size : {li.size(), ld.size(), ri.size(), rd.size()})
        ASSERT_EQ(size, entries);
    int64_t both = 0;  // windows with a neighbour on each side
    for (int64_t p = 0; p < windows; ++p) {
        const size_t e = p * 3;
        // A negative index means that this side has no neighbour. The left one wins if it is
        // alone, nearer, or as near with the smaller location: distances of 1.5 at 10 and at 200
        // give 10.
        const bool left =
            li[e] >= 0 && (ri[e] < 0 || ld[e] < rd[e] || (ld[e] == rd[e] && li[e] < ri[e]));
        // Exact equality holds because the same distance is written to both files and not computed
        // a second time from the sides.
        EXPECT_EQ(d[e], left ? ld[e] : rd[e]) << p;
        EXPECT_EQ(i[e], left ? li[e] : ri[e]) << p;
        both += li[e] >= 0 && ri[e] >= 0;
        for (int r = 0; r < 3; ++r) {
            // A side may run out of neighbours before its third column, so missing entries are let
            // through. For window 100 the left ones lie at 70 or below and the right ones at 130
            // or above.
            EXPECT_TRUE(li[e + r] < 0 || li[e + r] <= p - zone) << p;
            EXPECT_TRUE(ri[e + r] < 0 || ri[e + r] >= p + zone) << p;
        }
        // Window 0 is the first possible left neighbour, so the starts 0 to 29 have none and those
        // from 30 on must have one.
        EXPECT_EQ(li[e] < 0, p < zone) << p;
        // The mirror case: the last window is 676, so from start 647 on nothing lies 30 places to
        // the right.
        EXPECT_EQ(ri[e] < 0, p + zone >= windows) << p;
    }
    // Makes sure that the choice between two sides was really tested: 617 of the 677 windows have
    // neighbours on both.
    EXPECT_GT(both, windows / 2);
}

// A plan that makes a slow search is warned of on standard error (never with --quiet): pages far
// smaller than the budget holds, more threads than the process may run on.
TEST(MotifReport, ACapacityFarBelowTheBudgetIsWarnedOf) {
    ScratchDir dir;
    // 130 values at LENGTH 8 make 123 windows, the number named in the warning below.
    testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(130, 3));
    const std::string pages = "Warning: --capacity 1 is far below the 123 objects a page";
    // One more thread than the machine has cores (the process may run on at most all of them).
    const std::string many = std::to_string(std::thread::hardware_concurrency() + 1);
    // The text stops before the number of processors, which differs from machine to machine.
    const std::string threads = "Warning: --threads " + many + " is above the ";
    struct Case {
        std::vector<std::string> args;
        // Points to one of the two strings above, and the check further down compares addresses,
        // so a new warning needs a string of its own in that list.
        const std::string* warning;  // the one warning expected, or none
    };
    const Case cases[] = {
        {{"--capacity", "1", "--search", "classic"}, &pages},
        {{"--capacity", "1", "--search", "classic", "--quiet"}, nullptr},
        {{"--capacity", "1", "--search", "fast"}, nullptr},  // the fast search has no pages
        {{"--capacity", "100", "--search", "classic"}, nullptr},
        {{"--search", "classic"}, nullptr},
        {{"--search", "fast", "--threads", many}, &threads},
        {{"--search", "fast", "--threads", many, "--quiet"}, nullptr},
    };
    std::string table;
    for (const Case& c : cases) {
        std::vector<std::string> args{"series", "w.txt", "-L", "8", "--seed", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A thread count is added when the case has none, so that the warning about threads cannot
        // depend on a default.
        if (std::find(args.begin(), args.end(), "--threads") == args.end())
            args.insert(args.end(), {"--threads", "1"});
        const RunResult r = runMotif(dir, args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Looks for both warnings in each run: the expected one must be there and the other must
        // not. Null equals neither address, so such a case expects none.
        for (const std::string* w : {&pages, &threads})
            EXPECT_EQ(r.err.find(*w) != std::string::npos, w == c.warning) << c.args[1] << r.err;
        EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
        // The motif is the same whatever the pages and threads.
        const std::string rank = r.out.substr(r.out.find("\n   1 "));
        // The cut text begins with the newline that was searched for, so the end of the line is
        // looked for from position 1.
        const std::string line = rank.substr(0, rank.find('\n', 1));
        // The first case sets the line which the later ones must repeat.
        if (table.empty())
            table = line;
        EXPECT_EQ(line, table) << c.args[1];
    }
}

// Well-formed XML as far as a picture needs: one root, tags closed in order, quoted attributes,
// no stray '<' or '&'. Returns the reason of the first fault, empty when none.
std::string xmlFault(const std::string& s) {
    std::vector<std::string> open;
    size_t i = 0;
    // Set once an element has been seen, to tell a second root from the first and to find input
    // without one.
    bool root = false;
    // Tells whether the '&' at k begins an entity. Its ';' must follow within 8 characters, so a
    // distant one is not taken: for '&amp;' it lies 4 further on and the name between is 'amp'.
    const auto entityAt = [&](size_t k) {
        const size_t semi = s.find(';', k);
        if (semi == std::string::npos || semi - k > 8)
            return false;
        const std::string e = s.substr(k + 1, semi - k - 1);
        return e == "amp" || e == "lt" || e == "gt" || e == "quot" || e == "apos" ||
               (!e.empty() && e[0] == '#');
    };
    // The cast is needed because std::isalnum is undefined for negative values, which bytes above
    // 0x7f can give as plain char.
    const auto isName = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == '_';
    };
    while (i < s.size()) {
        if (s[i] != '<') {
            if (s[i] == '&' && !entityAt(i))
                return "bare & at " + std::to_string(i);
            // Blanks and line ends may stand outside the root, other text may not.
            if (open.empty() && !std::isspace(static_cast<unsigned char>(s[i])))
                return "text outside the root at " + std::to_string(i);
            ++i;
            continue;
        }
        // Tested before the name of a tag is read, since neither '<?' nor '<!--' is followed by a
        // name.
        if (s.compare(i, 2, "<?") == 0) {
            const size_t e = s.find("?>", i);
            if (e == std::string::npos)
                return "open processing instruction";
            i = e + 2;
            continue;
        }
        if (s.compare(i, 4, "<!--") == 0) {
            const size_t e = s.find("-->", i);
            if (e == std::string::npos)
                return "open comment";
            i = e + 3;
            continue;
        }
        const bool closing = s.compare(i, 2, "</") == 0;
        // Steps over '</' or '<' to the first character of the name.
        size_t k = i + (closing ? 2 : 1);
        const size_t nameStart = k;
        while (k < s.size() && isName(s[k]))
            ++k;
        const std::string name = s.substr(nameStart, k - nameStart);
        if (name.empty())
            return "tag without a name at " + std::to_string(i);
        if (closing) {
            // A closing tag must name the element opened last, which is what refuses '<g></svg>'.
            if (open.empty() || open.back() != name)
                return "</" + name + "> closes nothing open";
            open.pop_back();
            if (k >= s.size() || s[k] != '>')
                return "malformed closing tag " + name;
            i = k + 1;
            continue;
        }
        // With nothing open and a root already seen, another element would stand beside the root.
        if (open.empty() && root)
            return "a second root element " + name;
        // Reads attributes until '>' or '/>'. Each round either ends at one of these, returns a
        // fault or moves k past a closing quote, so input that breaks off cannot keep it going.
        for (;;) {
            while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k])))
                ++k;
            if (k < s.size() && (s[k] == '>' || s.compare(k, 2, "/>") == 0))
                break;
            const size_t a = k;
            while (k < s.size() && isName(s[k]))
                ++k;
            // Needs a name, an '=' and an opening quote straight after it. The length is tested
            // first, so s[k + 1] is not read beyond the text.
            if (k == a || k + 1 >= s.size() || s[k] != '=' || (s[k + 1] != '"' && s[k + 1] != '\''))
                return "malformed attribute in <" + name + ">";
            // The value ends at the same kind of quote that opened it, so the other kind may stand
            // inside.
            const size_t end = s.find(s[k + 1], k + 2);
            if (end == std::string::npos)
                return "unterminated attribute in <" + name + ">";
            for (size_t q = k + 2; q < end; ++q)
                if (s[q] == '<' || (s[q] == '&' && !entityAt(q)))
                    return "bad character in an attribute of <" + name + ">";
            k = end + 1;
        }
        root = true;
        // An element ending in '/>' is complete and is not put on the stack.
        if (s[k] == '>')
            open.push_back(name);
        // Moves past the one character of '>' or the two of '/>'.
        i = k + (s[k] == '>' ? 1 : 2);
    }
    // The text has run out, so what is still on the stack was not closed.
    if (!open.empty())
        return "<" + open.back() + "> is never closed";
    return root ? "" : "no root element";
}

TEST(MotifPlot, SvgIsWellFormedAndMarksBothWindowsOfEveryMotif) {
    ScratchDir dir;
    const SeriesFiles files(dir);
    const DatabaseFiles dbFiles(dir);
    // The name holds characters that XML reserves. If the plot shows it without escaping, the
    // check of the picture fails.
    fs::copy_file(dir.str("s.txt"), dir.str("a&b <s>.txt"));
    struct Case {
        std::vector<std::string> args;
        // Used as a format string with the two locations in either order. The series pattern takes
        // one of them, the database pattern both.
        std::string marker;  // printf pattern of one object's mark
    };
    const Case cases[] = {
        {{"series", "a&b <s>.txt", "-L", "24", "--top", "3"}, "data-location=\"%lld\""},
        {{"db", "db.npy", "--top", "2"}, "data-i=\"%lld\" data-j=\"%lld\""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--plot", "out & <plot>.svg"});
        const json doc = runJson(dir, args);
        const std::string svg = testsupport::readText(dir.str("out & <plot>.svg"));
        EXPECT_EQ(xmlFault(svg), "") << c.args[1];
        EXPECT_EQ(svg.find("NaN"), std::string::npos) << c.args[1];
        for (const json& m : doc["motifs"]) {
            const long long i = m["i"], j = m["j"];
            char a[80], b[80];
            // The call passes two numbers even where the pattern takes one; printf ignores
            // arguments beyond its pattern.
            std::snprintf(a, sizeof a, c.marker.c_str(), i, j);
            std::snprintf(b, sizeof b, c.marker.c_str(), j, i);
            EXPECT_NE(svg.find(a), std::string::npos) << c.args[1] << " " << a;
            // In a series the second window has a mark of its own. In a database one mark names
            // both rows, so the first search has covered them.
            if (c.args[0] == "series") {
                EXPECT_NE(svg.find(b), std::string::npos) << c.args[1] << " " << b;
            }
        }
        // The picture is spread over several lines and not written as one long one.
        EXPECT_GE(std::count(svg.begin(), svg.end(), '\n'), 5) << c.args[1];
        // Axes with ticks, and a legend naming the two objects of each motif.
        const auto count = [&](const std::string& what) {
            // Counts the places where the text occurs, moving on by one character after each find.
            size_t n = 0;
            for (size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1))
                ++n;
            return n;
        };
        // At least three ticks for each motif on the x axis, as each motif has a panel with its
        // own axes.
        EXPECT_GE(count("class=\"tick\" data-axis=\"x\""), 3 * doc["motifs"].size());
        EXPECT_GE(count("class=\"tick\" data-axis=\"y\""), 3 * doc["motifs"].size());
        EXPECT_EQ(count("class=\"legend\""), doc["motifs"].size());
        EXPECT_EQ(count("class=\"overview\""), c.args[0] == "db" ? 1u : 0u);  // databases
        const std::string object = c.args[0] == "series" ? "window " : "series ";
        // The number stands between '>' and the closing tag, so window 9 cannot be mistaken for
        // window 90.
        EXPECT_NE(svg.find(">" + object + std::to_string(doc["motifs"][0]["i"].get<int64_t>()) +
                           "</text>"),
                  std::string::npos);
    }
    // The bands of windows stay 3 pixels wide on a long series.
    testsupport::writeSeries(dir.str("long.txt"), testsupport::randomWalk(200000, 3));
    runJson(dir, {"series", "long.txt", "-L", "16", "--plot", "long.svg"});
    const std::string svg = testsupport::readText(dir.str("long.svg"));
    for (size_t at = svg.find("class=\"window\""); at != std::string::npos;
         at = svg.find("class=\"window\"", at + 1)) {
        // Steps over the seven characters of width=" to the number itself; std::stod stops at the
        // closing quote.
        const size_t w = svg.find("width=\"", at) + 7;
        EXPECT_GE(std::stod(svg.substr(w)), 3.0) << svg.substr(at, 200);
    }
    // The checker itself tells a fault.
    EXPECT_NE(xmlFault("<svg><g></svg>"), "");
    EXPECT_NE(xmlFault("<svg a=\"1 & 2\"/>"), "");
}

TEST(MotifScratch, TheRunRemovesOnlyWhatItWrote) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(400, 8));
    // Default: a fresh directory under $TMPDIR, gone after the run unless kept.
    fs::create_directory(dir.str("tmp"));
    // Runs with TMPDIR pointing into the test's own directory, so what is left behind can be
    // counted. The classic engine is asked for because it writes page files.
    const auto runInTmp = [&](bool keep) {
        std::vector<std::string> argv{"/usr/bin/env",
                                      "TMPDIR=" + dir.str("tmp"),
                                      MOTIF_BIN,
                                      "series",
                                      "w.txt",
                                      "-L",
                                      "16",
                                      "--capacity",
                                      "50",
                                      "--threads",
                                      "1",
                                      "--search",
                                      "classic",
                                      "-q"};
        if (keep)
            argv.push_back("--keep");
        return testsupport::runProgram(argv, dir.str()).status;
    };
    ASSERT_EQ(runInTmp(true), 0);
    // Collects what the first run left: one directory, with its pages still inside because of
    // --keep.
    std::vector<fs::path> made(fs::directory_iterator(dir.str("tmp")), fs::directory_iterator());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].filename().string().rfind("motif-", 0), 0u) << made[0];
    EXPECT_TRUE(fs::exists(made[0] / "p_1"));
    ASSERT_EQ(runInTmp(false), 0);
    // Still one entry, the one kept before; the second run took its own away.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.str("tmp")), fs::directory_iterator()), 1);
    // A given directory that exists keeps the files that are not the run's.
    fs::create_directory(dir.str("mine"));
    testsupport::writeText(dir.str("mine/notes.txt"), "keep me");
    ASSERT_EQ(runMotif(dir, {"series", "w.txt", "-L", "16", "--capacity", "50", "--temp", "mine",
                             "--threads", "1", "-q"})
                  .status,
              0);
    EXPECT_EQ(testsupport::readText(dir.str("mine/notes.txt")), "keep me");
    // Only the notes remain, so the run's files are gone although the directory stays.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.str("mine")), fs::directory_iterator()), 1);
    // --keep leaves the pages.
    ASSERT_EQ(runMotif(dir, {"series", "w.txt", "-L", "16", "--capacity", "50", "--temp", "kept",
                             "--keep", "--threads", "1", "--search", "classic", "-q"})
                  .status,
              0);
    EXPECT_TRUE(fs::exists(dir.str("kept/p_1")));
    // The copy of the input is kept along with the pages.
    EXPECT_TRUE(fs::exists(dir.str("kept/motif-input.f64")));
    // An input inside the scratch directory is refused before anything is written.
    fs::copy_file(dir.str("w.txt"), dir.str("mine/w.txt"));
    const RunResult in = runMotif(dir, {"series", "mine/w.txt", "-L", "16", "--temp", "mine"});
    EXPECT_EQ(in.status, 1);
    EXPECT_NE(in.err.find("lies inside the scratch directory"), std::string::npos) << in.err;
    // Had the run gone ahead, its clean-up would work in the directory that holds its own input;
    // the file must still be there.
    EXPECT_TRUE(fs::exists(dir.str("mine/w.txt")));
}

TEST(MotifScratch, InterruptRemovesTheScratchFilesAndExits130) {
    // Run once with a directory that the program makes and once with one that is already there, as
    // the two must end differently.
    for (bool existing : {false, true}) {
        ScratchDir dir;
        const std::string scratch = dir.str("scratch");
        if (existing) {
            fs::create_directory(scratch);
            testsupport::writeText(dir.str("scratch/notes.txt"), "keep me");
        }
        // The input is a pipe that stays open, so the run is still reading when interrupted.
        const std::string fifo = dir.str("feed.txt");
        // A named pipe lets the test decide how long the program goes on reading.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int out = open("/dev/null", O_WRONLY);
        const pid_t pid = testsupport::startProgram(
            {MOTIF_BIN, "series", fifo, "-L", "8", "--temp", scratch, "-q"}, dir.str(), out, out);
        // Opening for both directions also keeps a writer on the pipe, so the program sees no end
        // of input while this descriptor is open.
        const int feed = open(fifo.c_str(), O_RDWR);  // never blocks, even before the reader
        ASSERT_GE(feed, 0);
        const std::string values = "1 2 3 5 4 3 2 8\n";
        ASSERT_EQ(write(feed, values.data(), values.size()), static_cast<ssize_t>(values.size()));
        // Wait (without a deadline of its own: ctest's timeout bounds it) until the run's files
        // exist, then interrupt it.
        bool ended = false;
        // Both files must be there, since an interrupt sent earlier would leave nothing to remove
        // and prove nothing.
        while (!ended && (!fs::exists(scratch + "/motif-input.f64") ||
                          !fs::exists(scratch + "/motif.lock"))) {
            int status;
            // WNOHANG returns 0 while the child is running, so the loop also ends if the program
            // stops by itself instead of waiting for files that will not come.
            ended = waitpid(pid, &status, WNOHANG) == pid;
            usleep(1000);
        }
        // If the child has ended it was already collected above, so the test must stop here: its
        // pid may no longer be signalled or waited for.
        ASSERT_FALSE(ended) << "the run ended before it was interrupted";
        kill(pid, SIGINT);
        // 128 plus the number of the signal, which is 2 for SIGINT.
        EXPECT_EQ(testsupport::waitProgram(pid), 130);
        // Closed after the program has ended; closing it earlier could end the input and let the
        // run finish by itself.
        close(feed);
        close(out);
        if (existing) {
            // A directory that was there before stays with its own files and loses just those of
            // the run.
            EXPECT_EQ(testsupport::readText(dir.str("scratch/notes.txt")), "keep me");
            EXPECT_FALSE(fs::exists(scratch + "/motif-input.f64"));
            EXPECT_FALSE(fs::exists(scratch + "/motif.lock"));
        } else {
            // A directory made by the run goes as a whole.
            EXPECT_FALSE(fs::exists(scratch));
        }
    }
}

TEST(MotifUsage, HelpForTheProgramAndEachSubcommand) {
    ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> mentions;
    };
    // The words are a sample of the options that each help text must name, not a full list.
    const Case cases[] = {
        {{"--help"}, {"series", "db", "--version"}},
        {{"series", "--help"},
         {"-L", "--top", "--exclusion", "--format", "--json", "--plot", "--neighbors", "--sides",
          "--decimal"}},
        {{"db", "--help"}, {"--pages", "--top", "--memory", "--capacity", "--temp", "--keep"}},
    };
    for (const Case& c : cases) {
        const RunResult r = runMotif(dir, c.args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        for (const std::string& word : c.mentions)
            EXPECT_NE(r.out.find(word), std::string::npos) << c.args[0] << ": " << word;
    }
}

// One refusal: the arguments, the fixed error line and words from the cause. The name becomes part
// of the test's name, so it must be unique and made of letters, digits or underscores.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // the suite's numbered message
    const char* cause;    // words of the line naming the cause
};

// GoogleTest prints a parameter through this operator, so a failure shows the case's name and not
// its raw bytes.
std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
    return os << c.name;
}

class MotifFailure : public ::testing::TestWithParam<FailureCase> {};

// Each case builds the whole set of inputs in a fresh directory and runs the program twice, once
// for text and once with --json, expecting the same cause from both.
TEST_P(MotifFailure, SaysWhyWithTheNumberedMessage) {
    ScratchDir dir;
    const SeriesFiles files(dir);
    const std::vector<double> some = testsupport::randomWalk(100, 2);
    writeNpy(dir.str("int.npy"), "<i4", "(100,)", rawBytes<int32_t>(some));
    // The data are in the machine's own byte order whatever the header says; the refusal rests on
    // the dtype alone.
    writeNpy(dir.str("big.npy"), ">f8", "(100,)", rawBytes<double>(some));
    writeNpy(dir.str("fortran.npy"), "<f8", "(10, 10)", rawBytes<double>(some));
    {
        std::string h = testsupport::readText(dir.str("fortran.npy"));
        // The blank after 'True' keeps the five characters of 'False', so the header length stored
        // in the file stays right.
        h.replace(h.find("False"), 5, "True ");
        writeBytes(dir.str("fortran.npy"), h);
    }
    // The header describes 200 values where 100 follow.
    writeNpy(dir.str("short.npy"), "<f8", "(200,)", rawBytes<double>(some));
    // Six bytes of text before 800 bytes of data make 806, which is no whole number of 8-byte
    // values.
    writeBytes(dir.str("header.f64"), "value\n" + rawBytes<double>(some));
    // This header is 16 bytes long, so the file is exactly 102 values in size. The size cannot
    // give it away, and the text has to be recognized.
    writeBytes(dir.str("header8.f64"), "time,value,unit\n" + rawBytes<double>(some));
    // Two stray bytes after 400 make a size that 4 does not divide.
    writeBytes(dir.str("odd.f32"), rawBytes<float>(some) + "xy");
    testsupport::writeText(dir.str("ragged.txt"), "1 2 3 4\n5 6 7 8\n\n9 10 11\n");
    testsupport::writeText(dir.str("bad.csv"), "time,value\n0,1.5\n1,abc\n");
    // Windows of equal values have no shape, so this series has no two windows to compare.
    std::string flat;
    for (int k = 0; k < 200; ++k)
        flat += "7\n";
    testsupport::writeText(dir.str("flat.txt"), flat);
    testsupport::writeText(dir.str("r3.txt"), "1 2 3\n4 5 7\n");
    testsupport::writeText(dir.str("r4.txt"), "1 2 3 5\n4 5 7 1\n");
    testsupport::writeText(dir.str("r1.txt"), "1\n2\n3\n");
    // Shapes whose bytes wrap past 2^64 onto the size of the data that is there.
    writeNpy(dir.str("wrap8.npy"), "<f8", "(2305843009213694052,)", rawBytes<double>(some));
    // The count is 2^62 + 100, so 4 bytes each make 2^64 + 400, which wraps to the 400 bytes that
    // are there. A size check in 64-bit arithmetic would find nothing amiss.
    writeNpy(dir.str("wrap4.npy"), "<f4", "(4611686018427388004,)", rawBytes<float>(some));
    // Here the product of two dimensions wraps: 2^57 + 6 rows of 16 values of 8 bytes make 2^64 +
    // 768, and the 96 values given are 768 bytes.
    writeNpy(dir.str("wrap2d.npy"), "<f8", "(144115188075855878, 16)",
             rawBytes<double>(std::vector<double>(some.begin(), some.begin() + 96)));
    // A header that would retitle the terminal, and a field of a megabyte.
    testsupport::writeText(dir.str("esc.csv"), "\x1b]0;pwned\x07,value\n1,2\n3,4\n");
    // The field begins with an escape sequence and goes on for a megabyte, so the message must
    // both make control bytes visible and cut the text short.
    testsupport::writeText(dir.str("huge.csv"),
                           "time,value\n0,1\n1,\x1b[2J" + std::string(1 << 20, '9') + "x\n");
    // A number of 5,000 digits, past the longest token the text reader takes: as a CSV field,
    // as the first line of a CSV file (refused, not taken for a header) and as text.
    const std::string digits(5000, '7');
    testsupport::writeText(dir.str("long.csv"), "time,value\n0,1\n1," + digits + "\n2,3\n");
    // As the first line it could pass for a header, since it is no number the reader takes; it
    // must be refused instead of being skipped.
    testsupport::writeText(dir.str("longfirst.csv"), digits + "\n1\n2\n");
    testsupport::writeText(dir.str("long.txt"), "1\n" + digits + "\n2\n");
    // A pipe that holds a whole .npy file, as `cat s.npy | motif series /dev/stdin` gives.
    ASSERT_EQ(::mkfifo(dir.str("pipe").c_str(), 0600), 0);
    // Opened for both directions, so that neither the open nor the write has to wait for a reader.
    const int pipeFd = ::open(dir.str("pipe").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(pipeFd, 0);
    const std::string npyBytes = testsupport::readText(dir.str("short.npy"));
    // The 928 bytes fit in the pipe's buffer, so the whole file is waiting before the program
    // starts.
    ASSERT_EQ(::write(pipeFd, npyBytes.data(), npyBytes.size()),
              static_cast<ssize_t>(npyBytes.size()));
    const FailureCase& c = GetParam();
    const RunResult r = runMotif(dir, c.args);
    ::close(pipeFd);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    // Checked here for a plain run; the run with --json below puts its error object there.
    EXPECT_EQ(r.out, "");  // standard output carries results only
    // With --json, standard output is one JSON object naming the error; the text stays on
    // standard error.
    std::vector<std::string> withJson = c.args;
    // Added at the end, so it follows whatever options the case has. The case without arguments
    // becomes --json alone.
    withJson.push_back("--json");
    const RunResult j = runMotif(dir, withJson);
    EXPECT_EQ(j.status, 1);
    EXPECT_NE(j.err.find(c.message), std::string::npos) << j.err;
    try {
        const json doc = json::parse(j.out);
        // The whole message must match here, while the cause need only contain the expected words.
        EXPECT_EQ(doc["error"]["message"], c.message) << j.out;
        EXPECT_GE(doc["error"]["code"].get<int>(), 1) << j.out;
        EXPECT_NE(doc["error"]["cause"].get<std::string>().find(c.cause), std::string::npos)
            << j.out;
    } catch (const json::exception& e) {
        ADD_FAILURE() << "no JSON error: " << e.what() << "\n" << j.out;
    }
    // Whatever the input holds, the message is short lines of printable text.
    std::istringstream lines(r.err);
    // std::getline takes off the newlines, so a control character still found in a line came from
    // the message itself.
    for (std::string line; std::getline(lines, line);) {
        // Long enough for a message with its file name and cause, far too short for the megabyte
        // field or the 5000 digits.
        EXPECT_LE(line.size(), 400u) << line.substr(0, 400);
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20;
        })) << line.substr(0, 400);
    }
}

// A plot that cannot be written stops the run before its search: nothing is read or searched.
// Started with standard input closed, the program reads nothing from a descriptor it opened
// itself: the input is empty and it says so, rather than waiting on its own signal pipe.
TEST(MotifUsage, ClosedStandardInputIsAnEmptyInput) {
    ScratchDir dir;
    // '<&-' closes descriptor 0, and a newly opened file gets the lowest free number. The
    // program's first descriptor could thus take the place of standard input.
    const RunResult r = testsupport::runProgram(
        {"/bin/sh", "-c", std::string("exec ") + MOTIF_BIN + " series - -L 16 <&-"}, dir.str());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Input standard input holds no values"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ERROR : Invalid Input File!!!"), std::string::npos) << r.err;
}

TEST(MotifReport, AnUnwritablePlotStopsTheRunBeforeItsSearch) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(3000, 2));
    const RunResult r = runMotif(dir, {"series", "w.txt", "-L", "16", "--plot", "no/p.svg"});
    EXPECT_EQ(r.status, 1);
    // The notes on standard error show how far the run got: neither reading nor searching may be
    // mentioned.
    EXPECT_EQ(r.err.find("Search:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Read w.txt"), std::string::npos) << r.err;
    // The missing folder is not made on the way to the refusal either.
    EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

// These are set from literals before any code runs, so the table below can use them while the
// tests are being registered.
const char* kArgs = "ERROR : Invalid Number of Arguments!!!";
const char* kValue = "ERROR : Invalid Argument!!!";
const char* kInput = "ERROR : Invalid Input File!!!";

INSTANTIATE_TEST_SUITE_P(
    Table, MotifFailure,
    ::testing::Values(
        FailureCase{
            "UnknownFormat", {"series", "s.txt", "-L", "8", "--format", "xls"}, kValue, "xls"},
        FailureCase{"Int32Npy", {"series", "int.npy", "-L", "8"}, kInput, "dtype '<i4'"},
        FailureCase{"BigEndianNpy", {"series", "big.npy", "-L", "8"}, kInput, "big-endian"},
        FailureCase{"FortranNpy", {"db", "fortran.npy"}, kInput, "Fortran order"},
        FailureCase{"ShortNpy",
                    {"series", "short.npy", "-L", "8"},
                    kInput,
                    "but its .npy header describes"},
        FailureCase{"VectorNpyAsDatabase", {"db", "s.npy"}, kInput, "a database is a 2-D array"},
        FailureCase{
            "HeaderInBinary", {"series", "header.f64", "-L", "8"}, kInput, "begins with text"},
        FailureCase{"HeaderInBinaryOfWholeValues",
                    {"series", "header8.f64", "-L", "8"},
                    kInput,
                    "begins with text"},
        FailureCase{"NpyReadAsRaw",
                    {"series", "s.npy", "--format", "f64", "-L", "8"},
                    kInput,
                    "is a .npy file"},
        FailureCase{"PartialValue",
                    {"series", "odd.f32", "-L", "8"},
                    kInput,
                    "not a whole number of 4-byte"},
        FailureCase{"TopZero", {"series", "s.txt", "-L", "8", "--top", "0"}, kValue, "--top"},
        FailureCase{"MissingColumn",
                    {"series", "s.csv", "-L", "8", "--column", "speed"},
                    kValue,
                    "Column 'speed' is not in"},
        FailureCase{"ColumnBeyondTheLast",
                    {"series", "s.csv", "-L", "8", "--column", "3"},
                    kValue,
                    "Column 3 is not in"},
        FailureCase{
            "ColumnNotChosen", {"series", "s.csv", "-L", "8"}, kValue, "choose one with --column"},
        FailureCase{"ColumnOfText",
                    {"series", "s.txt", "-L", "8", "--column", "2"},
                    kArgs,
                    "applies to CSV input only"},
        FailureCase{"NotANumberInCsv",
                    {"series", "bad.csv", "-L", "2", "--column", "value"},
                    kInput,
                    "line 3, column 2: 'abc' is not a number"},
        FailureCase{"DecimalMarkOfBinaryInput",
                    {"series", "s.npy", "-L", "8", "--decimal", ","},
                    kArgs,
                    "--decimal applies to text and CSV input only, and the input is npy"},
        FailureCase{"DecimalMarkNeitherPointNorComma",
                    {"series", "s.txt", "-L", "8", "--decimal", ";"},
                    kValue,
                    "--decimal: ';' is no decimal mark: . or ,"},
        FailureCase{"RaggedDatabase", {"db", "ragged.txt"}, kInput, "line 4 holds 3 values"},
        FailureCase{"RawDatabaseWithoutLength", {"db", "s.f64"}, kArgs, "-L LENGTH is needed"},
        FailureCase{"WrappedNpyFloat64",
                    {"series", "wrap8.npy", "-L", "8"},
                    kInput,
                    "File wrap8.npy holds 928 bytes, but its .npy header describes more than "
                    "18446744073709551615 bytes (shape (2305843009213694052,) of float64)"},
        FailureCase{"WrappedNpyFloat32",
                    {"series", "wrap4.npy", "-L", "8"},
                    kInput,
                    "File wrap4.npy holds 528 bytes, but its .npy header describes more than "
                    "18446744073709551615 bytes (shape (4611686018427388004,) of float32)"},
        FailureCase{"WrappedNpyDatabase",
                    {"db", "wrap2d.npy"},
                    kInput,
                    "File wrap2d.npy holds 896 bytes, but its .npy header describes more than "
                    "18446744073709551615 bytes (shape (144115188075855878, 16) of float64)"},
        FailureCase{"ControlBytesInAColumnName",
                    {"series", "esc.csv", "-L", "2"},
                    kValue,
                    "its columns are: '\\x1b]0;pwned\\x07', 'value'"},
        FailureCase{"FieldOfAMegabyte",
                    {"series", "huge.csv", "-L", "2", "--column", "value"},
                    kInput,
                    "line 3, column 2: '\\x1b[2J999999999"},
        FailureCase{"NumberOf5000DigitsInCsv",
                    {"series", "long.csv", "-L", "2", "--column", "value"},
                    kInput,
                    "...' is not a number (a token longer than 4096 characters)"},
        FailureCase{"NumberOf5000DigitsFirstInCsv",
                    {"series", "longfirst.csv", "-L", "2"},
                    kInput,
                    "CSV file longfirst.csv line 1, column 1: '7777"},
        FailureCase{"NumberOf5000DigitsInText",
                    {"series", "long.txt", "-L", "2"},
                    kInput,
                    "Series file long.txt: value 2 is not a number (a token longer than 4096 "
                    "characters)"},
        FailureCase{"NpyThroughAPipe",
                    {"series", "pipe", "--format", "npy", "-L", "8"},
                    kValue,
                    "Input pipe is a pipe: npy input is read where it lies"},
        FailureCase{"RawThroughAPipe",
                    {"db", "pipe", "--format", "f64", "-L", "8"},
                    kValue,
                    "Input pipe is a pipe: f64 input is read where it lies"},
        FailureCase{"BinaryFromStandardInput",
                    {"series", "-", "--format", "npy", "-L", "8"},
                    kValue,
                    "Standard input is read as text or CSV"},
        FailureCase{"MissingFile",
                    {"series", "nothing.txt", "-L", "8"},
                    "ERROR : File not Found!!!",
                    "nothing.txt"},
        FailureCase{"MissingLength", {"series", "s.txt"}, kArgs, "--length is required"},
        FailureCase{
            "LengthTooLong", {"series", "s.txt", "-L", "351"}, kValue, "leaves no two windows"},
        FailureCase{"BadMemory",
                    {"series", "s.txt", "-L", "8", "--memory", "lots"},
                    kValue,
                    "Invalid memory size"},
        FailureCase{
            "NegativeSeed", {"series", "s.txt", "-L", "8", "--seed", "-1"}, kValue, "is no seed"},
        FailureCase{"NoSubcommand", {}, kArgs, "A subcommand is required"},
        FailureCase{"NoMotif",
                    {"series", "flat.txt", "-L", "8"},
                    "ERROR : No Motif Found!!!",
                    "No two windows"},
        FailureCase{"LengthOne",
                    {"series", "s.txt", "-L", "1"},
                    kValue,
                    "LENGTH must be at least 2: an object of 1 value has no shape"},
        FailureCase{"LengthZeroOfPages",
                    {"db", "--pages", "page", "3", "-L", "0"},
                    kValue,
                    "--length: LENGTH must be at least 2: an object of 0 values has no shape"},
        FailureCase{"DatabaseOfSingleValues",
                    {"db", "r1.txt"},
                    kValue,
                    "LENGTH must be at least 2: an object of 1 value has no shape"},
        FailureCase{"UnknownSubcommand",
                    {"frobnicate", "s.txt"},
                    kArgs,
                    "Unknown subcommand 'frobnicate': the subcommands are series, db, match and index"},
        FailureCase{"MistypedOption",
                    {"series", "s.txt", "-L", "8", "--tpo", "3"},
                    kArgs,
                    "(did you mean --top?)"},
        FailureCase{"ColumnOfADatabase",
                    {"db", "s.txt", "--column", "2"},
                    kArgs,
                    "The following arguments were not expected"},
        FailureCase{"BadDelimiter",
                    {"series", "bad.csv", "-L", "2", "--delimiter", ":"},
                    kValue,
                    "Invalid delimiter: ':'"},
        FailureCase{"PlotInAMissingFolder",
                    {"series", "s.txt", "-L", "8", "--plot", "missing/p.svg"},
                    "ERROR : Can't create Output File!!!",
                    "Cannot create plot file missing/p.svg: No such file or directory"},
        FailureCase{"PlotOverAFolder",
                    {"series", "s.txt", "-L", "8", "--plot", "."},
                    "ERROR : Can't create Output File!!!",
                    "Cannot create plot file .: Is a directory"},
        // Options that do not go together, and the profile's files checked before the search.
        FailureCase{"DiscordsOfAJoin",
                    {"series", "s.txt", "-L", "16", "--join", "s.txt", "--discords", "2"},
                    kArgs,
                    "--discords applies to one input, not to a join"},
        FailureCase{"NegativeRadius",
                    {"series", "s.txt", "-L", "16", "--radius", "-1"},
                    kValue,
                    "--radius: '-1' is not a distance: a finite number from 0"},
        FailureCase{"RadiusNotANumber",
                    {"series", "s.txt", "-L", "16", "--radius", "nan"},
                    kValue,
                    "--radius: 'nan' is not a distance"},
        FailureCase{"EmptyProfileName",
                    {"series", "s.txt", "-L", "16", "--profile", ""},
                    kValue,
                    "--profile: an empty name names no file"},
        FailureCase{"NoNeighbours",
                    {"series", "s.txt", "-L", "16", "--profile", "p", "--neighbors", "0"},
                    kValue,
                    "--neighbors: '0' is not a whole number from 1"},
        FailureCase{"NeighboursWithoutProfile",
                    {"series", "s.txt", "-L", "16", "--neighbors", "3"},
                    kArgs,
                    "--neighbors needs --profile"},
        FailureCase{"SidesWithoutProfile",
                    {"series", "s.txt", "-L", "16", "--sides"},
                    kArgs,
                    "--sides needs --profile"},
        FailureCase{"SidesOfAJoin",
                    {"series", "s.txt", "-L", "16", "--join", "s.txt", "--profile", "p", "--sides"},
                    kArgs,
                    "--sides applies to the windows of one series, not to a join"},
        FailureCase{"SidesOfADatabase",
                    {"db", "r3.txt", "--profile", "p", "--sides"},
                    kArgs,
                    "--sides applies to the windows of one series, not to a database"},
        FailureCase{"MaxMatchesWithoutRadius",
                    {"series", "s.txt", "-L", "16", "--max-matches", "3"},
                    kArgs,
                    "--max-matches needs --radius"},
        FailureCase{"JoinOnTheClassicEngine",
                    {"series", "s.txt", "-L", "16", "--join", "s.txt", "--search", "classic"},
                    kArgs,
                    "A join runs on the fast search only"},
        FailureCase{"JoinOfSeriesOfOtherLengths",
                    {"db", "r3.txt", "--join", "r4.txt"},
                    kInput,
                    "a join pairs series of one LENGTH"},
        FailureCase{"ProfileInAMissingFolder",
                    {"series", "s.txt", "-L", "8", "--profile", "missing/p"},
                    "ERROR : Can't create Output File!!!",
                    "Cannot create profile file missing/p_distance.npy"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
