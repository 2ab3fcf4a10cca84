// The arguments of the module's functions: arrays of numbers, whole numbers, flags, distances,
// paths, and the requests of the searches made from them.
#include "conversions.h"

#include <cmath>
#include <cstdint>

#include "motif/args.h"
#include "motif/clock.h"
#include "motif/error.h"

namespace motif::python {

// A yes-or-no argument: a bool, a numpy bool or 0 and 1; ValueError for anything else.
bool flagArg(const py::object& v, const char* name) {
    // numpy's bool is not a subclass of Python's, so it has to be asked for by its own type.
    if (PyBool_Check(v.ptr()) || py::isinstance(v, py::module_::import("numpy").attr("bool_")))
        return v.cast<bool>();
    // Admits whatever has __index__, so ints and numpy integers but not the float 1.0. The
    // comparison is between Python ints: 10**30 is simply unequal to 0 and 1 and cannot overflow.
    if (PyIndex_Check(v.ptr())) {
        const py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr()));
        // An __index__ that raises leaves null and a pending Python error, which is passed on as
        // it is.
        if (!i)
            throw py::error_already_set();
        if (i.equal(py::int_(0)) || i.equal(py::int_(1)))
            return i.equal(py::int_(1));
    }
    error(kErrInvalidArgument,
          std::string("Invalid ") + name + ": " + shownArg(v) + " (True or False)");
}

namespace {

// A distance from 0: a finite int, float or numpy number (not a bool); ValueError
// (kErrInvalidArgument) naming the argument otherwise.
double distanceArg(const py::object& v, const char* name) {
    const py::object np = py::module_::import("numpy");
    // Bools are excluded first because Python's bool is an int and would pass the index test as 0
    // or 1.
    const bool number = !PyBool_Check(v.ptr()) && !py::isinstance(v, np.attr("bool_")) &&
                        (PyFloat_Check(v.ptr()) || PyIndex_Check(v.ptr()) ||
                         py::isinstance(v, np.attr("floating")));
    // The -1 for what is no number falls to the range test below, so one message serves both
    // cases.
    double d = number ? PyFloat_AsDouble(v.ptr()) : -1;
    // PyFloat_AsDouble returns -1 on failure but also for a real -1, so the pending error tells
    // them apart. 10**400 sets OverflowError, which must be cleared before the ValueError of this
    // module is raised in its place.
    if (number && d == -1 && PyErr_Occurred()) {
        PyErr_Clear();  // an int too large for a double
        d = -1;
    }
    // isfinite is needed beside the sign test: NaN compares false with 0 and infinity is above it,
    // so both would pass `d < 0`.
    if (!std::isfinite(d) || d < 0)
        error(kErrInvalidArgument,
              std::string("Invalid ") + name + ": " + shownArg(v) + " (a finite number from 0)");
    return d;
}

}  // namespace

Doubles asDoubles(const py::object& x) {
    // A plain conversion fails on pandas' NA, which has no float value, so to_numpy is told to
    // write NaN for it.
    if (py::hasattr(x, "to_numpy") && !py::isinstance<py::array>(x)) {
        const py::object np = py::module_::import("numpy");
        return Doubles(x.attr("to_numpy")(py::arg("dtype") = np.attr("float64"),
                                          py::arg("na_value") = np.attr("nan")));
    }
    return Doubles(x);  // raises numpy's error for what is no array of numbers
}

py::object datetimeIndex(const py::object& x) {
    const py::dict modules = py::module_::import("sys").attr("modules");
    // The empty return is a null object, not Python's None, so a caller tests it as a bool and not
    // with is_none().
    if (!modules.contains("pandas"))
        return {};
    const py::object pd = modules["pandas"];
    if (!py::isinstance(x, pd.attr("Series")))
        return {};
    py::object index = x.attr("index");
    return py::isinstance(index, pd.attr("DatetimeIndex")) ? index : py::object();
}

// The budget is resolved here, so the request no longer tells a given one from the default;
// `budget` of Common still does. `temp` is not carried over: a caller that needs a scratch
// directory sets it itself.
SearchRequest Common::request(Kind kind, int64_t values, int length, int64_t exclusion) const {
    SearchRequest r;
    r.kind = kind;
    r.values = values;
    r.length = length;
    r.exclusion = exclusion;
    r.top = top;
    r.threads = threads;
    r.budget = memoryBudget();
    r.seed = seed;
    r.search = fast ? SearchChoice::kAuto : SearchChoice::kClassic;
    return r;
}

std::string shownArg(const py::object& v) {
    const std::string r = py::repr(v).cast<std::string>();
    // A repr of 41 bytes or more becomes its first 40 and three dots, so a huge array or string
    // cannot flood a message.
    return r.size() > 40 ? r.substr(0, 40) + "..." : r;
}

// Works on Python ints from start to end, so an argument of any size compares exactly with its
// bounds, and a bound may be UINT64_MAX, which an int64_t cannot hold.
py::int_ wholeArg(const py::object& v, const char* name, const py::int_& least,
                  const py::int_& most, bool integralFloat) {
    // Declared to return py::int_ so that each branch can end in `return refuse()`, though it
    // leaves by an exception.
    const auto refuse = [&]() -> py::int_ {
        error(kErrInvalidArgument, std::string("Invalid ") + name + ": " + shownArg(v) +
                                       " (a whole number from " +
                                       py::str(py::handle(least)).cast<std::string>() + " to " +
                                       py::str(py::handle(most)).cast<std::string>() + ")");
    };
    py::int_ i;
    // Has to come before the index test, which True would pass as 1.
    if (PyBool_Check(v.ptr())) {
        return refuse();
    } else if (PyFloat_Check(v.ptr())) {
        const double d = PyFloat_AsDouble(v.ptr());
        // 1e9 equals its floor and passes, 1.5 does not. Infinity equals its own floor, so
        // isfinite has to stop it before PyLong_FromDouble, which raises OverflowError for it.
        if (!integralFloat || !std::isfinite(d) || d != std::floor(d))
            return refuse();
        i = py::reinterpret_steal<py::int_>(PyLong_FromDouble(d));
    } else if (PyIndex_Check(v.ptr())) {
        i = py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr()));
    } else {
        return refuse();
    }
    // Covers both conversions above: null means that a Python error is already set.
    if (!i)
        throw py::error_already_set();
    if (i < least || i > most)
        return refuse();
    return i;
}

int64_t wholeArg64(const py::object& v, const char* name, int64_t least, int64_t most,
                   bool integralFloat) {
    // The bounds are int64_t themselves, so a value that passed them always fits the cast.
    return wholeArg(v, name, py::int_(least), py::int_(most), integralFloat).cast<int64_t>();
}

Common commonArgs(const py::object& top, const py::object& threads, const py::object& memory,
                  const py::object& temp, const py::object& seed, const py::object& fast,
                  const py::object& progress) {
    // The checks run in a fixed order, progress first and fast last, so with several bad arguments
    // the first in that order is the one reported.
    Common c;
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        error(kErrInvalidArgument, "Invalid progress: " + shownArg(progress) +
                                       " (None or a function of phase, done, total)");
    c.top = static_cast<int>(wholeArg64(top, "top", 1, INT32_MAX));
    c.threads = resolveThreads(wholeArg64(threads, "threads", 0, INT32_MAX));
    // None leaves the budget unset, and memoryBudget() then gives the default. Text goes to
    // parseSize; a number counts bytes, and a whole float is allowed, so 1e9 is 1000000000 bytes.
    if (!memory.is_none()) {
        if (py::isinstance<py::str>(memory))
            c.budget = parseSize(memory.cast<std::string>());
        else
            c.budget = static_cast<uint64_t>(wholeArg64(memory, "memory", 1, INT64_MAX, true));
    }
    if (!temp.is_none()) {
        // str, bytes or os.PathLike, as os.fspath takes a path; anything else is refused.
        const py::module_ os = py::module_::import("os");
        // fspath refuses what is no path and fsdecode turns bytes into str. A Python exception
        // from either, one raised by an object's own __fspath__ included, becomes the one message
        // below.
        try {
            c.temp = os.attr("fsdecode")(os.attr("fspath")(temp)).cast<std::string>();
        } catch (const py::error_already_set&) {
            error(kErrInvalidArgument,
                  "Invalid temp: " + shownArg(temp) + " (a path: str, bytes or os.PathLike)");
        }
    }
    // A given seed may use all 64 unsigned bits, which is why this calls wholeArg: wholeArg64
    // stops at 2^63 - 1.
    c.seed = seed.is_none()
                 ? clockSeed()
                 : wholeArg(seed, "seed", py::int_(0), py::int_(UINT64_MAX)).cast<uint64_t>();
    c.fast = flagArg(fast, "fast");
    return c;
}

AnalysisRequest analysisArgs(const py::object& discords, const py::object& radius,
                             const py::object& maxMatches, bool join) {
    AnalysisRequest a;
    a.discords = static_cast<int>(wholeArg64(discords, "discords", 0, INT32_MAX));
    if (!radius.is_none())
        a.radius = distanceArg(radius, "radius");
    if (!maxMatches.is_none()) {
        a.maxMatches = static_cast<int>(wholeArg64(maxMatches, "max_matches", 0, INT32_MAX));
        // A negative radius means none was given, since distanceArg lets no negative value
        // through. Radius must therefore be read before this test.
        if (a.radius < 0)
            error(kErrArgCount, "max_matches needs radius, the distance of a match");
    }
    // With both given, the message names discords. A radius of 0 counts as given.
    if (join && (a.discords > 0 || a.radius >= 0))
        error(kErrArgCount, std::string(a.discords > 0 ? "discords" : "radius") +
                                " applies to one input, not to a join");
    return a;
}

// Returns the same array when it passes: the copy of the handle shares the values. The dimension
// test comes first because shape(0) needs a dimension to exist.
Doubles seriesArray(const Doubles& a, bool second) {
    if (a.ndim() != 1)
        error(kErrInvalidInput, std::string(second ? "The join's" : "A") +
                                    " series is a 1-D array; this one has " +
                                    std::to_string(a.ndim()) + " dimensions");
    if (a.shape(0) == 0)
        error(kErrInvalidInput,
              std::string(second ? "The join's" : "The") + " series holds no values");
    return a;
}

Doubles databaseArray(const Doubles& a, bool second) {
    if (a.ndim() != 2)
        error(kErrInvalidInput, std::string(second ? "The join's" : "A") +
                                    " database is a 2-D array, one series a row; this one has " +
                                    std::to_string(a.ndim()) + " dimension" +
                                    (a.ndim() == 1 ? "" : "s"));
    if (a.shape(0) == 0 || a.shape(1) == 0)
        error(kErrInvalidInput,
              std::string(second ? "The join's" : "The") + " database holds no values");
    // Lengths are int in the functions here, so a row must not hold more values than an int can
    // count.
    if (a.shape(1) > INT32_MAX)
        error(kErrInvalidInput, "Series of " + std::to_string(a.shape(1)) + " values are too long");
    return a;
}

void checkWindowFits(int64_t n, int length) {
    // Equality passes: a series of 100 values holds exactly one window of 100.
    if (length > n)
        error(kErrInvalidArgument, "Invalid subsequence length: " + std::to_string(length) +
                                       " is above the number of values " + std::to_string(n));
}

Doubles joinedDatabase(const py::object& join, int length) {
    // databaseArray has made sure of two dimensions, so shape(1) may be read below.
    const Doubles b = databaseArray(asDoubles(join), true);
    if (b.shape(1) != length)
        error(kErrInvalidInput, "The series of the join hold " + std::to_string(b.shape(1)) +
                                    " values, those of the database " + std::to_string(length) +
                                    ": a join pairs series of one LENGTH");
    return b;
}

}  // namespace motif::python
