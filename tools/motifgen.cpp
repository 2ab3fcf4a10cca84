// motifgen: writes deterministic random-walk test data (one long series, a database of series, or
// a database split into page files) and can plant motifs, flat stretches and rescaled objects in
// it.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "motif/random_walk.h"

namespace {

// Turns a command line into text files of reproducible random walks. The options are parsed into
// one Options object, whose ordered edit list each mode checks against its own object count before
// an output file is opened, so a rejected command leaves existing files untouched. Series mode
// builds the whole walk in memory and edits it in place. The db and pages modes hold one series at
// a time and work out each one backwards from the last edit that wrote it. Noise and rescaling
// draw from generators keyed by seed, purpose and edit position, so recomputing an object gives
// the same values.
constexpr const char* kUsage =
    R"(usage: motifgen series OUT N [options]
       motifgen db OUT COUNT LENGTH [options]
       motifgen pages PREFIX PAGES PERPAGE LENGTH [options]

  series  N values of one random walk, one per line.
  db      COUNT series of LENGTH values, one series per line, values separated by a space.
  pages   the db layout split into files PREFIX1.txt ... PREFIX<PAGES>.txt of PERPAGE series each.

An object is a window of --window values at an offset (series) or a series number counted from 0
across the whole database in page order (db, pages). Edits are applied in the order given.

options:
  --seed S          random seed (default 1)
  --window L        object length in series mode (needed by --plant and --scale there)
  --plant SRC:DST   copy object SRC onto object DST (repeatable)
  --noise E         add uniform noise in [-E, E] to every planted copy (default 0: exact copy)
  --flat POS:LEN    series: values POS..POS+LEN-1 take the value at POS;
                    db, pages: series POS..POS+LEN-1 become constant 0.5 (repeatable)
  --scale K         multiply object K by a random factor in [0.2, 5] and add a random offset in
                    [-100, 100] (repeatable)
  --sizes A,B,...   pages: one series count per page (0 gives an empty file), instead of PERPAGE,
                    which is then ignored; the list must have PAGES entries
  --verbose         print the planted locations on standard output
)";

// Exits with status 2 for a bad command line, whereas a failed write exits with 1. Because it does
// not return, callers use their parsed values afterwards without a further check.
[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "motifgen: %s\n\n%s", why.c_str(), kUsage);
    std::exit(2);
}

// Accepts digits only, to the last character: from_chars skips no blanks and takes no plus sign,
// "12x" stops short of the end, and a number beyond int64_t gives an error code. On false, `value`
// may still have been overwritten, as with "12x" or "-3".
bool parseWhole(std::string_view text, int64_t& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty() && value >= 0;
}

int64_t wholeArg(std::string_view text, const char* what, int64_t least) {
    int64_t value = 0;
    if (!parseWhole(text, value) || value < least)
        usage(std::string("bad ") + what + " '" + std::string(text) + "': expected a whole number" +
              (least > 0 ? " of at least " + std::to_string(least) : std::string()));
    return value;
}

// "A:B" as two whole numbers.
void pairArg(std::string_view text, const char* what, int64_t& a, int64_t& b) {
    // The split is at the first colon, so "1:2:3" leaves "2:3" for the second number and is
    // refused, as are "3:" and ":3" for their empty half.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || !parseWhole(text.substr(0, colon), a) ||
        !parseWhole(text.substr(colon + 1), b))
        usage(std::string("bad ") + what + " '" + std::string(text) + "': expected A:B");
}

// A new kind needs handling in checkEdits, in both edit loops and the switch of runSeries, and in
// Database::touches and Database::state.
enum class EditKind { kPlant, kFlat, kScale };

// kPlant: a = source, b = destination; kFlat: a = first object, b = count; kScale: a = object.
struct Edit {
    EditKind kind;
    int64_t a, b;
};

struct Options {
    std::string mode;
    std::vector<std::string> positional;
    uint64_t seed = 1;
    bool hasWindow = false;
    // 0 means not given, which is unambiguous because --window accepts only values of at least 1.
    int64_t window = 0;
    double noise = 0;
    bool verbose = false;
    bool hasSizes = false;
    std::vector<int64_t> sizes;
    // Kept in command-line order. The position in this list also selects the random stream of an
    // edit, so inserting an edit changes the noise and scaling of those after it.
    std::vector<Edit> edits;
};

// The page sizes of --sizes: "A,B,..." as whole numbers.
std::vector<int64_t> sizesArg(std::string_view rest) {
    std::vector<int64_t> sizes;
    for (;;) {
        const size_t comma = rest.find(',');
        // Without a comma, substr(0, npos) takes all that is left. An empty entry, as in "4,,2" or
        // "4,", reaches wholeArg as empty text and ends the program.
        sizes.push_back(wholeArg(rest.substr(0, comma), "page size", 0));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return sizes;
}

// Option --NAME (one that takes a value) set to `value` in opt.
void setOption(Options& opt, const std::string& name, const std::string& value) {
    if (name == "seed") {
        const char* end = value.data() + value.size();
        // Parsed as unsigned, so the full 64-bit range is valid and a minus sign is refused.
        auto [ptr, ec] = std::from_chars(value.data(), end, opt.seed);
        if (ec != std::errc() || ptr != end || value.empty())
            usage("bad seed '" + value + "'");
    } else if (name == "window") {
        opt.window = wholeArg(value, "window", 1);
        opt.hasWindow = true;
    } else if (name == "noise") {
        char* end = nullptr;
        opt.noise = std::strtod(value.c_str(), &end);
        // strtod stops at the first character it cannot use, so `end` must be at the terminator.
        // It also reads "inf" and "nan", which the finiteness test turns away.
        if (value.empty() || *end != '\0' || !std::isfinite(opt.noise) || opt.noise < 0)
            usage("bad noise '" + value + "': expected a finite number of at least 0");
    } else if (name == "plant") {
        Edit e{EditKind::kPlant, 0, 0};
        pairArg(value, "plant", e.a, e.b);
        opt.edits.push_back(e);
    } else if (name == "flat") {
        Edit e{EditKind::kFlat, 0, 0};
        pairArg(value, "flat", e.a, e.b);
        if (e.b < 1)
            usage("bad flat '" + value + "': the length must be at least 1");
        opt.edits.push_back(e);
    } else if (name == "scale") {
        opt.edits.push_back({EditKind::kScale, wholeArg(value, "scale", 0), 0});
    } else if (name == "sizes") {
        // A repeated --sizes replaces the earlier list, whereas --plant, --flat and --scale add to
        // the edits.
        opt.hasSizes = true;
        opt.sizes = sizesArg(value);
    } else {
        usage("unknown option '--" + name + "'");
    }
}

// The mode's count of arguments, and options that belong to another mode.
void checkMode(const Options& opt) {
    // The mode has already been validated, so the last branch can only be pages. The output path
    // or prefix counts as one of the arguments.
    const size_t expected = opt.mode == "series" ? 2 : opt.mode == "db" ? 3 : 4;
    if (opt.positional.size() != expected)
        usage(opt.mode + " mode takes " + std::to_string(expected) + " arguments, got " +
              std::to_string(opt.positional.size()));
    if (opt.hasWindow && opt.mode != "series")
        usage("--window applies to series mode only");
    if (opt.hasSizes && opt.mode != "pages")
        usage("--sizes applies to pages mode only");
}

// The mode, its arguments and the options; anything wrong ends the program with the usage.
Options parseCommandLine(int argc, char** argv) {
    Options opt;
    if (argc < 2)
        usage("missing mode");
    opt.mode = argv[1];
    if (opt.mode != "series" && opt.mode != "db" && opt.mode != "pages")
        usage("unknown mode '" + opt.mode + "'");
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Anything not starting with "--" and a further character is positional, so options and
        // arguments may be mixed freely after the mode.
        if (arg.size() < 3 || arg.substr(0, 2) != "--") {
            opt.positional.emplace_back(arg);
            continue;
        }
        // --NAME=VALUE, --NAME VALUE, or --verbose alone.
        std::string name(arg.substr(2));
        std::string value;
        bool inlineValue = false;
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            // The value must be taken before the resize cuts it off. Splitting at the first '='
            // keeps any later one in the value.
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        if (name == "verbose") {
            if (inlineValue)
                usage("--verbose takes no value");
            opt.verbose = true;
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= argc)
                usage("--" + name + " needs a value");
            // The next argument is consumed whatever it looks like, so "--seed --verbose" fails as
            // a bad seed.
            value = argv[++i];
        }
        setOption(opt, name, value);
    }
    checkMode(opt);
    return opt;
}

// Buffered output of numbers in "%.17g" form (std::to_chars with the general format and
// precision 17 prints what printf does), so every value reads back exactly.
class Writer {
  public:
    explicit Writer(const std::string& path)
        : path_(path), file_(std::fopen(path.c_str(), "wb")), buf_(1 << 20) {
        if (!file_)
            fail();
    }
    // Closes the file without flushing buf_, so close() must be called for the last values to
    // reach the file. After close(), file_ is null and nothing happens here.
    ~Writer() {
        if (file_)
            std::fclose(file_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void number(double v) {
        // The longest form, such as -1.2345678901234567e-308, has 24 characters, so with 64 free
        // to_chars cannot run out of room and its error code needs no test.
        if (buf_.size() - len_ < 64)
            flush();
        char* first = buf_.data() + len_;
        auto r = std::to_chars(first, buf_.data() + buf_.size(), v, std::chars_format::general, 17);
        len_ += r.ptr - first;
    }
    void put(char c) {
        if (len_ == buf_.size())
            flush();
        buf_[len_++] = c;
    }
    void close() {
        flush();
        std::FILE* f = file_;
        // Cleared before fclose so that the destructor does not close the same file again.
        file_ = nullptr;
        // The C library may hold back written data until fclose, so a full disk can first show up
        // here.
        if (std::fclose(f) != 0)
            fail();
    }

  private:
    void flush() {
        // A short write ends the program, so len_ is reset only once all buffered characters were
        // accepted.
        if (len_ != 0 && std::fwrite(buf_.data(), 1, len_, file_) != len_)
            fail();
        len_ = 0;
    }
    [[noreturn]] void fail() {
        std::fprintf(stderr, "motifgen: cannot write '%s': %s\n", path_.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }

    std::string path_;
    std::FILE* file_;
    std::vector<char> buf_;
    size_t len_ = 0;
};

// Independent random streams derived from the seed: one per database series, planted copy and
// rescaled object.
enum StreamTag : uint64_t { kWalkStream = 1, kNoiseStream = 2, kScaleStream = 3 };

// Each step (adding a constant, xor with a right shift, multiplying by an odd number) is
// reversible modulo 2^64, so different inputs give different outputs.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// For a given seed and tag, different indexes give different generator seeds. Mixing between the
// xors keeps tag and index apart: a plain xor would give tag 1 with index 2 and tag 2 with index 1
// the same value, 3.
std::mt19937_64 stream(uint64_t seed, StreamTag tag, uint64_t index) {
    return std::mt19937_64(mix(mix(mix(seed) ^ tag) ^ index));
}

// `edit` is the position in opt.edits, so two copies of one source get different noise, while
// recomputing the same copy repeats its noise exactly.
void addNoise(const Options& opt, size_t edit, double* v, int64_t n) {
    if (opt.noise == 0)
        return;
    auto gen = stream(opt.seed, kNoiseStream, edit);
    std::uniform_real_distribution<double> noise(-opt.noise, opt.noise);
    for (int64_t i = 0; i < n; ++i)
        v[i] += noise(gen);
}

void rescale(const Options& opt, size_t edit, double* v, int64_t n) {
    auto gen = stream(opt.seed, kScaleStream, edit);
    // Drawn evenly on a log scale, and as log(0.2) is -log(5), shrinking and enlarging are equally
    // likely. The factor must be drawn before the offset, since both come from one generator and
    // swapping them changes the output.
    const double factor =
        std::exp(std::uniform_real_distribution<double>(std::log(0.2), std::log(5.0))(gen));
    const double offset = std::uniform_real_distribution<double>(-100.0, 100.0)(gen);
    for (int64_t i = 0; i < n; ++i)
        v[i] = v[i] * factor + offset;
}

void checkObject(int64_t object, int64_t objects, const char* what) {
    if (object >= objects)
        usage(std::string(what) + " object " + std::to_string(object) + " is out of range (" +
              std::to_string(objects) + " objects)");
}

// Every edit must name existing objects; `objects` is how many there are.
void checkEdits(const Options& opt, int64_t objects) {
    for (const Edit& e : opt.edits) {
        switch (e.kind) {
            case EditKind::kPlant:
                checkObject(e.a, objects, "plant source");
                checkObject(e.b, objects, "plant destination");
                break;
            case EditKind::kFlat:
                checkObject(e.a, objects, "flat");
                // Compared by subtraction because e.a + e.b could overflow. With 10 objects, 8:2
                // fits (2 > 2 is false) and 8:3 does not. The check before it ensures e.a <
                // objects.
                if (e.b > objects - e.a)
                    usage("flat stretch " + std::to_string(e.a) + ":" + std::to_string(e.b) +
                          " runs past the end");
                break;
            case EditKind::kScale:
                checkObject(e.a, objects, "scale");
                break;
        }
    }
}

void runSeries(const Options& opt) {
    const int64_t n = wholeArg(opt.positional[1], "N", 1);
    const int64_t w = opt.window;
    for (const Edit& e : opt.edits) {
        if (e.kind != EditKind::kFlat && w == 0)
            usage("--plant and --scale need --window in series mode");
        // With e.a beyond n the right side is negative, so such a stretch is refused too.
        if (e.kind == EditKind::kFlat && e.b > n - e.a)
            usage("flat stretch runs past the end of the series");
    }
    // Objects are window offsets: n = 10 and w = 4 give 7, the last covering values 6 to 9. A
    // window longer than the series gives 0, so every plant or scale is refused. Without a window
    // the count goes unused, as only flat edits got this far.
    const int64_t windows = w == 0 ? n : (w <= n ? n - w + 1 : 0);
    for (const Edit& e : opt.edits) {
        if (e.kind == EditKind::kPlant) {
            checkObject(e.a, windows, "plant source");
            checkObject(e.b, windows, "plant destination");
        } else if (e.kind == EditKind::kScale) {
            checkObject(e.a, windows, "scale");
        } else {
            checkObject(e.a, n, "flat");
        }
    }

    std::vector<double> v(n);
    // Seeded directly rather than through stream(), so this walk does not start from the generator
    // of series 0 in a database with the same seed.
    std::mt19937_64 gen(opt.seed);
    motif::randomWalk(gen, v.data(), n);
    std::vector<double> copy(w);
    for (size_t q = 0; q < opt.edits.size(); ++q) {
        const Edit& e = opt.edits[q];
        switch (e.kind) {
            case EditKind::kPlant:
                // The source goes through a buffer because windows may overlap: with w = 4, plant
                // 0:2 reads values 0 to 3 and writes 2 to 5. Noise is added to the buffer, leaving
                // the source alone except where the destination covers it.
                copy.assign(v.begin() + e.a, v.begin() + e.a + w);
                addNoise(opt, q, copy.data(), w);
                std::copy(copy.begin(), copy.end(), v.begin() + e.b);
                if (opt.verbose)
                    std::printf("plant %lld -> %lld\n", static_cast<long long>(e.a),
                                static_cast<long long>(e.b));
                break;
            case EditKind::kFlat:
                std::fill(v.begin() + e.a, v.begin() + e.a + e.b, v[e.a]);
                break;
            case EditKind::kScale:
                // Changes the values in place, so other windows overlapping this one change as
                // well, including copies planted earlier.
                rescale(opt, q, v.data() + e.a, w);
                break;
        }
    }

    Writer out(opt.positional[0]);
    for (double x : v) {
        out.number(x);
        out.put('\n');
    }
    out.close();
}

// The series of a database. Series j is its own random walk from a stream of the seed, so any
// series can be produced on its own and the database is streamed out without holding it.
class Database {
  public:
    // Keeps a reference to the options, not a copy, so they must outlive the database.
    Database(const Options& opt, int64_t count, int length)
        : opt_(opt), count_(count), length_(length) {}

    int64_t count() const { return count_; }

    // Series j after all edits.
    void series(int64_t j, double* out) const { state(j, opt_.edits.size(), out); }

  private:
    // Tells whether the edit writes series j. Being a plant's source does not count, as that
    // series stays unchanged.
    static bool touches(const Edit& e, int64_t j) {
        switch (e.kind) {
            case EditKind::kPlant:
                return e.b == j;
            case EditKind::kFlat:
                return j >= e.a && j - e.a < e.b;
            case EditKind::kScale:
                return e.a == j;
        }
        return false;
    }

    // Series j after the first `upto` edits: the last of them that wrote j decides.
    void state(int64_t j, size_t upto, double* out) const {
        // After the loop, edits[q - 1] is the last edit among the first `upto` that wrote j, and q
        // == 0 means none did.
        size_t q = upto;
        while (q > 0 && !touches(opt_.edits[q - 1], j))
            --q;
        if (q == 0) {
            auto gen = stream(opt_.seed, kWalkStream, j);
            motif::randomWalk(gen, out, length_);
            return;
        }
        const Edit& e = opt_.edits[q - 1];
        switch (e.kind) {
            case EditKind::kPlant:
                // The source is wanted as it was just before this edit, hence q - 1. With edits
                // plant 0:5, scale 0, plant 5:7, series 7 comes from series 5 after two edits,
                // which comes from series 0 before any, so the scaling does not reach it. The
                // limit shrinks with each call, so the recursion ends even for a series planted
                // onto itself.
                state(e.a, q - 1, out);
                addNoise(opt_, q - 1, out, length_);
                break;
            case EditKind::kFlat:
                // Overwrites everything, so earlier edits of this series need not be worked out.
                std::fill(out, out + length_, 0.5);
                break;
            case EditKind::kScale:
                state(j, q - 1, out);
                rescale(opt_, q - 1, out, length_);
                break;
        }
    }

    const Options& opt_;
    int64_t count_;
    int length_;
};

// `row` must have exactly the database's length: the series is written through its bare pointer,
// and its size sets how many values are printed. Callers reuse one row to avoid an allocation per
// series.
void writeSeries(Writer& out, const Database& db, int64_t j, std::vector<double>& row) {
    db.series(j, row.data());
    for (size_t i = 0; i < row.size(); ++i) {
        if (i != 0)
            out.put(' ');
        out.number(row[i]);
    }
    out.put('\n');
}

// LENGTH and PAGES: at least 1 and, as object lengths and page numbers are ints, at most INT32_MAX.
int intArg(const std::string& text, const char* what) {
    const int64_t value = wholeArg(text, what, 1);
    if (value > INT32_MAX)
        usage(std::string(what) + " '" + text + "' is too large");
    return static_cast<int>(value);
}

void runDb(const Options& opt) {
    const int64_t count = wholeArg(opt.positional[1], "COUNT", 1);
    const int length = intArg(opt.positional[2], "LENGTH");
    // Must come before series are produced, since Database does no range checks of its own.
    checkEdits(opt, count);
    if (opt.verbose) {
        for (const Edit& e : opt.edits) {
            if (e.kind == EditKind::kPlant)
                std::printf("plant %lld -> %lld\n", static_cast<long long>(e.a),
                            static_cast<long long>(e.b));
        }
    }
    const Database db(opt, count, length);
    std::vector<double> row(length);
    Writer out(opt.positional[0]);
    for (int64_t j = 0; j < count; ++j)
        writeSeries(out, db, j, row);
    out.close();
}

void runPages(const Options& opt) {
    const std::string& prefix = opt.positional[0];
    const int64_t pages = intArg(opt.positional[1], "PAGES");
    std::vector<int64_t> sizes = opt.sizes;
    if (opt.hasSizes) {
        // The result is dropped, but PERPAGE must still be a whole number, with 0 allowed here.
        wholeArg(opt.positional[2], "PERPAGE", 0);
        if (static_cast<int64_t>(sizes.size()) != pages)
            usage("--sizes lists " + std::to_string(sizes.size()) + " pages, PAGES is " +
                  std::to_string(pages));
    } else {
        sizes.assign(pages, wholeArg(opt.positional[2], "PERPAGE", 1));
    }
    const int length = intArg(opt.positional[3], "LENGTH");
    std::vector<int64_t> first(pages + 1, 0);  // first[p]: number of the first series of page p
    // Running totals: sizes 3,0,2 give 0,3,3,5. An empty page has equal neighbours, and the last
    // entry is the number of series in the whole database.
    for (int64_t p = 0; p < pages; ++p)
        first[p + 1] = first[p] + sizes[p];
    checkEdits(opt, first[pages]);

    if (opt.verbose) {
        auto where = [&](int64_t j) {
            int64_t p = 0;
            while (first[p + 1] <= j)
                ++p;
            return "page " + std::to_string(p + 1) + " line " + std::to_string(j - first[p] + 1);
        };
        for (const Edit& e : opt.edits) {
            if (e.kind == EditKind::kPlant)
                std::printf("plant %lld -> %lld (%s -> %s)\n", static_cast<long long>(e.a),
                            static_cast<long long>(e.b), where(e.a).c_str(), where(e.b).c_str());
        }
    }
    // One database spans all pages, so a plant may take its source from another page, even one
    // written later, as sources are recomputed and not read back.
    const Database db(opt, first[pages], length);
    std::vector<double> row(length);
    for (int64_t p = 0; p < pages; ++p) {
        // Opened even when the page has no series, which is how a size of 0 yields an empty file.
        Writer out(prefix + std::to_string(p + 1) + ".txt");
        for (int64_t j = first[p]; j < first[p + 1]; ++j)
            writeSeries(out, db, j, row);
        out.close();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Help is recognised only as the sole argument and goes to standard output with status 0,
    // unlike the usage text after an error.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const Options opt = parseCommandLine(argc, argv);
    if (opt.mode == "series")
        runSeries(opt);
    else if (opt.mode == "db")
        runDb(opt);
    else
        runPages(opt);
    return 0;
}
