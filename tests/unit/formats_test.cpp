// The motif program's parts: the .npy header parser, memory sizes and page capacities, CSV
// fields, formats by extension, exclusion zones, scratch file names and the page sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frontend/input.h"
#include "frontend/npy.h"
#include "frontend/scratch.h"
#include "motif/budget.h"
#include "motif/error.h"
#include "motif/number_reader.h"
#include "motif/sources.h"
#include "motif/znorm.h"
#include "support.h"

namespace {

using namespace motif::frontend;
using motif::capacityFor;
using motif::DatabasePages;
using motif::Exclusion;
using motif::parseSize;
using motif::SeriesPages;
using motif::workingSetBytes;

// A version 1.0 (or 2.0) header around `dict`, padded as numpy pads it.
std::string npyHeader(const std::string& dict, int version = 1) {
    // Only version 1 stores the dictionary's length in two bytes; the tests also pass 2 and 3,
    // which take four.
    const size_t lengthBytes = version == 1 ? 2 : 4;
    std::string d = dict;
    // The 8 is the six magic bytes plus two version bytes, and the 1 is the newline added after
    // the loop. A 60 byte dictionary in version 1 gives 8 + 2 + 60 + 1 = 71, so 57 blanks bring
    // the header to 128 bytes.
    while ((8 + lengthBytes + d.size() + 1) % 64 != 0)
        d += ' ';
    d += '\n';
    std::string h = "\x93NUMPY";
    h += static_cast<char>(version);
    // The minor version is appended as a char, because a NUL in a string literal would end the
    // literal and add nothing.
    h += '\0';
    // The length goes out low byte first and counts the padding and the newline: 118 bytes in
    // version 1 become 0x76, 0x00.
    for (size_t k = 0; k < lengthBytes; ++k)
        h += static_cast<char>((d.size() >> (8 * k)) & 0xff);
    return h + d;
}

// The message of the MotifError that `f` throws, with its code; empty when it throws none.
template <class F>
std::string failure(F f, int* code = nullptr) {
    // Other exception types pass through and fail the test that called. When nothing is thrown,
    // code keeps its old value, so callers set it to 0 first.
    try {
        f();
    } catch (const motif::MotifError& e) {
        if (code)
            *code = e.code;
        return e.detail;
    }
    return "";
}

TEST(NpyHeader, ReadsDtypeOrderShapeAndDataOffset) {
    struct Case {
        std::string dict;
        int version;
        std::string descr;
        bool fortran;
        std::vector<int64_t> shape;
    };
    // The rows vary what a reader might wrongly take as fixed: the order of the keys, the quote
    // character, blanks around the punctuation, the trailing comma, the L suffix on integers and
    // an empty shape. The checks on count() below pick rows 1 and 4 by index, so a row inserted
    // before them changes what they test.
    const Case cases[] = {
        {"{'descr': '<f8', 'fortran_order': False, 'shape': (200000,), }",
         1,
         "<f8",
         false,
         {200000}},
        {"{'descr': '<f4', 'fortran_order': False, 'shape': (3, 4), }", 1, "<f4", false, {3, 4}},
        {"{'shape': (7,), 'fortran_order': True, 'descr': '<f8'}", 2, "<f8", true, {7}},
        {"{\"descr\":\"<f8\",\"fortran_order\":False,\"shape\":(10L, 2L)}",
         1,
         "<f8",
         false,
         {10, 2}},
        {"{'descr': '<i4', 'fortran_order': False, 'shape': (), }", 3, "<i4", false, {}},
        {"{ 'descr' : '>f8' , 'fortran_order' : False , 'shape' : ( 5 , ) }", 1, ">f8", false, {5}},
    };
    for (const Case& c : cases) {
        const std::string h = npyHeader(c.dict, c.version);
        // The bytes after the header must not disturb the parse, and dataOffset must point at the
        // D of DATA.
        const NpyHeader got = parseNpyHeader(h + "DATA", "x.npy");
        EXPECT_EQ(got.descr, c.descr) << c.dict;
        EXPECT_EQ(got.fortranOrder, c.fortran) << c.dict;
        EXPECT_EQ(got.shape, c.shape) << c.dict;
        EXPECT_EQ(got.dataOffset, h.size()) << c.dict;
        EXPECT_EQ(got.dataOffset % 64, 0u) << c.dict;
        // The fixed-size prefix alone must yield the full header length, so a caller can learn how
        // much to read before it holds the dictionary.
        EXPECT_EQ(npyHeaderLength(h.substr(0, kNpyPrefixBytes), "x.npy"), h.size()) << c.dict;
    }
    EXPECT_EQ(parseNpyHeader(npyHeader(cases[1].dict), "x").count(), 12);
    // An empty shape is a scalar: the product over no dimensions is 1, not 0.
    EXPECT_EQ(parseNpyHeader(npyHeader(cases[4].dict), "x").count(), 1);
}

TEST(NpyHeader, RefusesWhatIsNoHeaderWithTheReason) {
    const std::string good = "{'descr': '<f8', 'fortran_order': False, 'shape': (4,), }";
    struct Case {
        std::string bytes;
        std::string reason;
    };
    std::string badMagic = npyHeader(good);
    badMagic[1] = 'X';
    std::string version9 = npyHeader(good);
    // Byte 6 follows the six magic bytes and holds the major version as a number, so this is the
    // value 9 and not the digit.
    version9[6] = 9;
    // Cutting at 40 bytes leaves the length field intact but most of the promised 118 dictionary
    // bytes absent. Three bytes of magic count as bad magic, not as a short header. The last two
    // rows overflow in different places: 99999999999999999999 is past int64_t by itself, while
    // 4294967296 fits but its square is 2^64.
    const Case cases[] = {
        {badMagic, "magic"},
        {version9, "version 9"},
        {npyHeader(good).substr(0, 40), "cut short"},
        {"\x93NU", "magic"},
        {npyHeader("{'descr': '<f8', 'shape': (4,), }"), "lacks one of"},
        {npyHeader("{'descr': [('a', '<f8')], 'fortran_order': False, 'shape': (4,), }"),
         "structured dtype"},
        {npyHeader("{'descr': '<f8', 'fortran_order': False, 'shape': (4, x), }"),
         "malformed shape"},
        {npyHeader("{'descr': '<f8', 'fortran_order': Maybe, 'shape': (4,), }"), "fortran_order"},
        {npyHeader("{'descr': '<f8, 'fortran_order': False, 'shape': (4,), }"), "malformed"},
        {npyHeader("{'descr': '<f8', 'fortran_order': False, 'shape': (4,), 'x': 1}"),
         "unexpected key 'x'"},
        {npyHeader("{'descr': '<f8', 'fortran_order': False, 'shape': (99999999999999999999,)}"),
         "too large"},
        {npyHeader("{'descr': '<f8', 'fortran_order': False, 'shape': (4294967296, 4294967296)}"),
         "too many values"},
    };
    for (const Case& c : cases) {
        int code = 0;
        // The message must carry both the reason and the file's name, and the code must mark bad
        // input rather than a bad argument.
        const std::string why = failure([&] { parseNpyHeader(c.bytes, "x.npy"); }, &code);
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.reason << ": " << why;
        EXPECT_NE(why.find("x.npy"), std::string::npos) << why;
        EXPECT_EQ(code, motif::kErrInvalidInput) << c.reason;
    }
}

TEST(NpyHeader, DataBytesPastTwoToTheSixtyFourAreRefusedNotWrapped) {
    struct Case {
        std::vector<int64_t> shape;
        int itemSize;
        bool fits;
        uint64_t bytes;
        const char* text;  // the shape as Python writes it
    };
    const int64_t two61 = int64_t{1} << 61, two62 = int64_t{1} << 62;
    // The refused rows are picked so that a wrapped product would look plausible: (2^61 + 2000) *
    // 8 is 2^64 + 16000, which wraps to the 16000 of the first row, and (2^57 + 6) * 16 * 8 wraps
    // to 768. The largest size that fits is (2^61 - 1) * 8 = 2^64 - 8. A zero dimension makes the
    // size 0, however large the other dimensions are.
    const Case cases[] = {
        {{2000}, 8, true, 16000, "(2000,)"},
        {{3, 4}, 4, true, 48, "(3, 4)"},
        {{}, 8, true, 8, "()"},
        {{0, two62, two62}, 8, true, 0, "(0, 4611686018427387904, 4611686018427387904)"},
        {{two61 - 1}, 8, true, std::numeric_limits<uint64_t>::max() - 7, "(2305843009213693951,)"},
        {{two61 + 2000}, 8, false, 0, "(2305843009213695952,)"},
        {{two62 + 2000}, 4, false, 0, "(4611686018427389904,)"},
        {{(int64_t{1} << 57) + 6, 16}, 8, false, 0, "(144115188075855878, 16)"},
        {{int64_t{1} << 32, int64_t{1} << 32}, 8, false, 0, "(4294967296, 4294967296)"},
    };
    for (const Case& c : cases) {
        NpyHeader h;
        h.shape = c.shape;
        uint64_t bytes = 0;
        EXPECT_EQ(npyDataBytes(h, c.itemSize, bytes), c.fits) << c.text;
        // After a refusal only the return value counts; what is left in bytes is not checked.
        if (c.fits) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
        EXPECT_EQ(npyShapeText(h), c.text);
    }
}

TEST(NpyHeader, ItemSizeOnlyForLittleEndianFloatsInCOrder) {
    struct Case {
        std::string descr;
        bool fortran;
        std::vector<int64_t> shape;
        int size;            // 0: refused
        std::string reason;  // of a refusal
    };
    // Fortran order matters only when more than one dimension exceeds 1, so (5,) and (1, 5) pass
    // and (5, 3) does not.
    const Case cases[] = {
        {"<f8", false, {5}, 8, ""},
        {"<f4", false, {5, 3}, 4, ""},
        {"=f8", false, {5}, 8, ""},
        {"<f8", true, {5}, 8, ""},  // a vector is the same in either order
        {"<f8", true, {1, 5}, 8, ""},
        {"<f8", true, {5, 3}, 0, "Fortran order"},
        {">f8", false, {5}, 0, "big-endian"},
        {">f4", false, {5}, 0, "big-endian"},
        {"<i4", false, {5}, 0, "dtype '<i4'"},
        {"|u1", false, {5}, 0, "dtype '|u1'"},
        {"<f2", false, {5}, 0, "dtype '<f2'"},
        {"<c16", false, {5}, 0, "dtype '<c16'"},
    };
    for (const Case& c : cases) {
        NpyHeader h;
        h.descr = c.descr;
        h.fortranOrder = c.fortran;
        h.shape = c.shape;
        // A throw skips the assignment inside the lambda, so size stays 0 and matches the table's
        // mark for a refusal.
        int size = 0;
        const std::string why = failure([&] { size = npyItemSize(h, "x.npy"); });
        EXPECT_EQ(size, c.size) << c.descr;
        if (c.size == 0) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << c.descr << ": " << why;
        }
    }
}

TEST(MemorySize, ParsesBinarySuffixesAndRefusesTheRest) {
    struct Case {
        const char* text;
        uint64_t bytes;  // 0: refused
    };
    // Suffixes are powers of 1024 in either case, with or without B or iB, and fractions are
    // allowed: 1.5G is 1.5 * 2^30 = 3 * 2^29. A plain 0 is itself refused, which leaves 0 free to
    // mark refusals here. The last row is well formed but comes to about 1.1e23 bytes, past the
    // 1.8e19 that 64 bits hold.
    const Case cases[] = {
        {"1024", 1024},
        {"512M", 512ull << 20},
        {"2G", 2ull << 30},
        {"2g", 2ull << 30},
        {"1.5G", 3ull << 29},
        {"64MiB", 64ull << 20},
        {"64MB", 64ull << 20},
        {"8k", 8192},
        {"1T", 1ull << 40},
        {"100B", 100},
        {"", 0},
        {"M", 0},
        {"12Q", 0},
        {"0", 0},
        {"-1G", 0},
        {"1.2.3M", 0},
        {"5 M", 0},
        {"1GG", 0},
        {"99999999999T", 0},
    };
    for (const Case& c : cases) {
        // As got is set only when parseSize returns, a refused text leaves it at 0.
        uint64_t got = 0;
        int code = 0;
        const std::string why = failure([&] { got = parseSize(c.text); }, &code);
        EXPECT_EQ(got, c.bytes) << c.text;
        if (c.bytes == 0) {
            EXPECT_EQ(code, motif::kErrInvalidArgument) << c.text << ": " << why;
        }
    }
}

TEST(MemorySize, CapacityIsTheLargestThatFitsTheBudget) {
    struct Case {
        uint64_t budget;
        int length;
        int64_t objects;
        int threads;
        bool subsequence;
    };
    const Case cases[] = {
        {64ull << 20, 128, 1000000, 1, true}, {64ull << 20, 128, 1000000, 8, true},
        {1ull << 30, 128, 200000, 8, true},   {256ull << 20, 1000, 5000000, 1, false},
        {6ull << 20, 64, 100000, 4, true},    {1ull << 30, 1, 1000000000, 2, false},
    };
    for (const Case& c : cases) {
        const int64_t cap = capacityFor(c.budget, c.length, c.objects, c.threads, c.subsequence);
        // The page count is rounded up, since the last page may be partly filled: 1000000 objects
        // at k = 300000 need 1299999 / 300000 = 4 pages. It divides by k, so k must be above 0.
        const auto used = [&](int64_t k) {
            return workingSetBytes(k, c.length, (c.objects + k - 1) / k, c.threads, c.subsequence);
        };
        // This has to stop the test, because used(cap) would otherwise divide by zero.
        ASSERT_GT(cap, 0) << c.budget;
        EXPECT_LE(cap, c.objects);
        EXPECT_LE(used(cap), c.budget) << c.budget << " " << c.length;
        // One object more must break the budget, which proves the capacity is the largest. When
        // cap equals the number of objects, the objects set the limit and not the budget, so there
        // is nothing to prove.
        if (cap < c.objects) {
            EXPECT_GT(used(cap + 1), c.budget) << c.budget << " " << c.length;
        }
    }
    // The page buffers dominate: three for several threads, two for one.
    const uint64_t one =
        workingSetBytes(100000, 128, 10, 1, false) - workingSetBytes(0, 128, 10, 1, false);
    const uint64_t many =
        workingSetBytes(100000, 128, 10, 4, false) - workingSetBytes(0, 128, 10, 4, false);
    // Subtracting the estimate for capacity 0 leaves just the part that grows with the capacity.
    // For one thread that is 8 * (2 * 138 + 1) = 2216 bytes an object, or 221600000 for 100000
    // objects.
    EXPECT_EQ(one, 100000u * 8 * (2 * (128 + 8 + 2) + 1));
    // Several threads add one more buffer of 128 values and one further 8 byte entry an object:
    // 1032 bytes each, 103200000 in all.
    EXPECT_EQ(many, one + 100000u * 8 * (128 + 1));
    // Zero means that not even one object a page fits, so callers must test for it before they use
    // the capacity.
    EXPECT_EQ(capacityFor(1 << 20, 128, 1000, 1, true), 0);
    // A budget with room to spare is capped at the number of objects.
    EXPECT_EQ(capacityFor(1ull << 40, 128, 1000, 1, true), 1000);
}

TEST(MemorySize, EstimatesSaturateInsteadOfWrapping) {
    const uint64_t most = std::numeric_limits<uint64_t>::max();
    const int64_t huge = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(workingSetBytes(huge, std::numeric_limits<int>::max(), huge, 8, true), most);
    // The values alone would take 2^60 * 128 * 8 = 2^70 bytes, so the estimate must stop at the
    // largest uint64_t. A wrapped figure could pass as a small one and fit the budget.
    EXPECT_EQ(workingSetBytes(int64_t{1} << 60, 128, 1, 1, false), most);
    // Below the wrap the estimate grows with the capacity, never back down to a small figure.
    uint64_t last = 0;
    // Shift 62 is the last that int64_t can hold. The comparison allows equality because the
    // estimate stays at its maximum once reached: at shift 49 one page's values already take 2^49
    // * 4096 * 8 = 2^64 bytes.
    for (int shift = 20; shift < 63; ++shift) {
        const uint64_t b = workingSetBytes(int64_t{1} << shift, 4096, 1, 2, true);
        EXPECT_GE(b, last) << shift;
        last = b;
    }
    // A budget that holds everything gives every object to one page, however many there are.
    EXPECT_EQ(capacityFor(most, 64, int64_t{1} << 50, 1, true), int64_t{1} << 50);
}

// What a message quotes of the input: escaped control and invalid bytes, clipped to about 80.
TEST(InputQuoting, EscapesWhatATerminalWouldActOnAndClips) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const std::string big(1000000, 'x');
    const Case cases[] = {
        {"value", "'value'"},
        {"", "''"},
        {"\x1b]0;pwned\x07", "'\\x1b]0;pwned\\x07'"},
        {"\x1b[31mred", "'\\x1b[31mred'"},
        {"a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
        {std::string("nul\0x", 5), "'nul\\x00x'"},
        {"it's \\", "'it\\'s \\\\'"},
        {"temp\xC3\xA9rature \xE2\x82\xAC", "'temp\xC3\xA9rature \xE2\x82\xAC'"},  // UTF-8 as it is
        {"\xC2\x9B"
         "31m",
         "'\\u009b31m'"},  // a C1 control
        {"abc\xE2\x80\xAE"
         "fed",
         "'abc\\u202efed'"},                    // right-to-left override
        {"\xFF\xC3", "'\\xff\\xc3'"},           // no UTF-8
        {"\xED\xA0\x80", "'\\xed\\xa0\\x80'"},  // a surrogate
        {"\x7f", "'\\x7f'"},
        {big, "'" + std::string(80, 'x') + "...'"},
        {std::string(79, 'x') + "\x1b", "'" + std::string(79, 'x') + "...'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(motif::quoteInput(c.text), c.quoted);
    }
    // The limit counts the quoted text only, not the quotes or the dots.
    EXPECT_EQ(motif::quoteInput(big, 10), "'xxxxxxxxxx...'");
}

TEST(CsvFields, SplitAtTheDelimiterOutsideQuotes) {
    struct Case {
        std::string line;
        std::vector<std::string> fields;
        char delimiter = ',';
    };
    // Comma, semicolon and tab keep empty fields, also after a trailing delimiter, and an empty
    // line is one empty field. With a blank as delimiter, runs of blanks and tabs count as one and
    // those at the ends are dropped. Outer quotes are removed but doubled quotes inside stay
    // doubled, since the fields are views and not rewritten copies.
    const Case cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {" 1.5 , -2 ,3e4\r", {"1.5", "-2", "3e4"}},
        {"\"x,y\",3", {"x,y", "3"}},
        {"\"say \"\"hi\"\"\",2", {"say \"\"hi\"\"", "2"}},
        {"1,,3", {"1", "", "3"}},
        {"", {""}},
        {"7", {"7"}},
        {"1,2,", {"1", "2", ""}},
        {"t;1,5;\"a;b\"", {"t", "1,5", "a;b"}, ';'},
        {"1\t\t2", {"1", "", "2"}, '\t'},
        {"  1   2\t3  ", {"1", "2", "3"}, ' '},
        {"\"a b\" 2", {"a b", "2"}, ' '},
        {"   ", {""}, ' '},
    };
    // The vector is shared by all rows, so splitCsv must replace the fields of the previous line
    // and not add to them.
    std::vector<std::string_view> got;
    for (const Case& c : cases) {
        splitCsv(c.line, got, c.delimiter);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.fields) << c.line;
    }
    // The delimiter of a first line: the most frequent outside quotes, else blanks.
    const std::pair<const char*, char> lines[] = {
        {"t,value", ','},   {"t;value", ';'}, {"t\tvalue", '\t'}, {"1 2 3", ' '},
        {"\"a;b\",c", ','}, {"1,5;2,5", ','}, {"a;b;c,d", ';'},   {"value", ','}};
    // In "1,5;2,5" two commas outvote one semicolon here; csvDelimiter, tested below, decides the
    // same line for the semicolon.
    for (const auto& [line, delimiter] : lines)
        EXPECT_EQ(detectDelimiter(line), delimiter) << line;
    EXPECT_EQ(parseDelimiter("tab"), '\t');
    EXPECT_EQ(parseDelimiter(";"), ';');
    EXPECT_THROW(parseDelimiter("|"), motif::MotifError);
    double v = 0;
    // A missing value is accepted and read as NaN, while a false return means the field is
    // malformed. Callers must keep the two apart.
    for (const char* missing : {"", "NA", "NaN", "nan", "null"}) {
        EXPECT_TRUE(csvValue(missing, v)) << missing;
        EXPECT_TRUE(std::isnan(v)) << missing;
    }
    EXPECT_FALSE(csvValue("NULL?", v));
    EXPECT_TRUE(csvValue("-1.25e2", v));
    EXPECT_EQ(v, -125);
    EXPECT_FALSE(csvValue("12abc", v));
    EXPECT_FALSE(csvValue("value", v));
}

TEST(CsvFields, DecimalCommaGoesWithTheSemicolonOrWhenAsked) {
    // The delimiter of a first line for the decimal mark asked for (0: none).
    struct Delimiter {
        const char* line;
        char decimal;
        char delimiter;
    };
    // With no mark asked for, "1,5;2,5" goes to the semicolon although commas are more frequent,
    // but "1,5;x" and "1,2,3;4" stay with the comma. Asking for the point keeps the comma as
    // delimiter. Asking for the comma rules it out as delimiter, so even "1,5" gives the
    // semicolon.
    const Delimiter delimiters[] = {
        {"1,5;2,5", 0, ';'},   {"1,5;x", 0, ','},       {"1,2,3;4", 0, ','},
        {"1,5;2,5", '.', ','}, {"t;value", 0, ';'},     {"t,value", 0, ','},
        {"1,5", ',', ';'},     {"1,5\t2,5", ',', '\t'}, {"1,5 2,5", ',', ' '},
        {"1,5;2,5", ',', ';'}, {"\"a;b\",c", 0, ','},   {"1,5", 0, ','},
    };
    for (const Delimiter& c : delimiters)
        EXPECT_EQ(csvDelimiter(c.line, c.decimal), c.delimiter)
            << c.line << " with " << (c.decimal ? c.decimal : '0');
    // Without a request the mark follows from the delimiter, and a semicolon implies the comma; an
    // explicit request wins over that.
    EXPECT_EQ(csvDecimal(0, ';'), ',');
    EXPECT_EQ(csvDecimal(0, ','), '.');
    EXPECT_EQ(csvDecimal('.', ';'), '.');
    EXPECT_EQ(csvDecimal(',', '\t'), ',');
    // Fields with a decimal comma; a thousands mark and a second comma are refused.
    struct Field {
        const char* field;
        bool ok;
        double value;
    };
    // A point still reads when the comma is the mark, but a field with both, or with two commas,
    // is refused rather than guessed at. The last row shows that the comma also works in a
    // hexadecimal number: 0x1.8p1 is 1.5 * 2 = 3.
    const Field fields[] = {
        {"-0,386832", true, -0.386832},
        {"1,5e3", true, 1500},
        {",25", true, 0.25},
        {"2.5", true, 2.5},
        {"7", true, 7},
        {"1.234,5", false, 0},
        {"1,2,3", false, 0},
        {"1,x", false, 0},
        {"0x1,8p1", true, 3},
    };
    for (const Field& c : fields) {
        double v = 0;
        EXPECT_EQ(csvValue(c.field, v, ','), c.ok) << c.field;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.field;
        }
        // With the default mark, the same fields must read only if they hold no comma: "2.5" and
        // "7" pass, "-0,386832" does not.
        EXPECT_EQ(csvValue(c.field, v), c.ok && !std::strchr(c.field, ',')) << c.field;
    }
}

// prepareInput on a file holding `text`, with --format and --decimal: the message it stops with.
std::string inputFailure(const std::string& text, Format format, char decimal,
                         Kind kind = Kind::kSeries) {
    testsupport::ScratchDir dir;
    testsupport::writeText(dir.str("in"), text);
    InputRequest rq;
    rq.kind = kind;
    rq.path = dir.str("in");
    rq.format = format;
    rq.decimal = decimal;
    // An input that is accepted gives an empty string, which matches none of the messages expected
    // below.
    return failure([&] { prepareInput(rq, dir.str("stage.f64")); });
}

TEST(TextInput, MessagesNameTheTokenItsLineAndWhatReadsIt) {
    struct Case {
        std::string text;
        Format format;
        char decimal;
        std::string message;  // after the file's name
        Kind kind = Kind::kSeries;
    };
    // The length 19 is needed because of the NUL bytes: six of magic, four for version and length,
    // nine for the start of the dictionary. The token that the message quotes ends at the blank
    // after it.
    const std::string npy = std::string("\x93NUMPY\x01\x00v\x00{'descr':", 19) + " '<f8'}\n";
    const Case cases[] = {
        {"1\n2\n3\n4\nabc\n", Format::kText, 0, " line 5: 'abc' is not a number"},
        {"1 2\r\n3\r\n\r\n4 x", Format::kText, 0, " line 4: 'x' is not a number"},
        {"1\r2\r\r3\n\n4 x", Format::kText, 0, " line 6: 'x' is not a number"},
        {"1\n-0,386832\n", Format::kText, 0,
         " line 2: '-0,386832' is not a number (a decimal comma? --decimal , reads it)"},
        {"1\n1.234,5\n", Format::kText, ',', " line 2: '1.234,5' is not a number"},
        {"time,value\n1,2\n", Format::kText, 0,
         " line 1: 'time,value' is not a number (CSV? --format csv reads it)"},
        {"value\n1\n", Format::kText, 0,
         " line 1: 'value' is not a number (a header? --format csv reads it)"},
        {npy, Format::kText, 0,
         " line 1: '\\x93NUMPY\\x01\\x00v\\x00{\\'descr\\':' is not a number (a .npy file? "
         "--format npy reads it)"},
        {"1 2\n3 4,5\n", Format::kText, 0,
         " line 2, value 2: '4,5' is not a number (a decimal comma? --decimal , reads it)",
         Kind::kDatabase},
        {"t;v\n0;1,5\n1;2.5\n2;3,5.1\n", Format::kCsv, 0,
         " line 4, column 2: '3,5.1' is not a number", Kind::kDatabase},
        {"t;v\n0;1,5\n", Format::kCsv, '.',
         " line 2, column 2: '1,5' is not a number (a decimal comma? --decimal , reads it)",
         Kind::kDatabase},
        {"t\tv\n0\t1,5\n", Format::kCsv, 0,
         " line 2, column 2: '1,5' is not a number (a decimal comma? --decimal , reads it)",
         Kind::kDatabase},
    };
    for (const Case& c : cases) {
        const std::string got = inputFailure(c.text, c.format, c.decimal, c.kind);
        EXPECT_GE(got.size(), c.message.size()) << got;
        // Only the end is compared, as the message starts with the scratch file's path. The min
        // keeps the subtraction from wrapping when the message is shorter than expected.
        EXPECT_EQ(got.substr(got.size() - std::min(got.size(), c.message.size())), c.message)
            << c.text;
    }
}

TEST(TextInput, LinesAreCountedAcrossTheReadersBuffer) {
    // A CR LF split between two reads ends one line, not two.
    std::string text;
    for (int k = 0; k < 200; ++k)
        text += std::to_string(k) + (k % 3 ? "\r\n" : k % 2 ? "\r" : "\n");
    text += "bad\n";
    testsupport::ScratchDir dir;
    testsupport::writeText(dir.str("s.txt"), text);
    // The small sizes move the point where one read ends and the next begins, while the last holds
    // the whole file in one read and serves as the plain case.
    for (size_t buffer : {64, 65, 97, 1 << 20}) {
        motif::NumberReader reader(dir.str("s.txt"), buffer);
        double v;
        while (reader.next(v) == motif::NumberReader::Status::kNumber) {
        }
        EXPECT_EQ(reader.line(), 201) << buffer;
        EXPECT_EQ(reader.refused(), "bad") << buffer;
    }
}

TEST(Formats, ChosenByExtensionOrByName) {
    struct Case {
        const char* path;
        Format format;
    };
    // The extension is taken from the last dot of the last path component, without regard to case.
    // A dot in a directory name does not count, and anything unknown, standard input's "-"
    // included, is read as text.
    const Case cases[] = {
        {"a.txt", Format::kText}, {"a.csv", Format::kCsv},      {"a.CSV", Format::kCsv},
        {"a.npy", Format::kNpy},  {"a.f64", Format::kF64},      {"a.f32", Format::kF32},
        {"-", Format::kText},     {"a", Format::kText},         {"dir.npy/a", Format::kText},
        {"a.dat", Format::kText}, {"walk.1.f32", Format::kF32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatOf(c.path), c.format) << c.path;
    // Names and formats must convert both ways; a new format has to be added to this list to be
    // covered.
    for (Format f : {Format::kText, Format::kCsv, Format::kNpy, Format::kF64, Format::kF32})
        EXPECT_EQ(parseFormat(formatName(f)), f);
    int code = 0;
    failure([] { parseFormat("xls"); }, &code);
    EXPECT_EQ(code, motif::kErrInvalidArgument);
}

TEST(ExclusionZones, LeaveOutEveryLocationCloserThanTheZone) {
    Exclusion ex;
    EXPECT_TRUE(ex.empty());
    EXPECT_FALSE(ex.excluded(0));
    // A zone z around c leaves out c - z + 1 to c + z - 1, so zone 1 is the location alone. The
    // zones are added out of order, overlapping and adjacent, because lookups must not depend on
    // the order of the calls.
    ex.add(100, 10);  // 91..109
    ex.add(30, 1);    // 30
    ex.add(112, 4);   // 109..115, merged with the first
    ex.add(0, 5);     // -4..4
    ex.add(31, 1);    // 31, adjacent to 30
    struct Case {
        int64_t location;
        bool excluded;
    };
    // The rows sit on both sides of the borders: 116 is exactly 4 from 112 and stays in, while 110
    // lies past the first zone but inside the one merged with it.
    const Case cases[] = {{0, true},   {4, true},    {5, false},  {29, false},
                          {30, true},  {31, true},   {32, false}, {90, false},
                          {91, true},  {100, true},  {109, true}, {110, true},
                          {115, true}, {116, false}, {-4, true},  {1000, false}};
    for (const Case& c : cases)
        EXPECT_EQ(ex.excluded(c.location), c.excluded) << c.location;
}

TEST(ScratchFiles, NamesOfTheRunsFilesOnly) {
    // The numbered names need digits in every numbered place, and the fixed names must match in
    // full.
    for (const char* name :
         {"p_1", "p_desc_12", "p_4_3", "p_desc_16_9", "ref.txt", "lock", "motif.lock",
          "motif-input.f64", "series.f64", "rows_3", "cells.bin", "cells.idx", "motif-input.3.f64",
          "motif-join.f64", "motif-joined.12.f64"})
        EXPECT_TRUE(isScratchFile(name)) << name;
    // Near misses must be refused: an absent or non-numeric number, one number too many, text
    // after a valid name, or another case.
    for (const char* name : {"p_", "p_x", "p_1_", "p_desc_", "p_1x", "p_1_2_3", "notes.txt",
                             "motif-input.f64.bak", "P_1", "series.txt", "rows_", "rows_2x",
                             "rows_1_2", "motif-input..f64", "motif-input.x.f64", "lock.bak"})
        EXPECT_FALSE(isScratchFile(name)) << name;
}

TEST(ValueFiles, ReadFromAnyValueAsDoubles) {
    testsupport::ScratchDir dir;
    const std::vector<double> values = testsupport::randomWalk(1000, 9);
    std::string f64(reinterpret_cast<const char*>(values.data()), values.size() * 8), f32;
    for (double v : values) {
        const float x = static_cast<float>(v);
        f32.append(reinterpret_cast<const char*>(&x), 4);
    }
    // The six byte prefix puts the doubles at an offset that is no multiple of 8, so reading must
    // not rely on alignment.
    testsupport::writeText(dir.str("v.f64"), "HEADER" + f64);
    testsupport::writeText(dir.str("v.f32"), f32);
    for (int item : {8, 4}) {
        ValueReader reader(item == 8 ? ValueFile{dir.str("v.f64"), 6, 8, 1000, nullptr}
                                     : ValueFile{dir.str("v.f32"), 0, 4, 1000, nullptr});
        std::vector<double> got(1000);
        reader.read(got.data(), 1000);
        // Positions count values from the start of the data, not bytes and not from the start of
        // the file.
        reader.seek(990);
        std::vector<double> tail(10);
        reader.read(tail.data(), 10);
        for (int k = 0; k < 1000; ++k) {
            // For the 4 byte file the expected value is rounded to float first. Widening a float
            // to double is exact, so the comparison can be exact too.
            const double want = item == 8 ? values[k] : static_cast<float>(values[k]);
            ASSERT_EQ(got[k], want) << item << " " << k;
            if (k >= 990) {
                EXPECT_EQ(tail[k - 990], want);
            }
        }
        // Only five values remain from here, so a read of ten must throw instead of returning a
        // short result.
        reader.seek(995);
        int code = 0;
        failure([&] { reader.read(tail.data(), 10); }, &code);
        EXPECT_EQ(code, motif::kErrInvalidInput) << item;
    }
}

// The page sources number their objects as the engine does (page p holds objects from
// (p - 1) * capacity on), normalise each from its own values and leave out the excluded ones.
TEST(PageSources, PagesHoldNormalisedObjectsAndNaNForExcludedOnes) {
    testsupport::ScratchDir dir;
    const std::vector<double> values = testsupport::randomWalk(230, 12);
    testsupport::writeText(dir.str("v.f64"),
                           std::string(reinterpret_cast<const char*>(values.data()), 230 * 8));
    const ValueFile file{dir.str("v.f64"), 0, 8, 230, nullptr};
    Exclusion ex;
    // These leave out locations 43 to 57 and location 7. Locations are object numbers, so in a
    // database of 23 or 10 objects only the second has an effect.
    ex.add(50, 8);
    ex.add(7, 1);
    struct Case {
        bool series;
        int length;
        int64_t capacity;
        int threads;
    };
    // The capacities cover several pages with a short last one (221 windows at 64 make 3 full
    // pages and one of 29) and a single page that is exactly full (221, 10 and 230).
    const Case cases[] = {{true, 10, 64, 1}, {true, 10, 221, 2}, {true, 23, 5, 1},
                          {false, 10, 7, 1}, {false, 23, 10, 2}, {false, 1, 230, 1}};
    for (const Case& c : cases) {
        const int L = c.length;
        // A series has one object for each start, 230 - 10 + 1 = 221 at length 10. A database has
        // whole objects only, 230 / 10 = 23.
        const int64_t objects = c.series ? 230 - L + 1 : 230 / L;
        std::vector<double> data(c.capacity * L);
        std::vector<int64_t> ind(c.capacity);
        SeriesPages series(file, L, c.capacity, ex, c.threads);
        // In a series case this is given 221 objects of length 10, more than the file holds, so it
        // must not be loaded then; the reference below selects the other source.
        DatabasePages db(file, L, objects, c.capacity, ex, c.threads);
        motif::PageSource& source = c.series ? static_cast<motif::PageSource&>(series) : db;
        int64_t seen = 0;
        for (int64_t p = 1; seen < objects; ++p) {
            const int64_t n = source.loadPage(p, data.data(), ind.data());
            // A wrong count stops the test here, since a page of 0 objects would leave seen
            // unchanged and the loop would not end.
            ASSERT_EQ(n, std::min(c.capacity, objects - seen)) << p;
            for (int64_t i = 0; i < n; ++i) {
                const int64_t loc = seen + i;
                // Indices start again at 0 on each page; the object's number in the whole input is
                // seen + i.
                EXPECT_EQ(ind[i], i);
                std::vector<double> want(&values[c.series ? loc : loc * L],
                                         &values[c.series ? loc : loc * L] + L);
                // The expected values come from normalising the object by itself, and the
                // comparison is exact. A source must therefore give the same result whatever the
                // page size, the neighbouring objects or the number of threads.
                if (ex.excluded(loc))
                    std::fill(want.begin(), want.end(), std::numeric_limits<double>::quiet_NaN());
                else
                    motif::normalizeInPlace(want.data(), L);
                for (int k = 0; k < L; ++k) {
                    const double got = data[i * L + k];
                    // NaN never equals itself, so excluded objects need their own check.
                    if (std::isnan(want[k]))
                        ASSERT_TRUE(std::isnan(got)) << loc << " " << k;
                    else
                        ASSERT_EQ(got, want[k]) << loc << " " << k;
                }
            }
            seen += n;
        }
        // The page after the last must report 0 objects and not fail: 221 objects at 64 a page
        // fill 4 pages, so page 5 is asked for.
        EXPECT_EQ(
            source.loadPage((objects + c.capacity - 1) / c.capacity + 1, data.data(), ind.data()),
            0);
    }
}

}  // namespace
