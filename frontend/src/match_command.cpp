/*
 * Runs two commands: runMatch finds the windows of a series that lie close to one or more queries,
 * and runIndex writes an index for such searches. runMatch checks its arguments, takes the series
 * from a file or an opened WindowIndex, then prepares queries from a file or from the series
 * itself. It either shares the search among the team or measures a whole distance profile per
 * query. Results go to standard output as JSON or text, while notes go to standard error. Both
 * commands load files through readInput, which stages them in a Scratch that has to be made first.
 */
#include "frontend/match_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "frontend/match_index.h"
#include "frontend/npy.h"
#include "frontend/scratch.h"
#include "motif/args.h"
#include "motif/clock.h"
#include "motif/error.h"
#include "motif/output_files.h"
#include "motif/progress.h"
#include "motif/team.h"
#include "motif/version.h"

namespace motif::frontend {
namespace {

// Copies the whole file into memory, because the callers need one contiguous array: the search
// walks it by pointer and a batch is indexed by row offset.
std::vector<double> readAll(const ValueFile& file) {
    std::vector<double> x(static_cast<size_t>(file.count));
    ValueReader reader(file);
    reader.read(x.data(), file.count);
    return x;
}

// Whether `path` is a .npy file of two dimensions: a batch of queries, one a row.
bool isNpyMatrix(const std::string& path, const std::optional<Format>& format) {
    // Standard input is never looked into, since bytes taken here would be lost to the real read
    // later. Such a query is therefore taken as a single one.
    if ((format ? *format : formatOf(path)) != Format::kNpy || path == "-")
        return false;
    // The test only peeks: it opens the file on its own descriptor and closes it again, and
    // readInput later reads the file from the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;  // reading it tells why
    std::string head(kNpyPrefixBytes, '\0');
    bool matrix = false;
    // The fixed prefix tells how long the whole header is. The header is then read again from
    // offset 0, so that parseNpyHeader gets it in one piece. A short read at either step leaves
    // `matrix` false and the file goes on as a single query.
    if (::read(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size())) {
        const uint64_t length = npyHeaderLength(head, path);
        head.resize(length);
        if (::pread(fd, head.data(), length, 0) == static_cast<ssize_t>(length))
            matrix = parseNpyHeader(head, path).shape.size() == 2;
    }
    ::close(fd);
    return matrix;
}

// What was read: the values and how long it took.
struct Read {
    std::vector<double> values;
    int64_t rows = 1;
    int length = 0;  // of a row (a batch of queries)
    Format format = Format::kText;
    double seconds = 0;
};

// Loads one input into memory and times it, staging included. The caller gives each input its own
// stage name ("motif-input", "motif-query"), which keeps the series and the query apart within one
// scratch directory.
Read readInput(const InputRequest& rq, const Scratch& scratch, const std::string& stage) {
    const double t = nowMs();
    scratch.refuseInput(rq.path);
    const Input in = prepareInput(rq, scratch.stagePath(stage));
    Read r;
    r.values = readAll(in.values);
    r.rows = in.rows;
    // For a database the length is that of one row, otherwise that of the whole input. A batch of
    // 3 rows of 100 values gives length 100 with 300 values, and a plain query of 100 values gives
    // length 100 as well.
    r.length = rq.kind == Kind::kDatabase ? in.length : static_cast<int>(in.values.count);
    r.format = in.format;
    r.seconds = (nowMs() - t) / 1000;
    return r;
}

std::string inputName(const std::string& path) {
    return path == "-" ? "standard input" : path;
}

// Goes to standard error so that standard output carries the result alone and stays parseable with
// JSON. The arguments are passed on to fprintf as they are, so strings need c_str() and the types
// must fit the format.
void note(bool quiet, const char* format, auto... args) {
    if (!quiet)
        std::fprintf(stderr, format, args...);
}

// `v` when `present`, else null.
template <class T>
nlohmann::ordered_json orNull(bool present, const T& v) {
    // Both branches are made JSON values explicitly, as the conditional needs one common type. `v`
    // is evaluated by the caller even when it is not present, so it must be valid to read in
    // either case.
    return present ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json matchesJson(const std::vector<QueryMatch>& matches) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const QueryMatch& m : matches)
        a.push_back({{"i", m.i}, {"distance", m.distance}});
    return a;
}

// Ranks count from 1 in the order of the list, so matches[0] is printed as rank 1. An empty list
// still prints the heading, followed by a line that says so.
void printMatches(const std::vector<QueryMatch>& matches) {
    std::printf("rank       distance     location\n");
    for (size_t r = 0; r < matches.size(); ++r)
        std::printf("%4zu %14.6f %12" PRId64 "\n", r + 1, matches[r].distance, matches[r].i);
    if (matches.empty())
        std::printf("no window matches\n");
}

// Writes the matches of each query one after the other: their count, then each one's location
// and distance.
std::string encodeMatches(const std::vector<std::vector<QueryMatch>>& found) {
    // The fields are copied one by one in the machine's own byte order, so padding in QueryMatch
    // does not travel, but the members must agree on the layout of numbers. A query without
    // matches still writes its count of 0, which keeps its place in the sequence.
    std::string out;
    const auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    for (const auto& list : found) {
        const int64_t n = static_cast<int64_t>(list.size());
        put(&n, sizeof n);
        for (const QueryMatch& m : list) {
            put(&m.i, sizeof m.i);
            put(&m.distance, sizeof m.distance);
        }
    }
    return out;
}

// Reverses encodeMatches and must read the same fields in the same order. Each list starts with
// its own count, so the joined parts of several members decode like one long part. The bytes must
// consist of whole lists, because the end is tested only between lists.
std::vector<std::vector<QueryMatch>> decodeMatches(const std::vector<char>& bytes) {
    std::vector<std::vector<QueryMatch>> out;
    size_t at = 0;
    const auto get = [&](void* p, size_t n) {
        std::memcpy(p, bytes.data() + at, n);
        at += n;
    };
    while (at < bytes.size()) {
        int64_t n = 0;
        get(&n, sizeof n);
        std::vector<QueryMatch> list(static_cast<size_t>(n));
        for (QueryMatch& m : list) {
            get(&m.i, sizeof m.i);
            get(&m.distance, sizeof m.distance);
        }
        out.push_back(std::move(list));
    }
    return out;
}

// The matches of every query, each member of the team answering its part of them (in rank
// order, so that the members' parts joined are the queries in order); every member ends with
// all of them and the team's counts.
std::vector<std::vector<QueryMatch>> shareOfMatches(Team& team, const std::vector<Query>& qs,
                                                    const MatchWindows& w,
                                                    const MatchOptions& options, int threads,
                                                    MatchStats& stats,
                                                    const MatchControl& control) {
    // A process on its own answers all queries directly and skips the encoding.
    if (!team.distributed())
        return findMatches(qs, w, options, threads, stats, control);
    // `first` and `last` bound this member's half-open range of queries. The range may be empty,
    // in which case the member contributes no bytes.
    const auto [first, last] = team.part(static_cast<int64_t>(qs.size()));
    const std::vector<Query> mine(qs.begin() + first, qs.begin() + last);
    const auto found = findMatches(mine, w, options, threads, stats, control);
    const std::string bytes = encodeMatches(found);
    // Each member goes through the gather and then both sums in this order, even when its own part
    // is empty, since these calls need the whole team to take part.
    const auto all = decodeMatches(team.gather(std::vector<char>(bytes.begin(), bytes.end())));
    // Until here the counts cover this member's queries only.
    stats.boundTests = team.sum(stats.boundTests);
    stats.distances = team.sum(stats.distances);
    return all;
}

}  // namespace

int runMatch(const MatchArgs& a, double startMs) {
    // The two sides are equal exactly when both query options are given or neither is. With
    // --query-at 5 alone, the query is empty (true) and queryAt < 0 is false, so the command goes
    // on.
    if (a.query.empty() == (a.queryAt < 0))
        error(kErrArgCount,
              "match needs one query: --query Q, or --query-at I with -L LENGTH\n"
              "Run with --help for more information.");
    if (!a.index.empty() && !a.series.path.empty())
        error(kErrArgCount, "--index DIR reads the series the index was made of: give no FILE");
    if (a.index.empty() && a.series.path.empty())
        error(kErrArgCount,
              "match needs the series FILE, or --index DIR\n"
              "Run with --help for more information.");
    // With an index the length may be left out, because it is taken from the index further down.
    if (a.queryAt >= 0 && a.length == 0 && a.index.empty())
        error(kErrArgCount, "--query-at I needs -L LENGTH, the query's length");
    if (!a.query.empty() && a.query == "-" && a.series.path == "-")
        error(kErrArgCount,
              "Standard input holds one input: give the query or the series as a file");

    // Decided once, ahead of the reading, because it selects how the query is read, how errors
    // name it and how the results are laid out.
    const bool batch = !a.query.empty() && isNpyMatrix(a.query, std::nullopt);
    const std::string profileFile =
        a.distanceProfile.empty() ? std::string() : a.distanceProfile + "_distance.npy";
    // The target is checked against the series, the query and the files of the index before the
    // long work starts, since the profile itself is written only after the search.
    if (!profileFile.empty()) {
        InputFiles inputs;
        inputs.add(a.series.path);
        inputs.add(a.query);
        if (!a.index.empty())
            for (const char* f : {"/index.json", "/values.f64", "/bounds.f32"})
                inputs.add(a.index + f);
        checkOutputTarget(profileFile, "distance profile file", inputs);
    }

    installInterruptHandler();
    // Started by an MPI launcher, the processes share the queries of a batch; each reads the
    // inputs itself (the others into a scratch directory of their own), the first one reports.
    Team& team = Team::world();
    Scratch scratch(team.root() ? a.temp : std::string(), false);

    // The series: read, or the index's.
    std::unique_ptr<WindowIndex> index;
    // With an index only `seconds` is filled in here and the values stay empty, so later code must
    // go through `x` and `n` rather than series.values.
    Read series;
    std::string seriesName;
    if (!a.index.empty()) {
        const double t = nowMs();
        index = std::make_unique<WindowIndex>(a.index);
        series.seconds = (nowMs() - t) / 1000;
        seriesName = index->sourcePath().empty() ? "the series of the index" : index->sourcePath();
        note(a.quiet, "Opened the index %s: %" PRId64 " values, LENGTH %d, checked in %.3f s\n",
             a.index.c_str(), index->count(), index->length(), series.seconds);
        // The stored bounds were computed for one kind of window, raw or z-normalised, and cannot
        // serve the other. The message spells out the command that makes a fitting index, with
        // "SERIES" as the placeholder when the index knows no source path.
        if (index->raw() != a.raw) {
            const std::string source =
                index->sourcePath().empty() ? "SERIES" : quoteInput(index->sourcePath());
            error(
                kErrInvalidArgument,
                "The index " + quoteInput(a.index) + " holds " +
                    (index->raw() ? "raw windows (made with --no-normalize), and the matches asked "
                                    "for are z-normalised"
                                  : "z-normalised windows, and --no-normalize asks for raw "
                                    "distances") +
                    "\nMake " + (a.raw ? "a raw" : "a z-normalised") + " index with motif index " +
                    source + " -L " + std::to_string(index->length()) + " --out " +
                    quoteInput(a.index) + (a.raw ? " --no-normalize" : "") +
                    (a.raw ? "" : ", or match with --no-normalize"));
        }
    } else {
        series = readInput(a.series, scratch, "motif-input");
        seriesName = inputName(a.series.path);
        note(a.quiet, "Read %s (%s): %zu values in %.3f s\n", seriesName.c_str(),
             formatName(series.format), series.values.size(), series.seconds);
    }
    // `x` is borrowed from the index or from `series`, so both have to stay alive and unchanged
    // until the search is over.
    const double* x = index ? index->values() : series.values.data();
    const int64_t n = index ? index->count() : static_cast<int64_t>(series.values.size());

    // The queries: rows of a batch, one query, or a window of the series.
    Read queries;
    int L = a.length;
    std::string queryName;
    if (!a.query.empty()) {
        InputRequest qr;
        // Reading a batch as a database yields its rows one after the other in a single array,
        // with the row length in queries.length.
        qr.kind = batch ? Kind::kDatabase : Kind::kSeries;
        qr.path = a.query;
        queries = readInput(qr, scratch, "motif-query");
        queryName = inputName(a.query);
        if (L > 0 && L != queries.length)
            error(kErrInvalidArgument, "The query " + quoteInput(queryName) + " holds " +
                                           std::to_string(queries.length) + " values, not -L " +
                                           std::to_string(L));
        L = queries.length;
    } else {
        // Only possible with an index: without one, a missing length was refused above, so `index`
        // is not null here.
        if (L == 0)
            L = index->length();
        queryName = "the window at " + std::to_string(a.queryAt) + " of the series";
    }
    // An index holds the bounds of windows of one length only, so a query of another length cannot
    // use it.
    if (index && L != index->length())
        error(kErrInvalidArgument, "The index " + quoteInput(a.index) + " is of LENGTH " +
                                       std::to_string(index->length()) + ", the query of " +
                                       std::to_string(L) + ": make an index of that LENGTH");
    if (L < 2)
        error(kErrInvalidArgument, "A query needs at least 2 values, and " + quoteInput(queryName) +
                                       " holds " + std::to_string(L));
    // Guarantees at least one window. With 1000 values and a query of 100 there are 901 windows,
    // the last one at 900.
    if (L > n)
        error(kErrInvalidArgument, "The query holds " + std::to_string(L) + " values and " +
                                       quoteInput(seriesName) + " only " + std::to_string(n) +
                                       ": a query is at most as long as the series");
    MatchWindows windows = index ? index->windows() : MatchWindows{x, n, L, nullptr};
    // With an index this agrees with index->raw(), as a mismatch has ended the run above.
    windows.raw = a.raw;
    // Must precede the loop below, which reads L values from x + queryAt. With 901 windows, 900 is
    // the largest position accepted.
    if (a.queryAt >= 0 && a.queryAt >= windows.positions())
        error(kErrInvalidArgument, "--query-at " + std::to_string(a.queryAt) +
                                       " is past the last window of the series, at " +
                                       std::to_string(windows.positions() - 1));

    std::vector<Query> qs(static_cast<size_t>(a.queryAt >= 0 ? 1 : queries.rows));
    for (size_t k = 0; k < qs.size(); ++k) {
        // A window of the series is used in place. Otherwise query k starts k * L values into the
        // batch: with L = 100, query 2 begins at value 200. A single query is the case k = 0.
        const double* q = a.queryAt >= 0 ? x + a.queryAt : queries.values.data() + k * L;
        if (!prepareQuery(q, L, qs[k], a.raw))
            error(kErrInvalidInput,
                  (batch ? "Query " + std::to_string(k) + " of " + quoteInput(queryName)
                         : "The query " + quoteInput(queryName)) +
                      (a.raw ? " holds a value that is not a finite number"
                             : " has no shape: its values are all equal, or one is not a finite "
                               "number"));
    }
    MatchOptions options = a.options;
    // An exclusion of zero or less stands for the default, the query's length. It is filled in
    // here so that the search and the report use the same number.
    if (options.exclusion <= 0)
        options.exclusion = L;
    // Holds the position of the query's own window, or a negative number when the query came from
    // a file.
    options.own = a.queryAt;

    // Every window measured where the distances are asked for.
    Progress progress(!a.quiet && isatty(STDERR_FILENO), 1, setProgressLineOpen);
    progress.plan(SearchPlan{});
    progress.startSearch(1);
    const MatchControl control{nullptr, progress.workMeter()};
    const double tMatch = nowMs();
    std::vector<std::vector<QueryMatch>> found;
    std::vector<double> profiles;
    MatchStats stats;
    // Asking for profiles takes another path than findMatches: the distance to each window is
    // computed, and the matches are then picked from that profile. The bound test count is not
    // touched here.
    if (!profileFile.empty()) {
        for (const Query& q : qs) {
            const std::vector<double> d = distanceProfile(q, windows, a.threads, control);
            stats.distances += static_cast<int64_t>(d.size());
            found.push_back(matchesOfProfile(d, options));
            // Profiles are laid end to end in query order, so 3 queries over 901 windows make 2703
            // values.
            profiles.insert(profiles.end(), d.begin(), d.end());
        }
    } else {
        found = shareOfMatches(team, qs, windows, options, a.threads, stats, control);
    }
    progress.clear();
    const double matchSeconds = (nowMs() - tMatch) / 1000;

    if (!profileFile.empty()) {
        OutputFiles outputs;
        // For a batch the number of windows goes along as the row width, because `profiles` itself
        // is flat. A single query passes 0.
        writeNpy(outputs, profileFile, "distance profile file", "<f8", profiles.data(),
                 static_cast<int64_t>(profiles.size()), sizeof(double),
                 batch ? windows.positions() : 0);
        outputs.commit();
    }

    const double seconds = (nowMs() - startMs) / 1000;
    if (a.json) {
        nlohmann::ordered_json j;
        j["version"] = kVersion;
        // Of `top` and `radius` only the one in force is given and the other is null. Likewise
        // either `series` or `index` is null, depending on where the values came from.
        j["parameters"] = {{"series", orNull(a.index.empty(), seriesName)},
                           {"index", orNull(!a.index.empty(), a.index)},
                           {"length", L},
                           {"exclusion", options.exclusion},
                           {"top", orNull(!options.hasRadius(), options.top)},
                           {"radius", orNull(options.hasRadius(), options.radius)},
                           {"max_matches", options.maxMatches},
                           {"threads", a.threads}};
        if (a.raw)
            j["parameters"]["normalize"] = false;  // raw distances: said only when asked for
        j["query"] = {{"source", orNull(!a.query.empty(), queryName)},
                      {"at", orNull(a.queryAt >= 0, a.queryAt)},
                      {"length", L},
                      {"queries", qs.size()}};
        j["series"] = {{"name", seriesName}, {"values", n}, {"windows", windows.positions()}};
        if (batch) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (size_t k = 0; k < found.size(); ++k)
                list.push_back({{"query", k}, {"matches", matchesJson(found[k])}});
            j["queries"] = list;
        } else {
            // Without a batch there is exactly one query, so found[0] exists, even if its list is
            // empty.
            j["matches"] = matchesJson(found[0]);
        }
        j["distance_profile"] = orNull(!profileFile.empty(), profileFile);
        j["bound_tests"] = stats.boundTests;
        j["distance_computations"] = stats.distances;
        j["seconds"] = {{"reading", series.seconds + queries.seconds},
                        {"matching", matchSeconds},
                        {"total", seconds}};
        std::printf("%s\n", j.dump(2).c_str());
        // Returns before the text report, so that standard output holds the JSON document and
        // nothing else.
        return 0;
    }
    // The string built for the batch is a temporary, but it lives until the end of the whole
    // printf statement, so its c_str() remains valid for the call.
    std::printf("motif %s: match of %s (%d values%s) in %s (%" PRId64
                " values), exclusion zone %" PRId64 "%s\n",
                kVersion, queryName.c_str(), L,
                batch ? (", " + std::to_string(qs.size()) + " queries").c_str() : "",
                seriesName.c_str(), n, options.exclusion,
                a.raw ? ", raw distances (not z-normalised)" : "");
    for (size_t k = 0; k < found.size(); ++k) {
        if (batch)
            std::printf("Query %zu:\n", k);
        printMatches(found[k]);
    }
    if (!profileFile.empty())
        std::printf("Distance profile written to %s\n", profileFile.c_str());
    // The total counts from startMs, which the caller took, so it also covers argument checks,
    // preparation and output and may exceed reading plus matching.
    std::printf("Time %.3f s: reading %.3f s, matching %.3f s\n", seconds,
                series.seconds + queries.seconds, matchSeconds);
    std::printf("%" PRId64 " bound tests, %" PRId64 " distances computed\n", stats.boundTests,
                stats.distances);
    return 0;
}

int runIndex(const IndexArgs& a, double startMs) {
    // Checked before the series is read, as it needs nothing but the arguments.
    if (a.length < 2)
        error(kErrInvalidArgument, "index needs -L LENGTH, at least 2");
    installInterruptHandler();
    Scratch scratch(a.temp, false);
    const Read series = readInput(a.series, scratch, "motif-input");
    const std::string name = inputName(a.series.path);
    const int64_t n = static_cast<int64_t>(series.values.size());
    // Together with the check above this ensures at least one window, which WindowIndex demands
    // when it opens the result.
    if (a.length > n)
        error(kErrInvalidArgument, "LENGTH " + std::to_string(a.length) + " exceeds the " +
                                       std::to_string(n) + " values of " + quoteInput(name));
    note(a.quiet, "Read %s (%s): %" PRId64 " values in %.3f s\n", name.c_str(),
         formatName(series.format), n, series.seconds);
    // Standard input has no path to look at again, so its source stays empty. writeIndex then
    // records the series as null, and opening the index skips the comparison with the source.
    const IndexSource source = a.series.path == "-" ? IndexSource{} : sourceOf(a.series.path);
    const double t = nowMs();
    writeIndex(a.out, series.values.data(), n, a.length, source, a.threads, a.raw);
    const double seconds = (nowMs() - t) / 1000;
    // One window starts at each value that still has `length` values from it on: 1000 values and a
    // length of 100 give 901.
    const int64_t windows = n - a.length + 1;
    const uint64_t bytes = sizeof(double) * static_cast<uint64_t>(n) +
                           sizeof(float) * kBoundDims * static_cast<uint64_t>(windows);
    if (a.json) {
        nlohmann::ordered_json j;
        j["version"] = kVersion;
        j["index"] = a.out;
        j["series"] = name;
        j["length"] = a.length;
        j["values"] = n;
        j["windows"] = windows;
        if (a.raw)
            j["normalize"] = false;  // raw distances: said only when asked for
        j["bytes"] = bytes;
        // The checksum of the source is taken before `t`, so its time shows in the total but not
        // under "writing".
        j["seconds"] = {{"reading", series.seconds},
                        {"writing", seconds},
                        {"total", (nowMs() - startMs) / 1000}};
        std::printf("%s\n", j.dump(2).c_str());
        return 0;
    }
    std::printf("Index of %s written to %s: %" PRId64
                " windows of LENGTH %d%s, %.2f MiB, in %.3f s\n",
                name.c_str(), a.out.c_str(), windows, a.length,
                a.raw ? ", raw distances (not z-normalised)" : "", bytes / 1048576.0, seconds);
    return 0;
}

}  // namespace motif::frontend
