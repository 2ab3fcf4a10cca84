// Queries by example: match, mass and Index, the same search as the motif program's match.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bindings.h"
#include "cancellation.h"
#include "conversions.h"
#include "frontend/match_index.h"
#include "motif/args.h"
#include "motif/error.h"
#include "motif/query_match.h"
#include "results.h"

namespace motif::python {
namespace {

// The queries of `q`: one (a 1-D array) or a batch (a 2-D array, one a row); each must have a
// shape (raw: finite values) and fit in a series of `n` values.
std::vector<Query> queriesOf(const ArrayArg& q, int64_t n, bool& batch, bool raw) {
    // The shape decides the reading: (50,) is one query of 50 values, (3, 50) is three queries of
    // 50, and (1, 50) is still a batch, of one.
    const Doubles a = asDoubles(q);
    if (a.ndim() != 1 && a.ndim() != 2)
        error(kErrInvalidInput,
              "A query is a 1-D array, or a 2-D array of queries, one a row; "
              "this array has " +
                  std::to_string(a.ndim()) + " dimensions");
    batch = a.ndim() == 2;
    const int64_t rows = batch ? a.shape(0) : 1;
    const int64_t length = batch ? a.shape(1) : a.shape(0);
    // One value cannot show a shape, so 2 is the least, and raw queries are held to it too. The
    // rows of a 2-D array share one length, so this check and the next cover the whole batch.
    if (length < 2)
        error(kErrInvalidArgument,
              "A query needs at least 2 values, and this one holds " + std::to_string(length));
    // A series of n values has n - length + 1 windows, so a query as long as the series has
    // exactly one window to meet and a longer one has none.
    if (length > n)
        error(kErrInvalidArgument, "The query holds " + std::to_string(length) +
                                       " values and the series only " + std::to_string(n) +
                                       ": a query is at most as long as the series");
    // Row k is read at data() + k * length, so the third query of a (3, 50) array starts at value
    // 100. This relies on the rows lying one after another in memory, without strides. The first
    // row that prepareQuery refuses ends the call, and in a batch the message gives its number,
    // counted from 0.
    std::vector<Query> qs(static_cast<size_t>(rows));
    for (int64_t k = 0; k < rows; ++k)
        if (!prepareQuery(a.data() + k * length, static_cast<int>(length), qs[k], raw))
            error(kErrInvalidInput,
                  (batch ? "Query " + std::to_string(k) : std::string("The query")) +
                      (raw ? " holds a value that is not a finite number"
                           : " has no shape: its values are all equal, or one is not a finite "
                             "number"));
    return qs;
}

// Turns the Python arguments into search options, each checked against its range before any search
// starts. `length` is the query's length and serves only as the default exclusion.
MatchOptions optionsOf(const IntArg& top, const OptionalFloatArg& radius, const IntArg& maxMatches,
                       const OptionalIntArg& exclusion, int length) {
    MatchOptions o;
    // Checked even when a radius is given, so a bad `top` raises in both modes.
    o.top = static_cast<int>(wholeArg64(top, "top", 1, INT32_MAX));
    if (!radius.is_none()) {
        // NaN and infinity are refused along with negative values. A radius of 0 is allowed and
        // asks for windows at distance 0. Without a radius the field keeps the default of
        // MatchOptions.
        o.radius = radius.cast<double>();
        if (!std::isfinite(o.radius) || o.radius < 0)
            error(kErrInvalidArgument,
                  "radius " + shownArg(radius) + " is not a distance: a finite number from 0");
    }
    o.maxMatches = static_cast<int>(wholeArg64(maxMatches, "max_matches", 0, INT32_MAX));
    // By default chosen windows do not overlap: with a query of 50 values and a match at 100, the
    // next may start at 50 or before, or at 150 or after. An exclusion of 1 lets neighbouring
    // windows both match, and 0 is refused.
    o.exclusion = exclusion.is_none() ? length : wholeArg64(exclusion, "exclusion", 1, INT64_MAX);
    return o;
}

// The matches as the results hold them, with the times of the series' index (if any).
py::object pyMatches(const std::vector<std::vector<QueryMatch>>& found, bool batch,
                     const py::object& times) {
    // Gives one Python list for each query, in the order of the queries.
    py::list out;
    for (const auto& list : found) {
        std::vector<PyMatch> ms;
        for (const QueryMatch& m : list)
            ms.push_back({m.i, m.distance, times ? Times::at(times, m.i) : py::none()});
        out.append(py::cast(ms));
    }
    // Only a 1-D query is unwrapped to its own list. A batch of one row stays a list holding one
    // list, so the depth of the result follows the shape of q and not the number of queries.
    return batch ? py::object(out) : py::object(out[0]);
}

// The matches of the queries of `q` among the windows `w`, cancellable and followed.
py::object runMatches(const ArrayArg& q, const MatchWindows& base, const IntArg& top,
                      const OptionalFloatArg& radius, const IntArg& maxMatches,
                      const OptionalIntArg& exclusion, const IntArg& threads,
                      const ProgressArg& progress, const py::object& times, int indexLength) {
    // Set by queriesOf, and needed again at the end to choose the form of the result.
    bool batch = false;
    const std::vector<Query> qs = queriesOf(q, base.count, batch, base.raw);
    // The queries of a batch are rows of one array, so the first one's length is that of them all.
    const int length = static_cast<int>(qs[0].values.size());
    // An `indexLength` of 0 means there is no index, and the query may then have any length that
    // fits. An index serves one window length only, so a query of 60 values against an index of
    // length 50 is refused.
    if (indexLength > 0 && length != indexLength)
        error(kErrInvalidArgument, "The index is of length " + std::to_string(indexLength) +
                                       ", the query of " + std::to_string(length));
    const MatchOptions o = optionsOf(top, radius, maxMatches, exclusion, length);
    const int nThreads = resolveThreads(wholeArg64(threads, "threads", 0, 4096));
    // The caller's windows come without the query's length or are const, so a copy gets it here.
    // The copy still points at the caller's values, which must stay alive until the search
    // returns.
    MatchWindows w = base;
    w.length = length;
    // The observer carries the cancel flag and the work meter that the search is handed below. It
    // is told whether the caller gave a progress argument.
    Observer observer(!progress.is_none());
    // The work holds its inputs by reference and touches no Python object: the arguments were all
    // read into C++ values above. Keep it so, and make Python objects only from what
    // runCancellable returns.
    const std::function<std::vector<std::vector<QueryMatch>>()> work = [&] {
        MatchStats stats;
        return findMatches(qs, w, o, nThreads, stats, {&observer.cancel, observer.workMeter()});
    };
    return pyMatches(runCancellable(work, observer, progress), batch, times);
}

py::object match(const ArrayArg& q, const ArrayArg& x, const IntArg& top,
                 const OptionalFloatArg& radius, const IntArg& maxMatches,
                 const OptionalIntArg& exclusion, const IntArg& threads,
                 const ProgressArg& progress, const BoolArg& normalize) {
    // The search code speaks of `raw`, the opposite of the Python argument: normalize=True gives
    // raw == false.
    const bool raw = !flagArg(normalize, "normalize");
    const Doubles a = seriesArray(asDoubles(x), false);
    // Taken from x itself, because the converted array holds only numbers and no longer knows the
    // index of a pandas Series.
    const py::object times = datetimeIndex(x);
    // These windows point into `a`, which therefore has to outlive runMatches. The length of 0 is
    // a placeholder that runMatches replaces with the query's length.
    MatchWindows w{a.data(), a.shape(0), 0, nullptr};
    w.raw = raw;
    return runMatches(q, w, top, radius, maxMatches, exclusion, threads, progress, times, 0);
}

py::array_t<double> mass(const ArrayArg& q, const ArrayArg& x, const IntArg& threads,
                         const BoolArg& normalize) {
    const bool raw = !flagArg(normalize, "normalize");
    const Doubles a = seriesArray(asDoubles(x), false);
    bool batch = false;
    const std::vector<Query> qs = queriesOf(q, a.shape(0), batch, raw);
    // Decided by the number of dimensions, so a 2-D array of a single row is refused as well.
    if (batch)
        error(kErrInvalidInput, "mass takes one query, a 1-D array");
    const int nThreads = resolveThreads(wholeArg64(threads, "threads", 0, 4096));
    // Unlike match, the query's length is known here, so it goes in at once. For a series of 1000
    // values and a query of 50 the profile has 951 entries.
    MatchWindows w{a.data(), a.shape(0), static_cast<int>(qs[0].values.size()), nullptr};
    w.raw = raw;
    // There is no progress argument, so the observer follows nothing and serves for cancelling
    // only.
    Observer observer(false);
    const std::function<std::vector<double>()> work = [&] {
        return distanceProfile(qs[0], w, nThreads, {&observer.cancel, observer.workMeter()});
    };
    return ownedArray(runCancellable(work, observer, py::none()));
}

// An index of a series' windows on disk, for many queries.
class PyIndex {
  public:
    PyIndex(const ArrayArg& x, const IntArg& length, const PathArg& path, const IntArg& threads,
            const BoolArg& normalize) {
        const bool raw = !flagArg(normalize, "normalize");
        const Doubles a = seriesArray(asDoubles(x), false);
        // The length and its fit in the series are checked before writeIndex runs, so a wrong
        // length raises before anything is written to the path.
        const int L = static_cast<int>(wholeArg64(length, "length", 2, INT32_MAX));
        checkWindowFits(a.shape(0), L);
        path_ = pathOf(path);
        frontend::writeIndex(path_, a.data(), a.shape(0), L, {},
                             resolveThreads(wholeArg64(threads, "threads", 0, 4096)), raw);
        // The index has to be written before it can be opened. Only the path is passed on, and `a`
        // ends with this constructor, so the object does not hold on to the caller's array.
        index_ = std::make_shared<frontend::WindowIndex>(path_, false);
    }
    // Opens an index that already exists and writes nothing; Index.open comes through here.
    explicit PyIndex(const std::string& path)
        : path_(path), index_(std::make_shared<frontend::WindowIndex>(path)) {}

    // Of the index's kind unless `normalize` asks for the other one, which is refused.
    py::object match(const ArrayArg& q, const IntArg& top, const OptionalFloatArg& radius,
                     const IntArg& maxMatches, const OptionalIntArg& exclusion,
                     const IntArg& threads, const ProgressArg& progress,
                     const py::object& normalize) const {
        // `normalize` and `raw` are opposites, so equal values mean a conflict: normalize=True
        // with a raw index, or normalize=False with a z-normalised one. None accepts the index as
        // it is.
        if (!normalize.is_none() && flagArg(normalize, "normalize") == index_->raw())
            error(kErrInvalidArgument,
                  "The index " + quoteInput(path_) + " holds " +
                      (index_->raw() ? "raw windows (made with normalize=False), and "
                                       "normalize=True asks for z-normalised ones"
                                     : "z-normalised windows, and normalize=False asks for raw "
                                       "distances") +
                      "\nMake an index of that kind with motif.Index(x, " +
                      std::to_string(index_->length()) + ", path" +
                      (index_->raw() ? "" : ", normalize=False") + ")");
        // The empty object stands for no time index, so these matches carry no times. Passing the
        // index's length makes runMatches refuse queries of another length.
        return runMatches(q, index_->windows(), top, radius, maxMatches, exclusion, threads,
                          progress, py::object(), index_->length());
    }
    bool normalize() const { return !index_->raw(); }
    int length() const { return index_->length(); }
    int64_t values() const { return index_->count(); }
    const std::string& path() const { return path_; }

  private:
    static std::string pathOf(const PathArg& p) {
        // Caught here to name the missing argument, where os.fspath would raise a TypeError about
        // None.
        if (p.is_none())
            error(kErrInvalidArgument, "Index needs path, the index's directory");
        // Going through os.fspath lets a pathlib.Path serve as well as a string, and makes an
        // object that is no path raise TypeError.
        return py::str(py::module_::import("os").attr("fspath")(p)).cast<std::string>();
    }

    std::string path_;
    // Shared, so that a copy of a PyIndex, such as one returned by value from `open`, uses the
    // same opened index and does not read it again.
    std::shared_ptr<frontend::WindowIndex> index_;
};

}  // namespace

// The defaults that are None are told apart from real values later: no radius means a top-k
// search, and no exclusion means the query's length.
void bindQueries(py::module_& m) {
    m.def("match", &match, py::arg("q"), py::arg("x"), py::arg("top") = 10,
          py::arg("radius") = py::none(), py::arg("max_matches") = 10,
          py::arg("exclusion") = py::none(), py::arg("threads") = 0,
          py::arg("progress") = py::none(), py::arg("normalize") = true,
          R"(The windows of a series nearest a query's shape, exactly, nearest first.

Parameters
----------
q : 1-D array of numbers, the query (its length is the windows'), or a 2-D array of queries,
    one a row
x : 1-D array of numbers, the series (NaN: missing values; a window holding one never matches)
top : int, default 10 -- the nearest windows, each at least `exclusion` from the ones before
    (ties to the smaller location)
radius : float or None, default None -- instead, every window within `radius` of the query,
    nearest first, each at least `exclusion` from the ones before
max_matches : int, default 10 -- with a radius, at most this many
exclusion : int or None, default None (the query's length)
threads : int, default 0 (every core)
progress : as for series()
normalize : bool, default True -- z-normalised distances; False: raw ones, the Euclidean
    distance of the stored values (every window of finite values matches, a flat one too, and
    a flat query is one)

Returns
-------
A list of Match (`i`, `distance`; `time` for a pandas Series with a DatetimeIndex); for a 2-D
q, one such list a query. A query without shape (all values equal) raises ValueError.)");
    m.def("mass", &mass, py::arg("q"), py::arg("x"), py::arg("threads") = 0,
          py::arg("normalize") = true,
          R"(The query's exact z-normalised distance to every window of the series: a float64
array of len(x) - len(q) + 1 entries, inf where a window has no shape or a missing value.
With normalize=False the raw distances, inf where a window holds a value that is not finite.)");
    py::class_<PyIndex> index(m, "Index",
                              "The summaries of the windows of `length` values of a series, "
                              "written once to the directory `path` for many queries; "
                              "Index.open(path) opens one that motif index or Index wrote; "
                              "normalize=False makes one of raw windows, for raw distances.");
    // Users see the class as motif.Index, although the extension module that defines it is _motif.
    index.attr("__module__") = "motif";
    index
        .def(py::init<const ArrayArg&, const IntArg&, const PathArg&, const IntArg&,
                      const BoolArg&>(),
             py::arg("x"), py::arg("length"), py::arg("path"), py::arg("threads") = 0,
             py::arg("normalize") = true)
        .def_static(
            "open",
            [](const PathArg& path) {
                return PyIndex(
                    py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>());
            },
            py::arg("path"), "Opens an index, checked against its checksums and its series.")
        .def("match", &PyIndex::match, py::arg("q"), py::arg("top") = 10,
             py::arg("radius") = py::none(), py::arg("max_matches") = 10,
             py::arg("exclusion") = py::none(), py::arg("threads") = 0,
             py::arg("progress") = py::none(), py::arg("normalize") = py::none(),
             "As motif.match, among the index's windows, of the index's kind (normalize, when "
             "given, must be the index's).")
        .def_property_readonly("normalize", &PyIndex::normalize)
        .def_property_readonly("length", &PyIndex::length)
        .def_property_readonly("values", &PyIndex::values)
        .def_property_readonly("path", &PyIndex::path)
        .def("__repr__", [](const PyIndex& i) {
            // The path goes through Python's repr, so quotes and backslashes in it are escaped as
            // in a Python literal.
            return "Index(path=" + py::repr(py::str(i.path())).cast<std::string>() +
                   ", length=" + std::to_string(i.length()) +
                   ", values=" + std::to_string(i.values()) + ")";
        });
}

}  // namespace motif::python
