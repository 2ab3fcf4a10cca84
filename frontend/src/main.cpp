// motif: exact motifs (top-k) of a series or a database in any common format, on the disk-aware
// engine, with memory-based page sizes, JSON and SVG output.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/input.h"
#include "frontend/match_command.h"
#include "frontend/npy.h"
#include "frontend/scratch.h"
#include "motif/analysis.h"
#include "motif/args.h"
#include "motif/budget.h"
#include "motif/channels.h"
#include "motif/clock.h"
#include "motif/error.h"
#include "motif/lengths.h"
#include "motif/lengths_report.h"
#include "motif/output_files.h"
#include "motif/page_files.h"
#include "motif/plot.h"
#include "motif/program.h"
#include "motif/progress.h"
#include "motif/report.h"
#include "motif/search.h"
#include "motif/sizes.h"
#include "motif/team.h"
#include "motif/version.h"

namespace {

using namespace motif;
using namespace motif::frontend;

struct Options {
    std::string file;
    std::vector<std::string> pages;  // PREFIX COUNT
    std::string format;
    std::string column;
    bool header = false;
    std::string delimiter;
    std::string decimal;
    int length = 0;
    LengthRange range;    // -L MIN:MAX[:STEP]: the motifs of every length of the range
    bool ranged = false;  // ... given (length is then its MAX)
    int64_t exclusion = 0;
    int top = 1;
    double maxDistance = -1;
    std::string memory;
    int64_t capacity = 0;
    int threads = 0;
    uint64_t seed = 0;
    std::string temp;
    bool keep = false;
    bool json = false;
    std::string plot;
    bool quiet = false;
    std::string search = "auto";
    std::string join;          // a second input: the motifs pair one object of each
    std::string profile;       // PREFIX of the profile's files
    int neighbors = 1;         // the profile's neighbours an object
    bool sides = false;        // the profile's left and right neighbours too
    bool noNormalize = false;  // raw distances of the stored values, not z-normalised
    int discords = 0;
    double radius = -1;  // motif sets: the objects within this distance of a motif
    int maxMatches = 10;
    bool isSeries = true;     // the subcommand: series, or db
    bool haveLength = false;  // -L given (a database's LENGTH comes from its input otherwise)
    bool haveSeed = false;    // --seed given
    bool haveMaxMatches = false;
    bool haveNeighbors = false;
    std::string command;  // the subcommand
    // match and index: the query (a file, or a window of the series), the index, its directory
    std::string query;
    int64_t queryAt = -1;
    std::string index, out;
    std::string distanceProfile;
    bool haveTop = false;
    std::string columns;    // several channels: CSV columns NAME,NAME,... or "all"
    bool channels = false;  // several channels: the rows of a 2-D .npy array
};

// Accepts a whole decimal number from `min` to `max`.
CLI::Validator wholeNumber(int64_t min, int64_t max = INT64_MAX) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            int64_t v = 0;
            const char* end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(text.data(), end, v);
            if (ec == std::errc() && ptr == end && v >= min && v <= max)
                return "";
            return "'" + text + "' is not a whole number from " + std::to_string(min) +
                   (max == INT64_MAX ? " up" : " to " + std::to_string(max));
        },
        "", "");
}

// A distance: a finite number from 0 (a NaN or a negative radius would match nothing and say
// nothing).
CLI::Validator distanceNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const char* begin = text.c_str();
            char* end = nullptr;
            const double v = std::strtod(begin, &end);
            if (!text.empty() && *end == '\0' && std::isfinite(v) && v >= 0)
                return "";
            return "'" + text + "' is not a distance: a finite number from 0";
        },
        "", "");
}

// A name of files to write: not empty.
CLI::Validator outputName() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return text.empty() ? "an empty name names no file" : "";
        },
        "", "");
}

// LENGTH: a whole number up to INT_MAX. Its least, 2, is the request's check (a LENGTH of 0 or 1
// passes here to be refused there, with the reason).
CLI::Validator lengthNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            int64_t v = 0;
            const char* end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(text.data(), end, v);
            if (ec == std::errc() && ptr == end && v >= 0 && v <= INT_MAX)
                return "";
            return "'" + text + "' is not a whole number from 2 to " + std::to_string(INT_MAX);
        },
        "", "");
}

// -L of a series: one LENGTH, as lengthNumber() takes it, or a range MIN:MAX[:STEP] of them.
CLI::Validator lengthOrRange() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (text.find(':') == std::string::npos) {
                std::string single = text;
                return lengthNumber()(single);
            }
            try {
                LengthRange range;
                parseLengthRange(text, range);
            } catch (const MotifError& e) {
                return e.detail;
            }
            return "";
        },
        "", "");
}

// -L of a database: the values of its series, never a range.
CLI::Validator singleLength() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return text.find(':') == std::string::npos
                       ? ""
                       : "'" + text +
                             "' is a range of lengths, which applies to the windows of a "
                             "series (motif series): a database's series are all of one LENGTH";
        },
        "", "");
}

// -L LENGTH or -L MIN:MAX[:STEP] (checked by lengthOrRange): a range leaves its MAX in o.length,
// the length every check of one LENGTH against the input takes.
void setLengths(const std::string& text, Options& o) {
    o.ranged = parseLengthRange(text, o.range);
    if (o.ranged) {
        o.length = o.range.max;
        return;
    }
    int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    o.length = static_cast<int>(v);
}

// Options that apply to one LENGTH only, refused with a range of lengths; the length spectrum
// is drawn as SVG.
void checkRangeOptions(const Options& o) {
    if (!o.ranged)
        return;
    const char* single = !o.profile.empty() ? "--profile"
                         : !o.join.empty()  ? "--join"
                         : o.discords > 0   ? "--discords"
                         : o.radius >= 0    ? "--radius"
                                            : nullptr;
    if (single)
        error(kErrArgCount, std::string(single) +
                                " applies to one LENGTH, not to a range of lengths (-L " +
                                std::to_string(o.range.min) + ":" + std::to_string(o.range.max) +
                                ":" + std::to_string(o.range.step) + ")");
    if (!o.plot.empty())
        checkLengthsPlotName(o.plot);
}

// The searches of a run: --top K of each length of a range, or of the one LENGTH.
int runSearches(const Options& o) {
    if (!o.ranged)
        return o.top;
    return static_cast<int>(std::min<int64_t>(int64_t{o.top} * o.range.count(), INT_MAX));
}

// A seed: a whole number from 0 to 2^64 - 1.
CLI::Validator seedNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            uint64_t v = 0;
            const char* end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(text.data(), end, v);
            return ec == std::errc() && ptr == end
                       ? ""
                       : "'" + text +
                             "' is no seed "
                             "(a whole number from 0 to 18446744073709551615)";
        },
        "", "");
}

// The edit distance of two option names, for the suggestion of a mistyped one.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), size_t{0});
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// "; did you mean --top?" for an unexpected argument that is near a long option of `app`.
std::string suggestion(const CLI::App* app, const std::vector<std::string>& extras) {
    for (const std::string& extra : extras) {
        if (extra.rfind("--", 0) != 0)
            continue;
        std::string best;
        size_t bestDistance = 3;  // at most two edits away
        for (const CLI::Option* opt : app->get_options())
            for (const std::string& name : opt->get_lnames()) {
                const size_t d = editDistance(extra.substr(2), name);
                if (d < bestDistance)
                    bestDistance = d, best = name;
            }
        if (!best.empty())
            return " (did you mean --" + best + "?)";
    }
    return "";
}

// How the input is read: its format, CSV's header and delimiter, the decimal mark.
void addFormatOptions(CLI::App* app, Options& o) {
    app->add_option("--format", o.format,
                    "input format: text, csv, npy, f64 or f32 "
                    "(default: from the extension; text otherwise)")
        ->check(CLI::IsMember({"text", "csv", "npy", "f64", "f32"}))
        ->type_name("FORMAT");
    app->add_flag("--header", o.header, "CSV: the first line is a header");
    app->add_option("--delimiter", o.delimiter,
                    "CSV: the field separator: ',', ';', tab or space (default: found from "
                    "the first line)")
        ->type_name("D");
    app->add_option("--decimal", o.decimal,
                    "text and CSV: the decimal mark, '.' or ',' (default: ',' in a CSV "
                    "delimited by ';', else '.')")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return text == "." || text == "," ? ""
                                                  : "'" + text + "' is no decimal mark: . or ,";
            },
            "", ""))
        ->type_name("CHAR");
}

void addCommon(CLI::App* app, Options& o) {
    addFormatOptions(app, o);
    app->add_option("--top", o.top,
                    "report the K closest motifs, each away from the ones "
                    "before (default 1)")
        ->check(wholeNumber(1, INT_MAX))
        ->type_name("K");
    app->add_option("--max-distance", o.maxDistance,
                    "report no motif farther than D: the search stops at the first one (with "
                    "--top, fewer than K)")
        ->check(distanceNumber())
        ->type_name("D");
    app->add_flag("--no-normalize", o.noNormalize,
                  "raw distances: the Euclidean distance of the stored values, not of the "
                  "z-normalised ones (a flat object is one too)");
    app->add_option("--memory", o.memory,
                    "memory budget the search is planned in (summaries in memory or on "
                    "disk, or the classic engine's page capacity), e.g. 512M, 2G (default 1G, "
                    "at most half the available)")
        ->type_name("SIZE");
    app->add_option("--capacity", o.capacity, "objects per page, overriding --memory")
        ->check(wholeNumber(1))
        ->type_name("N");
    app->add_option("--search", o.search,
                    "fast: tight lower bounds, the objects' summaries in memory, or in "
                    "scratch cell files beyond the memory budget; classic: the disk-aware "
                    "engine, pages on disk; auto (default): fast")
        ->check(CLI::IsMember({"auto", "fast", "classic"}))
        ->type_name("KIND");
    app->add_option("--threads", o.threads, "threads of the search (default 0: every core)")
        ->check(wholeNumber(0, 4096))
        ->type_name("N");
    app->add_option("--seed", o.seed, "seed of the reference draw (default: the clock)")
        ->check(seedNumber())
        ->type_name("N");
    app->add_option("--temp", o.temp,
                    "scratch directory, made when missing (default: a fresh "
                    "one under $TMPDIR or /tmp)")
        ->type_name("DIR");
    app->add_flag("--keep", o.keep, "keep the scratch files");
    app->add_option("--join", o.join,
                    "a second input in any format read here: the motifs (and the profile) pair "
                    "an object of the first with one of the second")
        ->type_name("OTHER");
    app->add_option("--profile", o.profile,
                    "write every object's nearest admissible neighbour: the distances to "
                    "PREFIX_distance.npy (float64, inf where none), the locations to "
                    "PREFIX_index.npy (int64, -1 where none)")
        ->check(outputName())
        ->type_name("PREFIX");
    app->add_option("--neighbors", o.neighbors,
                    "with --profile: each object's K nearest admissible neighbours, nearest "
                    "first, as K columns of both files (default 1: one value an object)")
        ->check(wholeNumber(1, INT_MAX))
        ->type_name("K");
    app->add_flag("--sides", o.sides,
                  "with --profile, windows of one series: also each window's nearest among the "
                  "windows at least E before it, to PREFIX_left_distance.npy and "
                  "PREFIX_left_index.npy, and at least E after it, to PREFIX_right_*.npy");
    app->add_option("--discords", o.discords,
                    "report the K objects farthest from their nearest admissible neighbour, "
                    "each away from the ones before")
        ->check(wholeNumber(1, INT_MAX))
        ->type_name("K");
    app->add_option("--radius", o.radius,
                    "motif sets: with each motif, the objects within distance R of one of its "
                    "two, nearest first")
        ->check(distanceNumber())
        ->type_name("R");
    app->add_option("--max-matches", o.maxMatches,
                    "motif sets: at most M objects a motif (default 10)")
        ->check(wholeNumber(0, INT_MAX))
        ->type_name("M");
    app->add_flag("--json", o.json, "write one JSON document on standard output");
    app->add_option("--plot", o.plot, "draw the motifs into a picture: FILE.svg or FILE.png")
        ->check(outputName())
        ->type_name("FILE");
    app->add_flag("-q,--quiet", o.quiet, "no progress and no information on standard error");
}

// The series subcommand of `app`: its FILE, LENGTH, column and exclusion zone, then the common
// options.
CLI::App* addSeriesCommand(CLI::App& app, Options& o) {
    CLI::App* series =
        app.add_subcommand("series", "motifs of the subsequences of length LENGTH of one series");
    series
        ->add_option("FILE", o.file,
                     "the series: text, CSV, .npy, f64 or f32 ('-': standard "
                     "input, as text or CSV)")
        ->required()
        ->type_name("");
    series
        ->add_option_function<std::string>(
            "-L,--length", [&o](const std::string& text) { setLengths(text, o); },
            "subsequence length, at least 2; or MIN:MAX[:STEP]: the motifs of every length "
            "MIN, MIN + STEP, ... up to MAX, and the best lengths")
        ->required()
        ->check(lengthOrRange())
        ->type_name("LENGTH");
    series
        ->add_option("--column", o.column,
                     "CSV: the column to read, by header name or number from 1 (on standard "
                     "input it means CSV)")
        ->type_name("NAME|N");
    series
        ->add_option("--columns", o.columns,
                     "CSV: several channels, the columns NAME,NAME,... (header names or numbers "
                     "from 1) or all: the motif of every number k of channels")
        ->type_name("NAMES|all");
    series->add_flag("--channels", o.channels,
                     "the rows of a 2-D .npy array (channels, values) are channels: the motif of "
                     "every number k of channels");
    series
        ->add_option("--exclusion", o.exclusion,
                     "windows less than E apart never pair, and the windows within E of earlier "
                     "motifs, discords and matches are left out (default LENGTH)")
        ->check(wholeNumber(1))
        ->type_name("E");
    addCommon(series, o);
    return series;
}

// The db subcommand of `app`: its FILE or page files and its LENGTH, then the common options.
CLI::App* addDbCommand(CLI::App& app, Options& o) {
    CLI::App* db = app.add_subcommand(
        "db",
        "motifs of a database: one series per line (text, CSV), a 2-D .npy, raw f64/f32 "
        "rows of LENGTH values, or page files");
    CLI::Option* dbFile =
        db->add_option("FILE", o.file, "the database ('-': standard input, as text or CSV)")
            ->type_name("");
    db->add_option("--pages", o.pages,
                   "page files PREFIX1.txt ... PREFIX<COUNT>.txt of series of LENGTH values")
        ->expected(2)
        ->type_name("PREFIX COUNT")
        ->excludes(dbFile);
    db->add_option("-L,--length", o.length,
                   "values per series, at least 2 (needed by --pages, f64, f32)")
        ->check(singleLength())
        ->check(lengthNumber())
        ->type_name("LENGTH");
    addCommon(db, o);
    return db;
}

// The series options of match and index: the series FILE and how to read it.
void addSeriesInput(CLI::App* app, Options& o, bool required) {
    CLI::Option* file = app->add_option("FILE", o.file,
                                        "the series: text, CSV, .npy, f64 or f32 ('-': standard "
                                        "input, as text or CSV)")
                            ->type_name("");
    if (required)
        file->required();
    app->add_option("--column", o.column,
                    "CSV: the column to read, by header name or number from 1")
        ->type_name("NAME|N");
    addFormatOptions(app, o);
    app->add_option("--threads", o.threads, "threads (default 0: every core)")
        ->check(wholeNumber(0, 4096))
        ->type_name("N");
    app->add_option("--temp", o.temp,
                    "scratch directory for converted input (default: a fresh one under "
                    "$TMPDIR or /tmp)")
        ->type_name("DIR");
    app->add_flag("--json", o.json, "write one JSON document on standard output");
    app->add_flag("-q,--quiet", o.quiet, "no information on standard error");
}

// The match subcommand: the windows of a series nearest a query.
CLI::App* addMatchCommand(CLI::App& app, Options& o) {
    CLI::App* match = app.add_subcommand(
        "match", "the windows of a series nearest a query's shape, exactly, nearest first");
    addSeriesInput(match, o, false);
    match
        ->add_option("--query", o.query,
                     "the query: a file of its values in any format read here (its length is "
                     "LENGTH), or a 2-D .npy of queries, one a row")
        ->type_name("Q");
    match->add_option("--query-at", o.queryAt, "the query is the window of the series at I")
        ->check(wholeNumber(0))
        ->type_name("I");
    match->add_option("-L,--length", o.length, "the query's length (needed by --query-at)")
        ->check(lengthNumber())
        ->type_name("LENGTH");
    match
        ->add_option("--index", o.index,
                     "the index of the series that motif index wrote (then no FILE)")
        ->type_name("DIR");
    match
        ->add_option("--exclusion", o.exclusion,
                     "each match at least E from the ones before, and from the query's own "
                     "window (default LENGTH)")
        ->check(wholeNumber(1))
        ->type_name("E");
    match->add_option("--top", o.top, "the K nearest windows (default 10)")
        ->check(wholeNumber(1, INT_MAX))
        ->type_name("K");
    match->add_option("--radius", o.radius, "every window within distance R, nearest first")
        ->check(distanceNumber())
        ->type_name("R");
    match->add_option("--max-matches", o.maxMatches, "with --radius: at most M (default 10)")
        ->check(wholeNumber(0, INT_MAX))
        ->type_name("M");
    match
        ->add_option("--distance-profile", o.distanceProfile,
                     "write the query's distance to every window to PREFIX_distance.npy "
                     "(float64, inf where a window has no shape; a row a query)")
        ->check(outputName())
        ->type_name("PREFIX");
    match->add_flag("--no-normalize", o.noNormalize,
                    "raw distances: the Euclidean distance of the stored values, not of the "
                    "z-normalised ones (every window of finite values matches, a flat one too; "
                    "an index made with --no-normalize)");
    return match;
}

// The index subcommand: the window summaries of a series, kept for many queries.
CLI::App* addIndexCommand(CLI::App& app, Options& o) {
    CLI::App* index = app.add_subcommand(
        "index", "write the summaries of the windows of LENGTH values of a series, for match");
    addSeriesInput(index, o, true);
    index->add_option("-L,--length", o.length, "the windows' length, at least 2")
        ->required()
        ->check(lengthNumber())
        ->type_name("LENGTH");
    index->add_option("--out", o.out, "the index's directory (made when missing)")
        ->required()
        ->check(outputName())
        ->type_name("DIR");
    index->add_flag("--no-normalize", o.noNormalize,
                    "the summaries of the raw windows, for match --no-normalize");
    return index;
}

// A command-line error as the suite's numbered error.
[[noreturn]] void argumentError(const CLI::ParseError& e) {
    const bool value = dynamic_cast<const CLI::ConversionError*>(&e) ||
                       dynamic_cast<const CLI::ValidationError*>(&e);
    error(value ? kErrInvalidArgument : kErrArgCount,
          std::string(e.what()) + "\nRun with --help for more information.");
}

// Parses the command line into `o`; false when it was a request for help or the version, which
// was answered (the exit status in `status`).
bool parseCommandLine(int argc, char** argv, Options& o, int& status) {
    CLI::App app{
        "Exact motifs of time series: the closest pairs of z-normalised subsequences "
        "of one series, or of whole series of a database.",
        "motif"};
    app.set_version_flag("--version", std::string("motif ") + kVersion);
    app.require_subcommand(1);
    app.footer(
        "Examples:\n"
        "  motif series walk.txt -L 128 --top 3\n"
        "  motif series data.csv --column value -L 256 --json --plot motifs.svg\n"
        "  motif series walk.txt -L 128 --discords 3 --profile walk\n"
        "  motif series a.npy -L 256 --join b.npy --top 3\n"
        "  motif series walk.txt -L 128 --top 2 --radius 8\n"
        "  motif db db.npy --memory 2G\n"
        "  motif db --pages db_ 5 -L 32\n"
        "  motif match walk.txt --query beat.txt --top 5\n"
        "  motif index walk.npy -L 256 --out walk.index\n"
        "  motif match --index walk.index --query-at 1000\n"
        "Run motif series --help (db, match, index) for the options.");
    CLI::App* series = addSeriesCommand(app, o);
    CLI::App* db = addDbCommand(app, o);
    CLI::App* match = addMatchCommand(app, o);
    CLI::App* index = addIndexCommand(app, o);
    // A first word that is neither an option nor a subcommand names an unknown subcommand.
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc > 1 && argv[1][0] != '-' && first != "series" && first != "db" && first != "match" &&
        first != "index")
        error(kErrArgCount, "Unknown subcommand " + quoteInput(argv[1]) +
                                ": the subcommands are series, db, match and index\n"
                                "Run with --help for more information.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError& e) {
        const CLI::App* sub = series->parsed()  ? series
                              : db->parsed()    ? db
                              : match->parsed() ? match
                              : index->parsed() ? index
                                                : &app;
        error(kErrArgCount, std::string(e.what()) + suggestion(sub, sub->remaining()) +
                                "\nRun with --help for more information.");
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() != 0)
            argumentError(e);
        // Through stdio, as the report is: a help text that cannot be written is then told of.
        std::ostringstream out, err;
        status = app.exit(e, out, err);
        std::fputs(out.str().c_str(), stdout);
        std::fputs(err.str().c_str(), stderr);
        return false;
    }
    o.command = series->parsed()  ? "series"
                : db->parsed()    ? "db"
                : match->parsed() ? "match"
                                  : "index";
    if (match->parsed() || index->parsed()) {
        o.haveTop = match->parsed() && match->count("--top") > 0;
        o.haveMaxMatches = match->parsed() && match->count("--max-matches") > 0;
        return true;
    }
    o.isSeries = series->parsed();
    o.haveLength = (o.isSeries ? series : db)->count("--length") > 0;
    o.haveSeed = (o.isSeries ? series : db)->count("--seed") > 0;
    o.haveMaxMatches = (o.isSeries ? series : db)->count("--max-matches") > 0;
    o.haveNeighbors = (o.isSeries ? series : db)->count("--neighbors") > 0;
    return true;
}

// The input as the command line names it; kErrArgCount for options that do not go together.
InputRequest inputRequest(const Options& o) {
    const bool isSeries = o.isSeries;
    InputRequest rq;
    rq.kind = isSeries ? Kind::kSeries : Kind::kDatabase;
    rq.path = o.file;
    rq.column = o.column;
    rq.header = o.header;
    rq.length = o.length;
    if (!o.format.empty())
        rq.format = parseFormat(o.format);
    else if (rq.path == "-" && (!o.column.empty() || !o.delimiter.empty()))
        rq.format = Format::kCsv;  // a column or a delimiter means CSV on standard input
    if (!o.delimiter.empty())
        rq.delimiter = parseDelimiter(o.delimiter);
    if (!o.decimal.empty())
        rq.decimal = o.decimal[0];
    if (!o.pages.empty()) {
        rq.pagesPrefix = o.pages[0];
        rq.pagesCount = positiveArg(o.pages[1].c_str(), "number of page files");
        if (!o.haveLength)
            error(kErrArgCount, "--pages needs -L LENGTH, the values per series");
    } else if (o.file.empty()) {
        error(kErrArgCount,
              "db needs a FILE or --pages PREFIX COUNT\n"
              "Run with --help for more information.");
    }
    const Format format = !rq.pagesPrefix.empty() ? Format::kText
                          : rq.format             ? *rq.format
                                                  : formatOf(rq.path);
    if ((!o.column.empty() || o.header || !o.delimiter.empty()) && format != Format::kCsv)
        error(kErrArgCount, std::string(o.header            ? "--header"
                                        : !o.column.empty() ? "--column"
                                                            : "--delimiter") +
                                " applies to CSV input only, and the input is " +
                                formatName(format));
    if (!o.decimal.empty() && format != Format::kText && format != Format::kCsv)
        error(kErrArgCount,
              std::string("--decimal applies to text and CSV input only, and the input is ") +
                  formatName(format));
    if (!isSeries && !o.column.empty())
        error(kErrArgCount, "--column applies to a series; a CSV database is one series a line");
    if (!o.join.empty() && (o.discords > 0 || o.radius >= 0))
        error(kErrArgCount, std::string(o.discords > 0 ? "--discords" : "--radius") +
                                " applies to one input, not to a join");
    if (o.haveMaxMatches && o.radius < 0)
        error(kErrArgCount, "--max-matches needs --radius R, the distance of a match");
    if (o.haveNeighbors && o.profile.empty())
        error(kErrArgCount, "--neighbors needs --profile PREFIX, the files of the neighbours");
    if (o.sides && o.profile.empty())
        error(kErrArgCount, "--sides needs --profile PREFIX, the files of the neighbours");
    if (o.sides && (!isSeries || !o.join.empty()))
        error(kErrArgCount, std::string("--sides applies to the windows of one series, not to ") +
                                (isSeries ? "a join" : "a database"));
    checkRangeOptions(o);

    return rq;
}

// The search the options ask for, but for the input's size and the scratch directory. The
// processes of a run must cut the same pages and choose the same search: the first one's seed,
// budget and capacity hold for all (free memory and cores may differ between them).
SearchRequest searchRequest(const Options& o, Team& team) {
    SearchRequest r;
    r.kind = o.isSeries ? Kind::kSeries : Kind::kDatabase;
    r.length = o.length;
    r.exclusion = o.exclusion;
    r.top = o.top;
    r.maxDistance = o.maxDistance;
    r.normalize = !o.noNormalize;
    r.seed = team.broadcast(o.haveSeed ? o.seed : clockSeed());
    r.threads = resolveThreads(o.threads);
    r.budget = team.broadcast(o.memory.empty() ? defaultBudget() : parseSize(o.memory));
    r.capacity = static_cast<int64_t>(team.broadcast(static_cast<uint64_t>(o.capacity)));
    r.search = o.search == "fast"      ? SearchChoice::kFast
               : o.search == "classic" ? SearchChoice::kClassic
                                       : SearchChoice::kAuto;
    r.team = &team;
    return r;
}

// The option that gives a field of the request, or null.
const char* optionOf(const std::string& field) {
    static const std::pair<const char*, const char*> options[] = {
        {"length", "--length"},   {"exclusion", "--exclusion"}, {"top", "--top"},
        {"threads", "--threads"}, {"budget", "--memory"},       {"capacity", "--capacity"}};
    for (const auto& [f, option] : options)
        if (field == f)
            return option;
    return nullptr;
}

// The request's check of what the options state, before any input is read, its refusal worded as
// that of the option at fault. A database's LENGTH read from its input, and a join, are checked
// with the input, by plan().
void checkOptions(const SearchRequest& r, const Options& o) {
    if (!o.isSeries && !o.haveLength)
        return;
    try {
        r.check();
    } catch (const RequestError& e) {
        const char* option = optionOf(e.field);
        if (!option)
            throw;
        error(e.code,
              std::string(option) + ": " + e.detail + "\nRun with --help for more information.");
    }
}

// The input as the first process of a team reads (and stages) it, for every member: the others
// never read it whole, the search reads the ranges it needs of the same file.
Input teamInput(Team& team, const std::function<Input()>& prepare) {
    Input in;
    if (team.root())
        in = prepare();
    if (!team.distributed())
        return in;
    in.values.path = team.broadcast(in.values.path);
    in.values.offset = team.broadcast(in.values.offset);
    in.values.itemSize =
        static_cast<int>(team.broadcast(static_cast<uint64_t>(in.values.itemSize)));
    in.values.count = static_cast<int64_t>(team.broadcast(static_cast<uint64_t>(in.values.count)));
    in.format = static_cast<Format>(team.broadcast(static_cast<uint64_t>(in.format)));
    in.rows = static_cast<int64_t>(team.broadcast(static_cast<uint64_t>(in.rows)));
    in.length = static_cast<int>(team.broadcast(static_cast<uint64_t>(in.length)));
    in.staged = team.broadcast(in.staged ? 1 : 0) != 0;
    in.bytes = team.broadcast(in.bytes);
    // A staged copy's block sums, which every member's reads of it are checked against.
    const std::string sums =
        team.broadcast(in.values.sums ? in.values.sums->encode() : std::string());
    if (!team.root() && !sums.empty())
        in.values.sums = std::make_shared<const BlockSums>(BlockSums::decode(sums));
    return in;
}

// Checks the plot file and the profile's files as outputs of a run that reads the files of `rq`
// and the join's; returns the profile's two files, six with sides (none when no profile is asked
// for).
std::vector<std::string> checkOutputs(const Options& o, const InputRequest& rq) {
    InputFiles inputs;
    inputs.add(rq.path);
    inputs.add(o.join);
    for (int64_t p = 1;
         p <= rq.pagesCount && inputs.add(rq.pagesPrefix + std::to_string(p) + ".txt"); ++p) {
    }
    if (!o.plot.empty()) {
        checkOutputTarget(o.plot, "plot file", inputs);
        checkPlotName(o.plot);
    }
    std::vector<std::string> profileFiles =
        o.profile.empty()
            ? std::vector<std::string>{}
            : std::vector<std::string>{o.profile + "_distance.npy", o.profile + "_index.npy"};
    if (o.sides)
        for (const char* side : {"_left", "_right"})
            for (const char* file : {"_distance.npy", "_index.npy"})
                profileFiles.push_back(o.profile + side + file);
    for (const std::string& f : profileFiles)
        checkOutputTarget(f, "profile file", inputs);
    return profileFiles;
}

// A join's second input, read as the first (the same format option, LENGTH and column), its
// progress counted on from the first's `n` values; its objects must be of the first's LENGTH `L`.
Input joinInput(const Options& o, const InputRequest& rq, Team& team, const Scratch& scratch,
                Progress& progress, int64_t n, int L) {
    InputRequest rq2 = rq;
    rq2.path = o.join;
    rq2.pagesPrefix.clear();
    if (o.format.empty())
        rq2.format.reset();
    if (rq2.path == "-" && rq.path == "-")
        error(kErrArgCount, "Standard input holds one input: give the join's as a file");
    if (rq2.path == "-" && team.distributed())
        error(kErrArgCount,
              "Standard input reaches only the first process of an MPI run: give a file");
    scratch.refuseInput(rq2.path);
    Input second = teamInput(team, [&] {
        return prepareInput(rq2, scratch.stagePath("motif-join"),
                            [&](int64_t k) { progress.reading(n + k); });
    });
    progress.clear();
    if (o.isSeries)
        checkSubsequenceLength(second.values.count, L, false);
    else if (second.length != L)
        error(kErrInvalidInput, "The series of " + quoteInput(o.join) + " hold " +
                                    std::to_string(second.length) + " values, those of " +
                                    quoteInput(rq.path) + " " + std::to_string(L) +
                                    ": a join pairs series of one LENGTH");
    return second;
}

// The run on standard error before the search: the reference seed, the input read (`name`),
// the plan and the kept scratch directory, then what the plan warns of.
void describeRun(const SearchRequest& request, const SearchPlan& plan, const Options& o,
                 const std::string& name, const Input& in, const Scratch& scratch) {
    std::fprintf(stderr, "Reference seed: %" PRIu64 " (repeat with --seed %" PRIu64 ")\n",
                 request.seed, request.seed);
    std::fprintf(stderr, "Read %s (%s%s): %" PRId64 " values in %.3f s\n", name.c_str(),
                 formatName(in.format), in.staged ? ", converted" : "", in.values.count,
                 in.seconds);
    printPlan(stderr, request, plan, o.memory.empty(), o.capacity > 0);
    if (o.keep)
        std::fprintf(stderr, "Scratch directory (kept): %s\n", scratch.dir().c_str());
    warnOfPlan(request, plan, o.capacity > 0);
}

// What a run found: the motifs, and what was asked beside them and found.
struct RunFindings {
    TopMotifs top;
    AnalysisRequest asked;
    Analysis analysis;
};

// The motifs of the planned search (code 5 when there is none), then the profile, discords and
// motif sets asked for; every process is done with the scratch directory on return.
RunFindings searchMotifs(const Options& o, const SearchRequest& request, const SearchPlan& plan,
                         const Input& in, const Input& second, const Scratch& scratch, Team& team,
                         Progress& progress) {
    progress.plan(plan);
    SearchData data;
    data.values = in.values;
    data.staged = in.staged;
    data.copyPath = scratch.stagePath(request.join() ? "motif-joined" : "motif-input");
    data.second = second.values;
    pauseForTest("search");
    RunFindings found;
    found.asked = {.profile = !o.profile.empty(),
                   .neighbors = o.neighbors,
                   .sides = o.sides,
                   .discords = o.discords,
                   .radius = o.radius,
                   .maxMatches = o.maxMatches};
    motif::Findings all = findAll(request, plan, data, found.asked, progress,
                                  [&](int j) { progress.startSearch(j); });
    progress.clear();
    if (all.top.motifs.empty())
        error(kErrNoMotif, noMotifCause(request));
    found.top = std::move(all.top);
    found.analysis = std::move(all.analysis);
    team.barrier();  // every process is done with the scratch directory
    progress.clear();
    return found;
}

// The profile's files: every object's nearest distance (float64), then its location (int64);
// with more than one neighbour asked for, a row an object and a column a neighbour. With sides,
// the left lists' two files, then the right lists', alike.
void writeProfile(OutputFiles& outputs, const std::vector<std::string>& files,
                  const NeighbourProfile& p, int asked) {
    const int64_t entries = static_cast<int64_t>(p.distance.size());
    const int64_t columns = asked > 1 ? p.neighbors : 0;
    const std::pair<const double*, const int64_t*> lists[] = {
        {p.distance.data(), p.index.data()},
        {p.leftDistance.data(), p.leftIndex.data()},
        {p.rightDistance.data(), p.rightIndex.data()}};
    for (size_t l = 0; 2 * l < files.size(); ++l) {
        writeNpy(outputs, files[2 * l], "profile file", "<f8", lists[l].first, entries,
                 sizeof(double), columns);
        writeNpy(outputs, files[2 * l + 1], "profile file", "<i8", lists[l].second, entries,
                 sizeof(int64_t), columns);
    }
}

// The report of the run started at `t0`, on standard output: one JSON document with --json,
// else text.
void printReport(const Options& o, const SearchRequest& request, const SearchPlan& plan,
                 const InputRequest& rq, const std::string& name, const Input& in,
                 const RunFindings& found, const std::vector<std::string>& profileFiles,
                 double t0) {
    const RunReport report{.request = request,
                           .plan = plan,
                           .top = found.top,
                           .file = rq.pagesPrefix.empty() ? rq.path : rq.pagesPrefix,
                           .name = name,
                           .format = rq.pagesPrefix.empty() ? formatName(in.format) : "pages",
                           .bytes = in.bytes,
                           .converted = in.staged,
                           .reading = in.seconds,
                           .seconds = (nowMs() - t0) / 1000,
                           .plot = o.plot,
                           .join = o.join,
                           .asked = found.asked,
                           .analysis = &found.analysis,
                           .profileFiles = profileFiles};
    if (o.json)
        std::printf("%s\n", jsonReport(report).c_str());
    else
        printTextReport(stdout, report);
}

// A range of lengths: the motifs of every length, each as -L LENGTH finds them, the best lengths
// and their report (code 5 when no length has a motif), and with --plot the length spectrum.
int lengthsRun(const Options& o, const SearchRequest& request, const InputRequest& rq,
               const Input& in, const Scratch& scratch, Team& team, Progress& progress, double t0) {
    const std::string name = rq.path == "-" ? "standard input" : rq.path;
    const SearchRequest shortest = lengthRequest(request, o.range.min);
    if (!o.quiet && team.root()) {
        describeRun(shortest, motif::plan(shortest), o, name, in, scratch);
        std::fprintf(stderr,
                     "Lengths %d to %d step %d: %" PRId64
                     " lengths, each planned and searched as -L LENGTH alone (the plan above "
                     "is LENGTH %d's)\n",
                     o.range.min, o.range.max, o.range.step, o.range.count(), o.range.min);
    }
    SearchData data;
    data.values = in.values;
    data.staged = in.staged;
    data.copyPath = scratch.stagePath("motif-input");
    LengthsHooks hooks;
    hooks.beforeLength = [&](size_t, const SearchPlan& p) { progress.plan(p); };
    hooks.beforeSearch = [&](int j) { progress.startSearch(j); };
    pauseForTest("search");
    const LengthsFound found = findLengths(request, o.range, data, progress, hooks);
    progress.clear();
    if (!found.any())
        error(kErrNoMotif, noMotifCause(shortest));
    team.barrier();  // every process is done with the scratch directory
    OutputFiles outputs;
    if (!o.plot.empty() && team.root())
        writeLengthsPlot(outputs, o.plot, name, found);
    outputs.commit();
    const LengthsReport report{.request = request,
                               .range = o.range,
                               .found = found,
                               .file = rq.path,
                               .name = name,
                               .format = formatName(in.format),
                               .bytes = in.bytes,
                               .converted = in.staged,
                               .reading = in.seconds,
                               .seconds = (nowMs() - t0) / 1000,
                               .plot = o.plot};
    if (o.json)
        std::printf("%s\n", lengthsJsonReport(report).c_str());
    else
        printLengthsReport(stdout, report);
    if (!o.plot.empty() && !o.quiet && team.root())
        std::fprintf(stderr, "Plot written to %s\n", o.plot.c_str());
    return 0;
}

// match and index: their arguments from the options.
int queryMain(const Options& o, double t0) {
    InputRequest rq;
    if (!o.file.empty())
        rq = inputRequest(o);
    const int threads = resolveThreads(o.threads);
    if (o.command == "index")
        return runIndex({.series = rq,
                         .length = o.length,
                         .out = o.out,
                         .threads = threads,
                         .temp = o.temp,
                         .json = o.json,
                         .quiet = o.quiet,
                         .raw = o.noNormalize},
                        t0);
    if (o.haveTop && o.radius >= 0)
        error(kErrArgCount, "--top and --radius ask for different matches: give one of them");
    if (o.haveMaxMatches && o.radius < 0)
        error(kErrArgCount, "--max-matches needs --radius R, the distance of a match");
    MatchOptions options;
    options.top = o.haveTop ? o.top : 10;
    options.radius = o.radius;
    options.maxMatches = o.maxMatches;
    options.exclusion = o.exclusion;
    return runMatch({.series = rq,
                     .query = o.query,
                     .queryAt = o.queryAt,
                     .length = o.length,
                     .index = o.index,
                     .options = options,
                     .distanceProfile = o.distanceProfile,
                     .threads = threads,
                     .temp = o.temp,
                     .json = o.json,
                     .quiet = o.quiet,
                     .raw = o.noNormalize},
                    t0);
}

// Several channels of one series (the columns of a CSV file, the rows of a 2-D .npy array): the
// k-channel motif of every k, read into memory and searched on every thread.
int channelsMain(const Options& o, double t0) {
    const std::string mode = o.channels ? "--channels" : "--columns";
    if (o.channels && !o.columns.empty())
        error(kErrArgCount,
              "--columns reads columns of a CSV file, --channels the rows of a 2-D "
              ".npy array: give one of them");
    const char* single = !o.profile.empty()      ? "--profile"
                         : !o.join.empty()       ? "--join"
                         : o.discords > 0        ? "--discords"
                         : o.radius >= 0         ? "--radius"
                         : o.top > 1             ? "--top above 1"
                         : !o.plot.empty()       ? "--plot"
                         : o.maxDistance >= 0    ? "--max-distance"
                         : !o.column.empty()     ? "--column"
                         : o.ranged              ? "-L MIN:MAX"
                         : o.search == "classic" ? "--search classic"
                                                 : nullptr;
    if (single)
        error(kErrArgCount,
              std::string(single) + " applies to one channel, not to the channels " + "of " + mode);
    InputRequest rq = inputRequest(o);
    if (!o.columns.empty() && !rq.format && rq.path == "-")
        rq.format = Format::kCsv;
    // Started by an MPI launcher, the processes share the search: the first one reports.
    Team& team = Team::world();
    if (team.distributed() && rq.path == "-")
        error(kErrArgCount, "Standard input reaches only the first process of an MPI run: give a "
                            "file");
    const Format format = rq.format ? *rq.format : formatOf(rq.path);
    if (!o.columns.empty() && format != Format::kCsv)
        error(kErrArgCount, std::string("--columns applies to CSV input only, and the input is ") +
                                formatName(format) +
                                " (the rows of a 2-D .npy array are read with --channels)");
    if (o.channels && format != Format::kNpy)
        error(kErrArgCount, std::string("--channels reads the rows of a 2-D .npy array, and the "
                                        "input is ") +
                                formatName(format) + " (CSV columns are read with --columns)");
    std::vector<std::string> columns;
    for (size_t at = 0; !o.columns.empty() && at <= o.columns.size();) {
        const size_t comma = std::min(o.columns.find(',', at), o.columns.size());
        columns.push_back(o.columns.substr(at, comma - at));
        if (columns.back().empty())
            error(kErrInvalidArgument, "--columns " + quoteInput(o.columns) +
                                           " names an empty column: NAME,NAME,... or all");
        at = comma + 1;
    }
    const ChannelsInput in = readChannels(rq, columns);
    const std::string name = rq.path == "-" ? "standard input" : rq.path;
    const int d = static_cast<int>(in.channels.size());
    const int64_t n = static_cast<int64_t>(in.channels[0].size());
    if (d == 1)
        error(kErrInvalidArgument,
              "Input " + name + " gives one channel: " + mode +
                  " searches several, and plain motif series the motifs of one (--column)");
    checkSubsequenceLength(n, o.length);
    const int64_t exclusion = o.exclusion > 0 ? o.exclusion : o.length;
    const int threads = resolveThreads(o.threads);
    if (!o.quiet && team.root())
        std::fprintf(stderr, "Read %s (%s): %d channels of %" PRId64 " values in %.3f s\n",
                     name.c_str(), formatName(in.format), d, n, in.seconds);
    std::vector<const double*> x;
    for (const std::vector<double>& c : in.channels)
        x.push_back(c.data());
    const ChannelSearch s =
        channelMotifs(x, n, o.length, exclusion, threads, nullptr, o.noNormalize, team);
    if (s.motifs.empty())
        error(kErrNoMotif, "No two windows of " + std::to_string(o.length) + " values at least " +
                               std::to_string(exclusion) + " apart have " +
                               (o.noNormalize ? "finite values" : "shape") +
                               " in a common channel");
    const double seconds = (nowMs() - t0) / 1000;
    if (o.json) {
        nlohmann::ordered_json doc, motifs = nlohmann::ordered_json::array();
        for (const ChannelMotif& m : s.motifs)
            motifs.push_back({{"k", m.k},
                              {"distance", m.distance},
                              {"i", m.i},
                              {"j", m.j},
                              {"channels", m.channels}});
        doc["motifs"] = motifs;
        doc["parameters"] = {
            {"kind", "series"},    {"file", rq.path},        {"format", formatName(in.format)},
            {"length", o.length},  {"exclusion", exclusion}, {"threads", threads},
            {"channels", in.names}};
        if (o.noNormalize)
            doc["parameters"]["normalize"] = false;  // raw distances: said only when asked for
        doc["input"] = {{"values", n}, {"channels", d}, {"bytes", in.bytes}};
        doc["search"] = {{"bound_tests", s.pairs},
                         {"candidates", s.candidates},
                         {"distance_computations", s.distances},
                         {"prepare", s.prepare},
                         {"seconds", s.seconds}};
        doc["times"] = {{"reading", in.seconds}, {"total", seconds}};
        doc["version"] = kVersion;
        std::printf("%s\n", doc.dump(2).c_str());
        return 0;
    }
    std::printf("motif %s: series %s (%s, %d channels of %" PRId64
                " values), LENGTH %d, exclusion zone %" PRId64 "%s\n",
                kVersion, name.c_str(), formatName(in.format), d, n, o.length, exclusion,
                o.noNormalize ? ", raw distances (not z-normalised)" : "");
    std::printf("%4s %14s %12s %12s  %s\n", "k", "distance", "location 1", "location 2",
                "channels");
    for (const ChannelMotif& m : s.motifs) {
        std::string names;
        for (const int c : m.channels)
            names += (names.empty() ? "" : ",") + in.names[c];
        std::printf("%4d %14.6f %12" PRId64 " %12" PRId64 "  %s\n", m.k, m.distance, m.i, m.j,
                    names.c_str());
    }
    std::printf("Time %.3f s: reading %.3f s, summaries %.3f s, searching %.3f s\n", seconds,
                in.seconds, s.prepare, s.seconds);
    std::printf("Channel search, %d thread%s: %" PRId64 " bound tests, %" PRId64
                " pairs measured, %" PRId64 " distances computed\n",
                threads, threads == 1 ? "" : "s", s.pairs, s.candidates, s.distances);
    return 0;
}

int motifMain(int argc, char** argv) {
    const double t0 = nowMs();
    Options o;
    int status = 0;
    if (!parseCommandLine(argc, argv, o, status))
        return status;
    if (o.command == "match" || o.command == "index")
        return queryMain(o, t0);
    if (!o.columns.empty() || o.channels)
        return channelsMain(o, t0);
    // Started by an MPI launcher, the processes share the search: the first one reports.
    Team& team = Team::world();
    SearchRequest request = searchRequest(o, team);
    checkOptions(request, o);
    const InputRequest rq = inputRequest(o);
    // The outputs are checked before the search, not after it, against every file the run
    // reads: none may replace its input.
    const std::vector<std::string> profileFiles = checkOutputs(o, rq);
    const bool isSeries = o.isSeries;
    const Kind kind = rq.kind;

    if (team.distributed() && rq.path == "-")
        error(kErrArgCount,
              "Standard input reaches only the first process of an MPI run: give a "
              "file");
    const bool quiet = o.quiet || !team.root();

    installInterruptHandler();
    // The first process makes and locks the scratch directory; the others join it.
    std::unique_ptr<Scratch> root;
    if (team.root())
        root = std::make_unique<Scratch>(o.temp, o.keep);
    const std::string dir = team.broadcast(root ? root->dir() : std::string());
    const std::string names = team.broadcast(root ? root->protectedNames() : std::string());
    Scratch scratch(dir, o.keep, team.rank(), names,
                    team.broadcast(root ? root->identity() : std::string()));
    scratch.refuseInput(rq.pagesPrefix.empty() ? rq.path : rq.pagesPrefix + "1.txt");
    Progress progress(!quiet && isatty(STDERR_FILENO), runSearches(o), setProgressLineOpen);
    const Input in = teamInput(team, [&] {
        return prepareInput(rq, scratch.stagePath(), [&](int64_t n) { progress.reading(n); });
    });
    progress.clear();

    const int L = isSeries ? o.length : in.length;
    const int64_t n = in.values.count;
    if (isSeries)
        checkSubsequenceLength(n, L, o.join.empty());
    Input second;
    if (!o.join.empty())
        second = joinInput(o, rq, team, scratch, progress, n, L);
    const int64_t n2 = second.values.count;

    request.values = n + n2;
    request.joinValues = n2;
    request.length = L;
    request.scratchDir = scratch.dir();
    if (o.ranged)
        return lengthsRun(o, request, rq, in, scratch, team, progress, t0);
    const SearchPlan plan = motif::plan(request);  // checks the request again, with the input

    const std::string name = rq.pagesPrefix.empty() ? (rq.path == "-" ? "standard input" : rq.path)
                                                    : rq.pagesPrefix + "1.txt ...";
    if (!quiet)
        describeRun(request, plan, o, name, in, scratch);

    const RunFindings found = searchMotifs(o, request, plan, in, second, scratch, team, progress);
    // Every output is put in place only once all of them are written.
    OutputFiles outputs;
    if (!profileFiles.empty() && team.root())
        writeProfile(outputs, profileFiles, found.analysis.profile, found.asked.neighbors);
    if (!o.plot.empty() && team.root())
        writePlot(outputs, o.plot,
                  {kind, name, L, in.values, found.top.motifs, second.values,
                   found.analysis.matches, found.analysis.discords, !o.noNormalize});
    outputs.commit();

    printReport(o, request, plan, rq, name, in, found, profileFiles, t0);
    if (!o.plot.empty() && !quiet)
        std::fprintf(stderr, "Plot written to %s\n", o.plot.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    motif::preferSleepingThreads(argv);
    // Standard output carries only results: errors go to standard error, and with --json as one
    // JSON object on standard output too (looked for before the options are parsed, so that a
    // wrong option is reported as JSON as well).
    bool json = false;
    for (int k = 1; k < argc && std::string_view(argv[k]) != "--"; ++k)
        json = json || std::string_view(argv[k]) == "--json";
    return motif::runProgram(argc, argv, {.pause = false, .onStdout = false, .json = json},
                             motifMain);
}
