/*
 * Checks the parsing of decimal, hexadecimal, infinite and NaN text into doubles, both for a
 * single token in memory and for numbers read in turn from a file. A table of tokens goes through
 * both paths, so they cannot drift apart. The file tests write a scratch file, call next() until
 * it returns something other than a number, then compare the values, the final status and count().
 * Small buffers force tokens and gaps across refills, where a reader is most likely to lose or
 * split a number.
 */
#include "motif/number_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace motif {

// Readable statuses in failure messages.
void PrintTo(NumberReader::Status s, std::ostream* os) {
    // Indexed by the status cast to int, so the names must stand in the order of the enum's
    // values, and a new status needs a name here. GoogleTest finds PrintTo by argument-dependent
    // lookup, which is why it sits in namespace motif.
    const char* names[] = {"kNumber", "kEnd", "kInvalid", "kTooLong", "kReadError"};
    *os << names[static_cast<int>(s)];
}

}  // namespace motif

namespace {

using Status = motif::NumberReader::Status;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// For a token with valid false the value is never compared. A NaN value accepts a NaN of either
// sign, while -0.0 accepts only negative zero.
struct TokenCase {
    const char* token;
    bool valid;
    double value;
};

// What "%lf" makes of a whole token.
const TokenCase kTokens[] = {
    {"+1", true, 1},          {"-2", true, -2},         {"+-1", false, 0},
    {"--1", false, 0},        {"+", false, 0},          {"-0", true, -0.0},
    {".5", true, 0.5},        {"5.", true, 5},          {"1.25", true, 1.25},
    {"-.5", true, -0.5},      {"00012", true, 12},      {".", false, 0},
    {"1e3", true, 1000},      {"1E-3", true, 0.001},    {"-2.5e+2", true, -250},
    {"1e", false, 0},         {"1e+", false, 0},        {"e5", false, 0},
    {"1e400", true, kInf},    {"-1e400", true, -kInf},  {"1e-400", true, 0},
    {"inf", true, kInf},      {"-inf", true, -kInf},    {"+INF", true, kInf},
    {"infinity", true, kInf}, {"Infinity", true, kInf}, {"infin", false, 0},
    {"nan", true, kNaN},      {"NAN", true, kNaN},      {"-nan", true, kNaN},
    {"0x1p3", true, 8},       {"0X1P-1", true, 0.5},    {"-0x1.8p1", true, -3},
    {"0x10", true, 16},       {"0x", false, 0},         {"0xg", false, 0},
    {"0x-1p3", false, 0},     {"-0x-1p3", false, 0},    {"abc", false, 0},
    {"1.2.3", false, 0},      {"1,5", false, 0},        {"12abc", false, 0},
    {"1-2", false, 0},        {"0xinf", false, 0},      {"-0xInfinity", false, 0},
    {"0Xnan", false, 0},      {"0xnan()", false, 0},    {"0x1p+-1", false, 0},
    {"0x.8", true, 0.5},      {"0x1p", false, 0},
};

// NaN equals nothing, itself included, so it needs its own branch. The sign is compared separately
// because -0.0 == 0.0 would let a lost minus through.
void expectValue(double got, double want, const std::string& what) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what;
    } else {
        EXPECT_EQ(got, want) << what;
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << what;
    }
}

TEST(NumberReaderTokens, ParseNumberAndReaderAgreeWithTable) {
    testsupport::ScratchDir dir;
    for (const TokenCase& c : kTokens) {
        const std::string token = c.token;
        SCOPED_TRACE("token '" + token + "'");
        // A value that no table entry expects, so a parse that returns true without storing its
        // result is noticed.
        double value = 12345;
        EXPECT_EQ(motif::parseNumber(token.data(), token.data() + token.size(), value), c.valid);
        if (c.valid)
            expectValue(value, c.value, "parseNumber");

        // The same token as the second number of a file.
        const std::string path = dir.str("token.txt");
        // The 7 shows that reading reaches the token, and the 9 that a valid token is consumed
        // exactly to its end. After a bad token count() stays at 1, for the 7 alone.
        testsupport::writeText(path, "7\n" + token + "\n9\n");
        motif::NumberReader reader(path);
        ASSERT_TRUE(reader.ok());
        ASSERT_EQ(reader.next(value), Status::kNumber);
        if (c.valid) {
            ASSERT_EQ(reader.next(value), Status::kNumber);
            expectValue(value, c.value, "reader");
            ASSERT_EQ(reader.next(value), Status::kNumber);
            EXPECT_EQ(value, 9);
            EXPECT_EQ(reader.next(value), Status::kEnd);
        } else {
            EXPECT_EQ(reader.next(value), Status::kInvalid);
            EXPECT_EQ(reader.count(), 1);
        }
    }
}

TEST(NumberReaderTokens, EmptyTokenIsNotANumber) {
    const char* s = "";
    double value = 0;
    EXPECT_FALSE(motif::parseNumber(s, s, value));
}

// Collects numbers until next() returns any other status and leaves that status in last, so the
// caller can tell a clean end from a bad token or a read error.
std::vector<double> readAll(motif::NumberReader& reader, Status& last) {
    std::vector<double> values;
    double v = 0;
    while ((last = reader.next(v)) == Status::kNumber)
        values.push_back(v);
    return values;
}

TEST(NumberReaderFile, AnyWhiteSpaceSeparatesNumbers) {
    testsupport::ScratchDir dir;
    const std::string path = dir.str("ws.txt");
    // Each of the six white-space characters occurs here, and the vertical tab and form feed also
    // stand alone between two numbers, as in 4, 5 and 6.
    testsupport::writeText(path, " \t1\n2\r\n3\t\t4\v5\f6 \n\n 7\r\t\v\f 8\n\n\t ");
    motif::NumberReader reader(path);
    Status last;
    EXPECT_EQ(readAll(reader, last), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(last, Status::kEnd);
    EXPECT_EQ(reader.count(), 8);
}

TEST(NumberReaderFile, EndIsCleanAndStaysAtEnd) {
    testsupport::ScratchDir dir;
    const struct {
        const char* name;
        const char* text;
        size_t numbers;
    } cases[] = {
        {"empty", "", 0},
        {"blank", " \n\t\r\n  \f\v\n", 0},
        {"no final newline", "1 2 3", 3},
        {"final newline", "1 2 3\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.str("end.txt");
        testsupport::writeText(path, c.text);
        motif::NumberReader reader(path);
        Status last;
        EXPECT_EQ(readAll(reader, last).size(), c.numbers);
        EXPECT_EQ(last, Status::kEnd);
        double v = 0;
        // Asking again after the end must repeat kEnd and leave the count as it was.
        EXPECT_EQ(reader.next(v), Status::kEnd);
        EXPECT_EQ(reader.count(), static_cast<int64_t>(c.numbers));
    }
}

TEST(NumberReaderFile, StopsAtBadTokenAndStaysThere) {
    testsupport::ScratchDir dir;
    const std::string path = dir.str("bad.txt");
    testsupport::writeText(path, "1.5 -2\n3e1\n4,5 6\n");
    motif::NumberReader reader(path);
    Status last;
    // The token 4,5 is refused whole: its leading 4 must not come out as a fourth number.
    EXPECT_EQ(readAll(reader, last), (std::vector<double>{1.5, -2, 30}));
    EXPECT_EQ(last, Status::kInvalid);
    EXPECT_EQ(reader.count(), 3);  // the bad token is number 4
    double v = 0;
    // A second call must not skip the bad token and go on to the 6.
    EXPECT_EQ(reader.next(v), Status::kInvalid);
    EXPECT_EQ(reader.count(), 3);
}

TEST(NumberReaderFile, MissingFile) {
    testsupport::ScratchDir dir;
    motif::NumberReader reader(dir.str("absent.txt"));
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.errorNumber(), ENOENT);
    double v = 0;
    // The constructor reports the failed open through ok() and errorNumber() instead of throwing,
    // and next() can still be called.
    EXPECT_EQ(reader.next(v), Status::kReadError);
}

TEST(NumberReaderFile, TokensSplitAcrossSmallBuffersReadBackExactly) {
    testsupport::ScratchDir dir;
    std::mt19937_64 gen(42);
    std::normal_distribution<double> normal(0, 1);
    std::vector<double> values;
    std::string text;
    const char* gaps[] = {" ", "\n", "\t", "\r\n", "   ", "\n\n\n", " \t \v\f "};
    for (int i = 0; i < 3000; ++i) {
        // Lengths from one digit to 24 characters, so tokens straddle every buffer position.
        double v = 0;
        switch (i % 4) {
            case 0:
                v = normal(gen) * 1e3;
                break;
            case 1:
                v = static_cast<double>(gen() % 100);
                break;
            case 2:
                v = normal(gen) * 1e-200;
                break;
            default:
                // The cast comes before the subtraction because gen() is unsigned; the exponent
                // then runs from -30 to 29.
                v = std::ldexp(normal(gen), static_cast<int>(gen() % 60) - 30);
        }
        char buf[64];
        // 17 significant digits are enough to read any double back unchanged, and %.17e writes 18,
        // so the comparison below can be exact. Steps of 3 here against 4 above give every kind of
        // value both formats.
        std::snprintf(buf, sizeof buf, i % 3 == 0 ? "%.17g" : "%.17e", v);
        values.push_back(v);
        text += buf;
        text += gaps[gen() % std::size(gaps)];
    }
    const std::string path = dir.str("many.txt");
    testsupport::writeText(path, text);
    // The sizes 65 and 77 move the refill points off the multiples of 64, while 1 << 20 holds the
    // whole text, at most about 96,000 bytes.
    for (size_t bufferBytes : {64, 65, 77, 128, 1 << 20}) {
        SCOPED_TRACE("buffer " + std::to_string(bufferBytes));
        motif::NumberReader reader(path, bufferBytes);
        Status last;
        const std::vector<double> got = readAll(reader, last);
        EXPECT_EQ(last, Status::kEnd);
        ASSERT_EQ(got.size(), values.size());
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_EQ(got[k], values[k]) << "number " << k + 1;
    }
}

TEST(NumberReaderFile, TokensAndGapsLongerThanTheBuffer) {
    testsupport::ScratchDir dir;
    // The 300 zeros make the digits 1.25e-301, and e301 brings them back to 1.25. A token cut off
    // at the buffer's end would lose the exponent and give another value.
    const std::string longNumber = "0." + std::string(300, '0') + "125e301";  // 1.25
    // Only the last of its 201 characters is wrong, so judging the token by its first buffer would
    // accept it as a number.
    const std::string longJunk = std::string(200, '7') + "x";
    const std::string longGap = std::string(500, ' ') + std::string(100, '\n');
    const std::string path = dir.str("long.txt");
    testsupport::writeText(path, "1" + longGap + longNumber + longGap + "2 " + longJunk + " 3");
    motif::NumberReader reader(path, 64);
    Status last;
    EXPECT_EQ(readAll(reader, last), (std::vector<double>{1, 1.25, 2}));
    EXPECT_EQ(last, Status::kInvalid);
    EXPECT_EQ(reader.count(), 3);
}

}  // namespace
