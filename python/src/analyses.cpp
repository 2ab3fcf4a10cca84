// The module's searches: the motifs of a series or of a database (series, db), what the motif
// program finds beside them (discords, motif sets, joins) and every object's nearest neighbour
// (profile).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "bindings.h"
#include "cancellation.h"
#include "conversions.h"
#include "frontend/scratch.h"
#include "motif/analysis.h"
#include "motif/args.h"
#include "motif/clock.h"
#include "motif/error.h"
#include "motif/report.h"
#include "motif/request.h"
#include "motif/search.h"
#include "motif/sizes.h"
#include "results.h"

namespace motif::python {
namespace {

// The values of `request` as the searches read them: x in memory, and a join's second input y
// after it. With `needScratch`, a scratch directory (removed with `scratch`) for the copies the
// searches make.
SearchData heldData(const double* x, const double* y, SearchRequest& request,
                    std::unique_ptr<frontend::Scratch>& scratch, bool needScratch,
                    const std::string& temp) {
    SearchData data;
    // Only the pointers are stored here, so the arrays behind x and y must stay alive until the
    // search that reads this data has ended.
    data.held = x;
    // request.values counts both inputs together. With 1000 values in x and 400 in y it is 1400,
    // and taking off joinValues leaves the 1000 of x; without a join joinValues is 0 and the whole
    // count belongs to x.
    data.values.count = request.values - request.joinValues;
    data.secondHeld = y;
    data.second.count = request.joinValues;
    if (needScratch) {
        scratch = std::make_unique<frontend::Scratch>(temp, false);
        // Written into the caller's request, so this function has to run before that request is
        // handed to the search. The directory lasts as long as the caller's `scratch`, which must
        // therefore outlive the search as well.
        request.scratchDir = scratch->dir();
        data.copyPath = scratch->path(request.join() ? "motif-joined.f64" : "motif-input.f64");
    }
    return data;
}

// Everything the search hands back to makeResult(). It holds plain C++ values, so Python objects
// are built from it only after the search is over.
struct Found {
    SearchPlan plan;
    TopMotifs top;
    Analysis analysis;
};

// Up to `top` motifs of the values at x (a join: and y) through the motif program's search, as
// `plan` (plan() of the request) has it, then what `asked` asks beside them; a scratch directory
// (removed after) when the search or the analyses need one.
Found search(const double* x, const double* y, SearchRequest request, const SearchPlan& plan,
             const Common& c, const AnalysisRequest& asked, Observer& observer) {
    Found f;
    f.plan = plan;
    // The observer learns what kind of search follows before the first report arrives, since the
    // work below reports to it while it runs.
    observer.pages = plan.pages;
    observer.fast = plan.fast();
    // Lives in this function so that the directory disappears on return and also when the search
    // is cut short by an exception. The request was taken by value, so the directory's path does
    // not reach the request that the result is later reported from.
    std::unique_ptr<frontend::Scratch> scratch;
    // The classic engine always gets a scratch directory, the fast search only when the plan maps
    // the values from a file. Otherwise no directory is made and `temp` goes unused at this point.
    const SearchData data =
        heldData(x, y, request, scratch, !plan.fast() || plan.mapValues, c.temp);
    Findings all =
        findAll(request, plan, data, asked, observer, [&](int j) { observer.search(j, c.top); });
    // Reports a number one past the last motif asked for, 4 of 3 for a top of 3, once findAll()
    // has returned and the searches for motifs and analyses are behind it.
    observer.search(c.top + 1, c.top);
    if (all.top.motifs.empty())
        error(kErrNoMotif, noMotifCause(request));
    // Moved rather than copied, as the motifs and analyses can be large. `all` is not read
    // afterwards.
    f.top = std::move(all.top);
    f.analysis = std::move(all.analysis);
    return f;
}

// The result of `request` as the JSON report names its fields (see parametersJson for where
// the parameters differ).
PyResult makeResult(const Found& found, const SearchRequest& request, const Common& c,
                    const AnalysisRequest& asked, const Times& times, double t0) {
    // Gathers what the JSON report also takes, so that the parameters shown in Python come from
    // the same function as those of the report. defaultBudget is true when the caller gave no
    // memory budget, which lets the report tell a chosen budget from the default one.
    const RunReport report{.request = request,
                           .plan = found.plan,
                           .top = found.top,
                           .asked = asked,
                           .analysis = &found.analysis,
                           .defaultBudget = !c.budget};
    PyResult r;
    r.motifs = pyMotifs(reportedMotifs(found.top, request.length, &found.analysis), times);
    if (!request.normalize)
        for (PyMotif& mo : r.motifs)  // a raw distance gives no correlation
            mo.correlation = std::numeric_limits<double>::quiet_NaN();
    // Kept apart from the list itself, so that discords not asked for can be told from a search
    // that was asked for them and found none.
    r.discordsAsked = asked.discords > 0;
    r.discords = pyDiscords(found.analysis.discords, times);
    r.timed = times.any();
    r.searches = found.top.searches;
    // Sums the statistics over all searches of the run; r.searches above keeps them one by one.
    const SearchStats t = totals(found.top);
    r.distanceComputations = t.distances;
    r.pageLoads = t.pageLoads;
    // t0 is read on entry to series() or db(), so the time includes checking and converting the
    // arguments as well as the search. Both readings are in milliseconds.
    r.seconds = (nowMs() - t0) / 1000;
    r.seed = request.seed;
    r.parameters = dictFromJson(parametersJson(report, ReportDoor::kPython));
    return r;
}

}  // namespace

// Warns and lets the search go ahead; nothing here changes the request or the plan. It is called
// after planning, because the floor comes from the plan, and before the search, so the user hears
// of a slow or large run while it can still be stopped.
void warnOfPlan(const SearchRequest& request, const SearchPlan& plan) {
    if (const int cores = usableCores(); request.threads > cores)
        warn("threads=" + std::to_string(request.threads) + " is above the " +
             std::to_string(cores) +
             " cores this process may run on: the threads take turns and the search is no "
             "faster");
    // Concerns the fast search alone. With a budget of 100 MB and a floor of 150 MB the search
    // still runs, and the warning says that it may take up to 150 MB.
    if (plan.fast() && request.budget < plan.floor)
        warn("A memory budget of " + formatSize(request.budget) + " is below the " +
             formatSize(plan.floor) +
             " the search with summaries on disk may need: it can take up to that much");
}

namespace {

// The search of `request` over x (a join: and y), cancellable and followed by `progress`, and
// its result, with the times of `times`.
PyResult searchAndReport(const double* x, const double* y, const SearchRequest& request,
                         const Common& c, const AnalysisRequest& asked, const py::object& progress,
                         const Times& times, double t0) {
    // Made once and used for the warnings, the search and the report, so that the parameters
    // reported are those the search really ran with.
    const SearchPlan plan = motif::plan(request);
    warnOfPlan(request, plan);
    Observer observer(!progress.is_none());
    // Captures this frame's variables by reference and reads the values through bare pointers, so
    // the caller must keep its arrays alive until runCancellable() returns. Building the Python
    // result is left to makeResult(), after the work is done.
    const std::function<Found()> work = [&]() -> Found {
        return search(x, y, request, plan, c, asked, observer);
    };
    const Found found = runCancellable(work, observer, progress);
    return makeResult(found, request, c, asked, times, t0);
}

// max_distance: None, or a finite distance from 0.
double maxDistanceArg(const OptionalFloatArg& v) {
    // Stands for no limit. A negative argument is refused below, so a user's value can never be
    // mistaken for it, and 0 remains a real limit that admits only pairs at distance 0.
    if (v.is_none())
        return -1;
    const double d = py::float_(v).cast<double>();
    // isfinite turns away NaN as well as both infinities; NaN would slip through a test for d < 0
    // alone, since comparisons with it are false.
    if (!std::isfinite(d) || d < 0)
        error(kErrInvalidArgument,
              "max_distance " + shownArg(v) + " is not a distance: a finite number from 0");
    return d;
}

PyResult series(const ArrayArg& data, const IntArg& lengthArg, const IntArg& top,
                const OptionalIntArg& exclusionArg, const IntArg& threads, const MemoryArg& memory,
                const PathArg& temp, const OptionalIntArg& seed, const BoolArg& fast,
                const ProgressArg& progress, const OptionalArrayArg& join, const IntArg& discords,
                const OptionalFloatArg& radius, const OptionalIntArg& maxMatches,
                const OptionalFloatArg& maxDistance, const BoolArg& normalize) {
    // Read before the arguments are converted, so the reported seconds cover the whole call.
    const double t0 = nowMs();
    const Common c = commonArgs(top, threads, memory, temp, seed, fast, progress);
    const bool normalized = flagArg(normalize, "normalize");
    // Held in this frame until the search returns, as the search reads the values through
    // a.data(). The same goes for `b` below.
    const Doubles a = seriesArray(asDoubles(data), false);
    const int64_t n = a.shape(0);
    // The upper bound of INT32_MAX is what makes the cast to int lossless.
    const int length = static_cast<int>(wholeArg64(lengthArg, "subsequence length", 1, INT32_MAX));
    checkSubsequenceLength(n, length, join.is_none());
    // Defaults to the window length, so that overlapping windows never pair: with a length of 100,
    // windows 0 and 99 are too close and 0 and 100 may pair.
    const int64_t zone =
        exclusionArg.is_none() ? length : wholeArg64(exclusionArg, "exclusion", 1, INT64_MAX);
    std::optional<Doubles> b;
    if (!join.is_none()) {
        b = seriesArray(asDoubles(join), true);
        checkSubsequenceLength(b->shape(0), length, false);
    }
    // Needs to know whether there is a join, because discords and motif sets are not offered with
    // one.
    const AnalysisRequest asked = analysisArgs(discords, radius, maxMatches, b.has_value());
    const int64_t n2 = b ? b->shape(0) : 0;
    // The request counts the values of both series together, and joinValues then says how many of
    // them belong to the second. With no join n2 is 0, which is also how heldData() ends up with
    // an empty second input.
    SearchRequest request = c.request(Kind::kSeries, n + n2, length, zone);
    request.joinValues = n2;
    request.maxDistance = maxDistanceArg(maxDistance);
    request.normalize = normalized;
    // Comes after the last field is set, so that combinations such as a join with raw distances
    // are judged on the complete request and before any plan is made.
    request.check();
    // The times are taken from the objects the user passed, since the converted arrays hold only
    // the values. The last field tells a join from a single series, which an empty second index
    // alone would not do.
    const Times times{datetimeIndex(data), join.is_none() ? py::object() : datetimeIndex(join),
                      !join.is_none()};
    return searchAndReport(a.data(), b ? b->data() : nullptr, request, c, asked, progress, times,
                           t0);
}

PyResult db(const ArrayArg& data, const IntArg& top, const IntArg& threads, const MemoryArg& memory,
            const PathArg& temp, const OptionalIntArg& seed, const BoolArg& fast,
            const ProgressArg& progress, const OptionalArrayArg& join, const IntArg& discords,
            const OptionalFloatArg& radius, const OptionalIntArg& maxMatches,
            const OptionalFloatArg& maxDistance, const BoolArg& normalize) {
    const double t0 = nowMs();
    const Common c = commonArgs(top, threads, memory, temp, seed, fast, progress);
    const bool normalized = flagArg(normalize, "normalize");
    const Doubles a = databaseArray(asDoubles(data), false);
    const int64_t rows = a.shape(0), cols = a.shape(1);
    // A row is one object, so the length of the objects is simply the number of columns and the
    // user does not give it.
    const int length = static_cast<int>(cols);
    std::optional<Doubles> b;
    if (!join.is_none())
        b = joinedDatabase(join, length);
    const AnalysisRequest asked = analysisArgs(discords, radius, maxMatches, b.has_value());
    const int64_t n2 = b ? b->shape(0) * cols : 0;
    // Counts values, not rows: 50 rows and 20 joined rows of 128 columns give 6400 + 2560 = 8960
    // values, with 2560 of them in joinValues. The exclusion is 0 because whole rows do not
    // overlap as neighbouring windows do.
    SearchRequest request = c.request(Kind::kDatabase, rows * cols + n2, length, 0);
    request.joinValues = n2;
    request.maxDistance = maxDistanceArg(maxDistance);
    request.normalize = normalized;
    request.check();
    // Rows have no place on a time axis, so an empty Times is passed and the result carries plain
    // row numbers.
    return searchAndReport(a.data(), b ? b->data() : nullptr, request, c, asked, progress, Times{},
                           t0);
}

// Every object's nearest admissible neighbours: of each window of a series (1-D) at least
// `exclusion` apart, or of each row of a database (2-D); a join's against the second input's.
ProfileObject profile(const ArrayArg& data, const OptionalIntArg& lengthArg,
                      const OptionalIntArg& exclusionArg, const IntArg& threads,
                      const OptionalArrayArg& join, const MemoryArg& memory, const PathArg& temp,
                      const ProgressArg& progress, const IntArg& neighborsArg,
                      const BoolArg& sidesArg, const BoolArg& normalize) {
    // A profile has no count of motifs, no seed and no choice of engine, so fixed values stand in
    // for them: top 1, seed 0 and the fast search. This lets it share the argument checks of
    // series() and db().
    const Common c =
        commonArgs(py::int_(1), threads, memory, temp, py::int_(0), py::bool_(true), progress);
    const int neighbors = static_cast<int>(wholeArg64(neighborsArg, "neighbors", 1, INT32_MAX));
    const bool sides = flagArg(sidesArg, "sides");
    const bool normalized = flagArg(normalize, "normalize");
    const Doubles in = asDoubles(data);
    if (in.ndim() != 1 && in.ndim() != 2)
        error(kErrInvalidInput,
              "A profile is that of a series (a 1-D array) or of a database "
              "(a 2-D array, one series a row); this array has " +
                  std::to_string(in.ndim()) + " dimensions");
    // The number of dimensions alone decides between windows and rows, so a 2-D array with a
    // single row is still a database of one object.
    const bool isSeries = in.ndim() == 1;
    const Doubles a = isSeries ? seriesArray(in, false) : databaseArray(in, false);
    std::optional<Doubles> b;
    SearchRequest request;
    if (isSeries) {
        // Optional in the signature because a database takes its length from the columns; a series
        // has nothing to derive it from.
        if (lengthArg.is_none())
            error(kErrArgCount, "The profile of a series needs length, the window length");
        const int length =
            static_cast<int>(wholeArg64(lengthArg, "subsequence length", 1, INT32_MAX));
        if (!join.is_none()) {
            // Refused rather than ignored, so that a caller does not believe that nearby locations
            // in the two inputs were kept apart.
            if (!exclusionArg.is_none())
                error(kErrArgCount,
                      "exclusion applies to the windows of one series, not to a "
                      "join: it pairs every window of each input");
            b = seriesArray(asDoubles(join), true);
        }
        // Both inputs are tested separately, as each must hold at least one whole window; a long
        // first series cannot make up for a short second one.
        checkWindowFits(a.shape(0), length);
        if (b)
            checkWindowFits(b->shape(0), length);
        // In a join exclusionArg is None by now, so the zone falls back to the length there.
        const int64_t zone =
            exclusionArg.is_none() ? length : wholeArg64(exclusionArg, "exclusion", 1, INT64_MAX);
        const int64_t n2 = b ? b->shape(0) : 0;
        request = c.request(Kind::kSeries, a.shape(0) + n2, length, zone);
        request.joinValues = n2;
    } else {
        const int length = static_cast<int>(a.shape(1));
        // A length given for rows is only a cross-check: None or 128 is accepted for 128 columns,
        // and 100 is an error instead of a search over parts of the rows.
        if (!lengthArg.is_none() &&
            wholeArg64(lengthArg, "subsequence length", 1, INT32_MAX) != length)
            error(kErrInvalidArgument, "Invalid subsequence length: " + shownArg(lengthArg) +
                                           " (the rows hold " + std::to_string(length) +
                                           " values)");
        // An exclusion given for rows is passed on for the request's check to refuse.
        const int64_t exclusion =
            exclusionArg.is_none() ? 0 : wholeArg64(exclusionArg, "exclusion", 1, INT64_MAX);
        if (!join.is_none())
            b = joinedDatabase(join, length);
        const int64_t n2 = b ? b->shape(0) * length : 0;
        request = c.request(Kind::kDatabase, a.shape(0) * length + n2, length, exclusion);
        request.joinValues = n2;
    }
    request.normalize = normalized;
    const SearchPlan plan = motif::plan(request);  // checks the request
    warnOfPlan(request, plan);
    // Taken after the arrays are final. `a` and `b` stay in this frame, so the pointers hold for
    // as long as the work below runs.
    const double* x = a.data();
    const double* y = b ? b->data() : nullptr;
    // Asks for the profile and leaves the other analyses at their defaults.
    AnalysisRequest asked;
    asked.profile = true;
    asked.neighbors = neighbors;
    asked.sides = sides;
    Observer observer(!progress.is_none());
    const std::function<NeighbourProfile()> work = [&]() -> NeighbourProfile {
        std::unique_ptr<frontend::Scratch> scratch;
        // Made inside the work, so that the scratch directory is gone when the work ends, whether
        // it finished or was stopped. Only mapped values need one here, as the fast search was
        // requested above. heldData() writes the directory into the captured request, which is why
        // this precedes analyse().
        const SearchData held = heldData(x, y, request, scratch, plan.mapValues, c.temp);
        // No motif search runs first: the empty TopMotifs takes the place of earlier findings.
        return analyse(request, plan, held, asked, TopMotifs{}, observer).profile;
    };
    NeighbourProfile p = runCancellable(work, observer, progress);
    // More than one neighbour asked for: a row an object, a column a neighbour.
    const py::ssize_t columns = neighbors > 1 ? p.neighbors : 0;
    // Two arrays, or six with sides, in the order in which the Python tuple is documented. Each
    // vector is moved out of `p`, so its arrays must not be read after this statement.
    const py::tuple arrays = !sides
                                 ? py::make_tuple(ownedArray(std::move(p.distance), columns),
                                                  ownedArray(std::move(p.index), columns))
                                 : py::make_tuple(ownedArray(std::move(p.distance), columns),
                                                  ownedArray(std::move(p.index), columns),
                                                  ownedArray(std::move(p.leftDistance), columns),
                                                  ownedArray(std::move(p.leftIndex), columns),
                                                  ownedArray(std::move(p.rightDistance), columns),
                                                  ownedArray(std::move(p.rightIndex), columns));
    // The tuple as the package's Profile, which gives the windows of a series with times theirs.
    const py::object first = isSeries ? datetimeIndex(data) : py::object();
    // Stays a null object unless there is a second series. Rows have no times, and a null object
    // must become None before it is passed to Python, which the call below does.
    const py::object second = isSeries && !join.is_none() ? datetimeIndex(join) : py::object();
    // Borrowing takes a reference of its own. The object returned by the call is a temporary that
    // gives up its reference at the end of the statement, so taking it over without a new one
    // would leave the result dangling.
    return py::reinterpret_borrow<ProfileObject>(py::module_::import("motif").attr("Profile").attr(
        "_of")(arrays, first ? first : py::none(), second ? second : py::none(), !join.is_none()));
}

}  // namespace

void bindSearches(py::module_& m) {
    // pybind11 matches these names to the C++ parameters by position, not by name. Swapping two of
    // the same type, such as `top` and `threads`, would still compile and quietly exchange their
    // meaning, so a new parameter needs the same place here and in series(). The None defaults
    // reach the function as None and are resolved there.
    m.def("series", &series, py::arg("x"), py::arg("length"), py::arg("top") = 1,
          py::arg("exclusion") = py::none(), py::arg("threads") = 0, py::arg("memory") = py::none(),
          py::arg("temp") = py::none(), py::arg("seed") = py::none(), py::arg("fast") = true,
          py::arg("progress") = py::none(), py::arg("join") = py::none(), py::arg("discords") = 0,
          py::arg("radius") = py::none(), py::arg("max_matches") = py::none(),
          py::arg("max_distance") = py::none(), py::arg("normalize") = true,
          R"(The exact motifs of the subsequences (windows) of `length` values of a series.

Parameters
----------
x : 1-D array of numbers (numpy array, list, pandas Series; NaN or NA: missing values)
length : int, at least 2 -- the window length LENGTH
top : int, default 1 -- the number of motifs: motif j is the closest pair of windows neither
    of which lies within `exclusion` of a window of motifs 1..j-1
exclusion : int or None, default None (LENGTH) -- windows less than `exclusion` apart never
    pair; it is also the exclusion zone of earlier motifs, of discords and of matches
threads : int, default 0 (every core)
memory : int (bytes), str ("512M", "2G") or None (1 GiB, or half the available memory when
    less) -- the budget; the planner keeps the fast search's summaries in memory within it, and
    in cell files in `temp` beyond it
temp : str, os.PathLike or None (a fresh directory under $TMPDIR) -- the scratch directory
seed : int or None (the clock) -- the classic engine's reference draw
fast : bool, default True -- the fast search (False: the classic disk-aware engine)
progress : callable(phase, done, total) or None -- called before each search and as its work
    goes, at most ten times a second
join : 1-D array of numbers or None, default None -- a second series: a motif is then a window
    i of `x` and a window j of `join` (each counted from its series' start), and earlier motifs
    leave out the windows within `exclusion` of their i in `x` and of their j in `join`; the
    fast search only
discords : int, default 0 -- the number of discords: first the window whose nearest window at
    least `exclusion` away is farthest, then each time the farthest one not within `exclusion`
    of the discords before it (ties to the smaller location); not with `join`
radius : float or None, default None -- motif sets: each motif's `matches`, the windows within
    `radius` of one of its two windows, nearest first, each at least `exclusion` from the
    motif's windows and from the matches before it; not with `join`
max_matches : int or None, default None (10) -- at most this many matches a motif (needs
    `radius`)
max_distance : float or None, default None -- no motif farther than this: the motifs stop at
    the first one beyond it (fewer than `top`, or none)
normalize : bool, default True -- z-normalised distances; False: raw ones, the Euclidean
    distance of the values as they are (a flat window is an object too; a motif's
    `correlation` is then NaN, and `parameters["normalize"]` False); the fast search only

Returns
-------
Result: `motifs` (each a Motif: `distance`, `i` < `j` (a join: `i` in `x`, `j` in `join`),
`correlation`, and with a radius `matches`, each a Match: `i`, `distance`; None without one),
`discords` (each a Discord: `i`, `distance`, `neighbor`), `searches` (each a Search: `found`,
`distance_computations`, `bound_tests`, `brute_force_pairs`, `cell_reads`, `page_loads`,
`prepare`, `first_pass`, `merging`, `searching`, `seconds`), the totals
`distance_computations` and `page_loads`, `seconds`, `seed`, `complete` and `parameters`
(with `join`, `discords`, `radius`, `max_matches`). Bad input raises ValueError, file trouble
OSError, a budget too small MemoryError, Ctrl-C KeyboardInterrupt.)");
    // Takes neither a length nor an exclusion, since rows fix their own length and do not overlap.
    // Otherwise the order follows series(), and it must stay in step with the parameters of db().
    m.def("db", &db, py::arg("X"), py::arg("top") = 1, py::arg("threads") = 0,
          py::arg("memory") = py::none(), py::arg("temp") = py::none(),
          py::arg("seed") = py::none(), py::arg("fast") = true, py::arg("progress") = py::none(),
          py::arg("join") = py::none(), py::arg("discords") = 0, py::arg("radius") = py::none(),
          py::arg("max_matches") = py::none(), py::arg("max_distance") = py::none(),
          py::arg("normalize") = true,
          R"(The exact motifs of the rows (series) of a database: any two distinct rows pair.

Parameters
----------
X : 2-D array of numbers, one series a row (numpy array, pandas DataFrame; NaN or NA: missing
    values, and a row holding one is no object)
top : int, default 1 -- the number of motifs: motif j is the closest pair of rows other than
    the rows of motifs 1..j-1
threads, memory, temp, seed, fast, progress : as for series()
join : 2-D array of numbers or None, default None -- a second database of rows as long as
    those of `X`: a motif is then a row i of `X` and a row j of `join`
discords : int, default 0 -- the number of discords: the rows farthest from their nearest other
    row, farthest first (ties to the smaller row); not with `join`
radius : float or None, default None -- motif sets: each motif's `matches`, the other rows
    within `radius` of one of its two rows, nearest first; not with `join`
max_matches : int or None, default None (10) -- at most this many matches a motif (needs
    `radius`)
max_distance : float or None, default None -- as for series()
normalize : bool, default True -- as for series(): False gives raw distances of the rows

Returns
-------
Result, as for series() (`parameters["exclusion"]` is None).)");
}

void bindProfile(py::module_& m) {
    // The order differs from that of series(): `exclusion` comes before `threads`, and `join`
    // before `memory`. Positional calls depend on it, so it must change only together with the
    // parameters of profile().
    m.def(
        "profile", &profile, py::arg("x"), py::arg("length") = py::none(),
        py::arg("exclusion") = py::none(), py::arg("threads") = 0, py::arg("join") = py::none(),
        py::arg("memory") = py::none(), py::arg("temp") = py::none(),
        py::arg("progress") = py::none(), py::arg("neighbors") = 1, py::arg("sides") = false,
        py::arg("normalize") = true,
        R"(Every object's nearest admissible neighbour (or its K nearest), exactly: the windows of a
series, or the rows of a database.

Parameters
----------
x : 1-D array (a series: its windows of `length` values, a pair at least `exclusion` apart) or
    2-D array (a database: its rows, any two distinct rows) of numbers; NaN or NA: missing values
length : int or None, default None -- the window length LENGTH; a series needs it, and for a
    database it is None or the number of columns
exclusion : int or None, default None (LENGTH) -- a window's neighbours start this far from it
    (a series, not a join)
threads : int, default 0 (every core)
join : array of numbers or None, default None -- a second input of the same kind (a database's
    rows as long as those of `x`): each object of `x` against every object of `join`
memory, temp, progress : as for series()
neighbors : int, default 1 -- K, the neighbours of each object, at most the objects there are
    (the objects of `join` in a join)
sides : bool, default False -- also each window's nearest among the windows at least
    `exclusion` before it (left) and after it (right); the windows of one series only
normalize : bool, default True -- z-normalised distances; False: raw ones, the Euclidean
    distance of the values as they are (a flat object is one too)

Returns
-------
(distance, index): numpy arrays of one entry an object of `x` (a series: len(x) - length + 1
windows), float64 and int64: the distance to the nearest admissible neighbour (inf where there
is none, or the object has no shape or a missing value) and its location (-1 then; a join: in
`join`); ties go to the smaller location. Its smallest distance is the first motif's. With
neighbors=K above 1, both are 2-D, of shape (objects, K): row p holds object p's K nearest
admissible neighbours, nearest first (ties to the smaller location), inf and -1 where it has
fewer. With sides=True, (distance, index, left_distance, left_index, right_distance,
right_index): the same, and alike for the left and the right neighbours; the profile's nearest
is the nearer of the two sides' (ties to the smaller location).)");
}

}  // namespace motif::python
