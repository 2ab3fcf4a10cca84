// motif series over several channels (CSV columns, the rows of a 2-D .npy array): the JSON
// against the brute force of the unit tests, and the refusals.
#include "motif/channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "motif_run.h"
#include "support.h"

namespace channelstest {
// Checks motif series on several channels at once, both its results and its refusals. makeChannels
// builds the data in memory, and writeCsv and writeNpy put the same doubles into files for the
// program to read. JsonFollowsBruteForce hands the chosen channels, in the order of the command
// line, to bruteForce and compares its answer with the JSON entry by entry. MotifChannelsRefusal
// runs command lines that must fail and looks for the reason in the error output.
std::vector<motif::ChannelMotif> bruteForce(const std::vector<std::vector<double>>& x, int L,
                                            int64_t E);
}  // namespace channelstest

namespace {

using nlohmann::json;
using testsupport::ScratchDir;
using Channels = std::vector<std::vector<double>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Walks with a motif planted at 30 and 250 in channels 1 and 2, white noise in channel 3,
// missing values in channel 1 and a flat stretch in channel 0.
Channels makeChannels(int d, int64_t n, int L) {
    // Needs d of at least 2, since channels 0 and 1 are written below whatever d is, and n of at
    // least 340 for the flat stretch.
    Channels x;
    for (int c = 0; c < d; ++c)
        x.push_back(testsupport::randomWalk(n, 40 + c));
    // With L = 24 the values 30 to 53 are copied to 250 to 273, changed by at most 0.02, so the
    // pair is close but not at distance zero. With d = 2 only channel 1 gets the copy.
    for (int c = 1; c < std::min(d, 3); ++c)
        for (int a = 0; a < L; ++a)
            x[c][250 + a] = x[c][30 + a] + 0.02 * std::sin(a);
    if (d > 3)
        for (int64_t a = 0; a < n; ++a)
            x[3][a] = std::sin(a * 1.7) * std::cos(a * a * 0.3);
    // With L = 24 the 28 windows that start at 97 to 124 hold a missing value; the planted windows
    // at 30 and 250 stay clear of them.
    for (int a = 120; a < 125; ++a)
        x[1][a] = kNaN;
    // These 40 equal values hold 17 windows of length 24 with no variation at all, those that
    // start at 300 to 316.
    for (int a = 300; a < 340; ++a)
        x[0][a] = 1.25;
    return x;
}

std::string number(double v) {
    if (std::isnan(v))
        return "NA";
    char buf[40];
    // 17 significant digits bring a double back exactly, so the program and the brute force work
    // on the same values.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The first column of the CSV files: noise that is a channel too with --columns all.
double first(int64_t p) {
    const double v = std::sin(p * 12.9898) * 43758.5453;
    // Taking off the floor leaves a fraction from 0 up to 1 for negative values too: -2.25 gives
    // 0.75.
    return v - std::floor(v);
}

// A CSV of the column t (first) then the channels as columns c0, c1, ... (a header when asked).
void writeCsv(const std::string& path, const Channels& x, bool header) {
    std::ofstream f(path);
    if (header) {
        f << "t";
        for (size_t c = 0; c < x.size(); ++c)
            f << ",c" << c;
        f << "\n";
    }
    for (size_t p = 0; p < x[0].size(); ++p) {
        f << number(first(static_cast<int64_t>(p)));
        for (const auto& c : x)
            f << "," << number(c[p]);
        f << "\n";
    }
}

// A .npy of float64 of shape (channels, values), or one-dimensional of the first channel.
void writeNpy(const std::string& path, const Channels& x, bool flat = false) {
    std::ostringstream shape;
    if (flat)
        shape << "(" << x[0].size() << ",)";
    else
        shape << "(" << x.size() << ", " << x[0].size() << ")";
    std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': ";
    header += shape.str();
    header += ", }";
    // The .npy format wants the 10 bytes before the header, the header and its newline to fill a
    // multiple of 64. For shape (4, 520) the text has 61 characters, so 56 spaces and the newline
    // make it 118, and 10 + 118 = 128.
    while ((10 + header.size() + 1) % 64 != 0)
        header += ' ';
    header += '\n';
    std::ofstream f(path, std::ios::binary);
    // The count is given because the version ends in a zero byte, which would cut the text short
    // if it were written as a C string.
    f.write("\x93NUMPY\x01\x00", 8);
    const char len[2] = {static_cast<char>(header.size() & 0xff),
                         static_cast<char>(header.size() >> 8)};
    f.write(len, 2);
    f << header;
    // Whole channels one after the other are the rows of a C-order array. The bytes go out as the
    // machine holds them, so '<f8' is true on a little-endian host.
    for (size_t c = 0; c < (flat ? 1 : x.size()); ++c)
        f.write(reinterpret_cast<const char*>(x[c].data()),
                static_cast<std::streamsize>(x[c].size() * sizeof(double)));
}

struct Case {
    const char* name;
    int channels;
    std::vector<int> chosen;  // the channels in the order the run takes them (-1: t)
    std::vector<std::string> args;
    int64_t exclusion;
};

// GoogleTest finds this through the namespace of Case and prints the name in place of the raw
// bytes of the parameter.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class MotifChannels : public ::testing::TestWithParam<Case> {};

TEST_P(MotifChannels, JsonFollowsBruteForce) {
    const Case& t = GetParam();
    const int L = 24;
    ScratchDir dir;
    const Channels x = makeChannels(t.channels, 520, L);
    writeCsv(dir.str("h.csv"), x, true);
    writeCsv(dir.str("n.csv"), x, false);
    writeNpy(dir.str("x.npy"), x);
    Channels taken;
    for (int c : t.chosen) {
        // Column t is not in x, so for -1 a vector of the right size is added and then filled from
        // first(), the function that wrote the column.
        taken.push_back(c >= 0 ? x[c] : std::vector<double>(x[0].size()));
        for (size_t p = 0; c < 0 && p < x[0].size(); ++p)
            taken.back()[p] = first(static_cast<int64_t>(p));
    }
    const std::vector<motif::ChannelMotif> want = channelstest::bruteForce(taken, L, t.exclusion);
    std::vector<std::string> args = t.args;
    args.insert(args.end(), {"-L", std::to_string(L), "--threads", "3"});
    const json doc = testsupport::runJson(dir, args);
    // Stops here if the key is absent, because reading a missing key of a const json object is
    // undefined.
    ASSERT_TRUE(doc.contains("motifs")) << doc.dump();
    ASSERT_EQ(doc["motifs"].size(), want.size());
    EXPECT_EQ(doc["parameters"]["exclusion"], t.exclusion);
    EXPECT_EQ(doc["parameters"]["channels"].size(), t.chosen.size());
    for (size_t k = 0; k < want.size(); ++k) {
        const json& m = doc["motifs"][k];
        EXPECT_EQ(m["k"], want[k].k);
        EXPECT_NEAR(m["distance"].get<double>(), want[k].distance, 1e-9);
        EXPECT_EQ(m["i"], want[k].i) << "k " << k + 1;
        EXPECT_EQ(m["j"], want[k].j) << "k " << k + 1;
        // Both sides number the channels by their place in the chosen order, so for c2,c0,c1
        // channel 0 is c2.
        EXPECT_EQ(m["channels"].get<std::vector<int>>(), want[k].channels) << "k " << k + 1;
    }
}

// Columns count from 1 and t is the first, so "2,4" means c0 and c2, chosen as {0, 2}. Where
// --exclusion is not given the expected zone is 24, the window length. The names become parts of
// test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MotifChannels,
    ::testing::Values(
        Case{"CsvNames", 3, {2, 0, 1}, {"series", "h.csv", "--columns", "c2,c0,c1"}, 24},
        Case{"CsvNumbersNoHeader", 4, {0, 2}, {"series", "n.csv", "--columns", "2,4"}, 24},
        Case{"CsvAllShortExclusion",
             2,
             {-1, 0, 1},
             {"series", "h.csv", "--columns", "all", "--exclusion", "7"},
             7},
        Case{"NpyRows", 4, {0, 1, 2, 3}, {"series", "x.npy", "--channels"}, 24}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class MotifChannelsRefusal : public ::testing::TestWithParam<Refusal> {};

// Every input file is made for each case, so a refusal comes from the options or the contents and
// not from a missing file. Standard output must stay empty, so no partial JSON comes before the
// error.
TEST_P(MotifChannelsRefusal, SaysWhy) {
    const Refusal& t = GetParam();
    ScratchDir dir;
    const Channels x = makeChannels(3, 400, 16);
    writeCsv(dir.str("h.csv"), x, true);
    writeNpy(dir.str("x.npy"), x);
    writeNpy(dir.str("flat.npy"), x, true);
    testsupport::writeSeries(dir.str("s.txt"), x[0]);
    // The last row has one field, so column b ends before column a.
    testsupport::writeText(dir.str("short.csv"), "a,b\n1,2\n3,4\n5\n");
    const testsupport::RunResult r = testsupport::runMotif(dir, t.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(t.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MotifChannelsRefusal,
    ::testing::Values(
        Refusal{
            "OneColumn", {"series", "h.csv", "--columns", "c1", "-L", "16"}, "gives one channel"},
        Refusal{"OneRow", {"series", "flat.npy", "--channels", "-L", "16"}, "shape (400,)"},
        Refusal{"ColumnsOfText",
                {"series", "s.txt", "--columns", "1,2", "-L", "16"},
                "--columns applies to CSV input only"},
        Refusal{"ColumnsOfNpy",
                {"series", "x.npy", "--columns", "1,2", "-L", "16"},
                "--columns applies to CSV input only"},
        Refusal{"ChannelsOfCsv",
                {"series", "h.csv", "--channels", "-L", "16"},
                "--channels reads the rows of a 2-D .npy array"},
        Refusal{"DifferentLengths",
                {"series", "short.csv", "--columns", "a,b", "-L", "2"},
                "holds 1 fields, so no column 2"},
        Refusal{"LengthBeyond",
                {"series", "x.npy", "--channels", "-L", "401"},
                "above the number of values 400"},
        Refusal{
            "NamedTwice", {"series", "h.csv", "--columns", "c1,c2,c1", "-L", "16"}, "named twice"},
        Refusal{"Top",
                {"series", "x.npy", "--channels", "-L", "16", "--top", "2"},
                "applies to one channel"},
        Refusal{"Profile",
                {"series", "x.npy", "--channels", "-L", "16", "--profile", "p"},
                "--profile applies to one channel"},
        Refusal{"Join",
                {"series", "x.npy", "--channels", "-L", "16", "--join", "s.txt"},
                "--join applies to one channel"},
        Refusal{"Discords",
                {"series", "x.npy", "--channels", "-L", "16", "--discords", "2"},
                "--discords applies to one channel"},
        Refusal{"Radius",
                {"series", "x.npy", "--channels", "-L", "16", "--radius", "2"},
                "--radius applies to one channel"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
