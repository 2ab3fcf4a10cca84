// The motifs of every length of a range (lengths): each length's motifs as series() finds them
// for that length, and the lengths ranked by their length-normalised distance.
#include "motif/lengths.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "cancellation.h"
#include "conversions.h"
#include "frontend/scratch.h"
#include "motif/args.h"
#include "motif/clock.h"
#include "motif/error.h"
#include "motif/lengths_report.h"
#include "motif/report.h"
#include "results.h"

namespace motif::python {
namespace {

// What lengths() returns: the motifs of every length, the best lengths, what the searches cost.
struct PyLengths {
    // Each length here has its key in byLength: lengths() fills both in one loop, and lengthsFrame
    // looks the motifs up by it.
    std::vector<int> lengths;
    py::dict byLength;  // length -> list of Motif
    std::vector<BestLength> best;
    // The searches of all lengths one after another, length by length; the two counts below are
    // sums over them.
    std::vector<SearchStats> searches;
    int64_t distanceComputations = 0, pageLoads = 0;
    double seconds = 0;
    uint64_t seed = 0;
    py::dict parameters;
};

std::string bestRepr(const BestLength& b) {
    // Python's own repr of a float is the shortest text that reads back as the same value;
    // std::to_string would cut it to six decimals.
    const auto number = [](double v) { return py::repr(py::float_(v)).cast<std::string>(); };
    return "BestLength(length=" + std::to_string(b.length) + ", distance=" + number(b.distance) +
           ", normalized=" + number(b.normalized) + ", i=" + std::to_string(b.i) +
           ", j=" + std::to_string(b.j) + ")";
}

// Both __eq__ and __hash__ are built on this tuple, so equal objects have equal hashes. A field
// added to one must reach the other, which this keeps in one place.
py::tuple bestFields(const BestLength& b) {
    return py::make_tuple(b.length, b.distance, b.normalized, b.i, b.j);
}

// One row a length, in the range's order: its first motif (NaN and -1 without one) and the
// number of motifs found.
FrameObject lengthsFrame(const PyLengths& r) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    py::list rows;
    for (const int L : r.lengths) {
        const py::list motifs = r.byLength[py::int_(L)];
        py::dict row;
        row["length"] = L;
        // A length without motifs still gets its row with every key. The -1 keeps i and j whole
        // numbers, where a NaN would turn their columns into floats.
        if (motifs.empty()) {
            row["distance"] = nan;
            row["normalized"] = nan;
            row["i"] = -1;
            row["j"] = -1;
            row["correlation"] = nan;
        } else {
            const py::object m = motifs[0];
            const double d = m.attr("distance").cast<double>();
            row["distance"] = d;
            // Dividing by the root of the length makes lengths comparable: a distance of 6 at
            // length 36 and one of 8 at length 64 both give 1.
            row["normalized"] = d / std::sqrt(static_cast<double>(L));
            row["i"] = m.attr("i");
            row["j"] = m.attr("j");
            row["correlation"] = m.attr("correlation");
        }
        row["found"] = motifs.size();
        rows.append(row);
    }
    // Named outright so that the order of the columns is fixed here and does not hang on the keys
    // of the rows.
    const std::vector<std::string> columns = {"length", "distance",    "normalized", "i",
                                              "j",      "correlation", "found"};
    // Only the wrapper type changes, so that the signature shows pandas.DataFrame; borrow takes a
    // reference of its own before the temporary releases its one.
    return py::reinterpret_borrow<FrameObject>(
        py::module_::import("pandas").attr("DataFrame")(rows, py::arg("columns") = columns));
}

// Checks the arguments and plans every length on the calling thread, runs findLengths through
// runCancellable on raw pointers, and only then turns what was found into Python objects.
PyLengths lengths(const ArrayArg& data, const IntArg& minArg, const IntArg& maxArg,
                  const IntArg& stepArg, const IntArg& top, const OptionalIntArg& exclusionArg,
                  const IntArg& threads, const MemoryArg& memory, const PathArg& temp,
                  const ProgressArg& progress, const BoolArg& normalize) {
    // Started before the checks, so `seconds` also covers converting the array and planning, not
    // the searches alone.
    const double t0 = nowMs();
    const bool normalized = flagArg(normalize, "normalize");
    const Common c = commonArgs(top, threads, memory, temp, py::int_(0), py::bool_(true), progress);
    const Doubles a = seriesArray(asDoubles(data), false);
    const int64_t n = a.shape(0);
    LengthRange range;
    // The bounds here only make the casts to int lossless. A 0 passes them and is left to
    // checkLengthRange, which judges the three together.
    range.min = static_cast<int>(wholeArg64(minArg, "min", 0, INT32_MAX));
    range.max = static_cast<int>(wholeArg64(maxArg, "max", 0, INT32_MAX));
    range.step = static_cast<int>(wholeArg64(stepArg, "step", 0, INT32_MAX));
    checkLengthRange(range);
    // Testing the longest length against the series is enough: where it fits, the shorter ones do
    // too.
    checkSubsequenceLength(n, range.max, true);
    // 0 stands for no exclusion given, as Common::request takes it. It cannot come from the
    // caller, whose value has to be at least 1.
    const int64_t exclusion =
        exclusionArg.is_none() ? 0 : wholeArg64(exclusionArg, "exclusion", 1, INT64_MAX);
    // Made for the shortest length; lengthRequest derives each length's own request from it, so
    // settings for all lengths belong here, before the first plan.
    SearchRequest request = c.request(Kind::kSeries, n, range.min, exclusion);
    request.normalize = normalized;
    request.check();
    // What the plans warn of, once: the threads, and the budget below the largest floor.
    SearchPlan worst = motif::plan(lengthRequest(request, range.min));
    // Keeps the plan with the largest floor among the fast ones, so one warning stands for the
    // range: floors of 100, 300 and 200 give the plan of 300. With no such plan above it, the
    // shortest length's plan stays.
    for (const int L : range.lengths()) {
        const SearchPlan p = motif::plan(lengthRequest(request, L));
        if (p.fast() && p.floor > worst.floor)
            worst = p;
    }
    // Comes before the search starts: where the warnings filter turns the warning into an
    // exception, the call ends here with no work done.
    warnOfPlan(request, worst);
    Observer observer(!progress.is_none());
    // The total that progress counts towards: 3 motifs of 50 lengths make 150 searches. The
    // product is taken in 64 bits and capped, since top alone may be as large as an int allows.
    const int searches = static_cast<int>(
        std::min<int64_t>(int64_t{c.top} * range.count(), std::numeric_limits<int>::max()));
    // Taken out here so that the work below reads a plain pointer and no Python object. `a` owns
    // the values and outlives the run.
    const double* x = a.data();
    const std::function<LengthsFound()> work = [&]() -> LengthsFound {
        // A scratch directory for the search on disk, made on the worker (removed there too).
        std::unique_ptr<frontend::Scratch> scratch;
        // Declared after `scratch`, so it is destroyed before the directory its copyPath points
        // into. The directory goes when this function is left, by an exception too.
        SearchData held;
        held.held = x;
        held.values.count = n;
        // A copy, so that the scratch directory is set for the search alone and `request`, used
        // later for the report, stays as the caller's arguments made it.
        SearchRequest base = request;
        LengthsHooks hooks;
        hooks.beforeSearch = [&](int j) { observer.search(j, searches); };
        // Lengths may differ in their plans, so the observer is given the pages and kind of search
        // of each before it starts.
        hooks.beforeLength = [&](size_t, const SearchPlan& p) {
            observer.pages = p.pages;
            observer.fast = p.fast();
        };
        // One directory serves the whole range, so the loop stops at the first length that needs
        // it: if of 100, 200 and 300 only 200 does, it is made there and 300 is not looked at. If
        // none does, nothing is written to disk here.
        for (const int L : range.lengths()) {
            const SearchPlan p = motif::plan(lengthRequest(request, L));
            if (p.mapValues || !p.fast()) {
                scratch = std::make_unique<frontend::Scratch>(c.temp, false);
                base.scratchDir = scratch->dir();
                held.copyPath = scratch->path("motif-input.f64");
                break;
            }
        }
        LengthsFound found = findLengths(base, range, held, observer, hooks);
        observer.search(searches + 1, searches);
        return found;
    };
    const LengthsFound found = runCancellable(work, observer, progress);
    // An error only if no length has a motif. Where some have one, the others stay in the result
    // with an empty list. The cause given is that of the shortest length.
    if (!found.any())
        error(kErrNoMotif, noMotifCause(lengthRequest(request, range.min)));
    PyLengths r;
    for (const LengthMotifs& l : found.lengths) {
        r.lengths.push_back(l.length);
        std::vector<PyMotif> motifs = pyMotifs(reportedMotifs(l.top, l.length, nullptr), Times{});
        if (!normalized)
            for (PyMotif& m : motifs)  // a raw distance gives no correlation
                m.correlation = std::numeric_limits<double>::quiet_NaN();
        // The cast copies the motifs into Python objects, so the correlations have to be
        // overwritten before it.
        r.byLength[py::int_(l.length)] = py::cast(motifs);
        r.searches.insert(r.searches.end(), l.top.searches.begin(), l.top.searches.end());
        const SearchStats t = totals(l.top);
        r.distanceComputations += t.distances;
        r.pageLoads += t.pageLoads;
    }
    r.best = found.best;
    // nowMs counts milliseconds: a difference of 2500 is reported as 2.5 seconds.
    r.seconds = (nowMs() - t0) / 1000;
    r.seed = request.seed;
    // request.budget holds a number either way, so whether it is the default can only be told from
    // c.budget being unset.
    const LengthsReport report{
        .request = request, .range = range, .found = found, .defaultBudget = !c.budget};
    r.parameters = dictFromJson(lengthsParametersJson(report, ReportDoor::kPython));
    return r;
}

}  // namespace

// pybind11 writes a signature when a function is bound, so a class has to be registered before it
// is used to appear under its Python name: BestLength, then Lengths, then the function.
void bindLengths(py::module_& m) {
    py::class_<BestLength> best(m, "BestLength",
                                "A length's first motif: the length, the distance, distance / "
                                "sqrt(length) (normalized) and the locations i < j.");
    // Shows the type as motif.BestLength instead of under the name of the extension module.
    best.attr("__module__") = "motif";
    // Read-only because the hash is computed from these fields: a change would lose an object
    // already held in a set or dict.
    best.def_readonly("length", &BestLength::length)
        .def_readonly("distance", &BestLength::distance)
        .def_readonly("normalized", &BestLength::normalized)
        .def_readonly("i", &BestLength::i)
        .def_readonly("j", &BestLength::j)
        .def("to_dict", [](const BestLength& b) { return dictFromJson(bestLengthJson(b)); })
        .def(
            "__eq__",
            [](const BestLength& a, const BestLength& b) {
                // With is_operator, an operand of another type gives NotImplemented instead of a
                // TypeError, so comparing with a plain tuple is just False.
                return bestFields(a).equal(bestFields(b));
            },
            py::is_operator())
        .def("__hash__", [](const BestLength& b) { return py::hash(bestFields(b)); })
        .def("__repr__", &bestRepr);

    py::class_<PyLengths> result(m, "Lengths",
                                 "The motifs of every length of a range and the best lengths.");
    result.attr("__module__") = "motif";
    // The vectors become a new Python list on each read, so changing such a list leaves the result
    // alone. by_length is the stored dict itself, and an edit of it shows in to_frame().
    result.def_readonly("lengths", &PyLengths::lengths)
        .def_readonly("by_length", &PyLengths::byLength)
        .def_readonly("best", &PyLengths::best)
        .def_readonly("searches", &PyLengths::searches)
        .def_readonly("distance_computations", &PyLengths::distanceComputations)
        .def_readonly("page_loads", &PyLengths::pageLoads)
        .def_readonly("seconds", &PyLengths::seconds)
        .def_readonly("seed", &PyLengths::seed)
        .def_readonly("parameters", &PyLengths::parameters)
        .def("to_frame", &lengthsFrame,
             "A pandas DataFrame (needs pandas), one row a length in the range's order: length, "
             "and its first motif's distance, normalized (distance / sqrt(length)), i, j and "
             "correlation (NaN and -1 where the length has none), and found, its motifs found.")
        .def("__repr__", [](const PyLengths& r) {
            // Shows the number of lengths, not the lengths, and the first of `best`, which is the
            // lowest normalised distance.
            return "Lengths(lengths=" + std::to_string(r.lengths.size()) +
                   ", best=" + (r.best.empty() ? std::string("None") : bestRepr(r.best[0])) +
                   ", seconds=" + py::repr(py::float_(r.seconds)).cast<std::string>() + ")";
        });

    // The Arg parameter types accept any object, so a wrong type is refused by the checks in
    // lengths() with a ValueError naming the argument, not by pybind11 with a TypeError.
    m.def("lengths", &lengths, py::arg("x"), py::arg("min"), py::arg("max"), py::arg("step") = 1,
          py::arg("top") = 1, py::arg("exclusion") = py::none(), py::arg("threads") = 0,
          py::arg("memory") = py::none(), py::arg("temp") = py::none(),
          py::arg("progress") = py::none(), py::arg("normalize") = true,
          R"(The exact motifs of every window length min, min + step, ... up to max of a series.

Each length's motifs are those series(x, length, top=top, exclusion=exclusion) finds: the
exclusion zone is each length's own unless `exclusion` is given, then that one for all.

Parameters
----------
x : 1-D array of numbers (numpy array, list, pandas Series; NaN or NA: missing values)
min, max : int -- the shortest length (at least 2) and the longest (at least min, at most what
    the series holds)
step : int, default 1 -- the step between two lengths
top : int, default 1 -- the motifs of each length
exclusion, threads, memory, temp, progress, normalize : as for series() (progress counts the
    searches of all lengths)

Returns
-------
Lengths: `by_length` (a dict length -> list of Motif), `best` (every length's first motif as a
BestLength: `length`, `distance`, `normalized` = distance / sqrt(length), `i`, `j`; by
normalized ascending, ties to the smaller length), `lengths`, `searches`, the totals
`distance_computations` and `page_loads`, `seconds`, `seed`, `parameters`, and to_frame(), one
row a length. Bad input raises ValueError (a range with no motif at any length too), Ctrl-C
KeyboardInterrupt.)");
}

}  // namespace motif::python
