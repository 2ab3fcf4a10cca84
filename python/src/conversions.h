#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "motif/analysis.h"
#include "motif/budget.h"
#include "motif/request.h"

namespace motif::python {

namespace py = pybind11;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// An argument taken as whatever object it is (the function checks it and raises ValueError for
// what it refuses), shown in the function's signature as `Tag::name`.
template <class Tag>
class Arg : public py::object {
  public:
    Arg() = default;
    Arg(py::handle h, borrowed_t) : py::object(h, borrowed_t{}) {}
    Arg(py::handle h, stolen_t) : py::object(h, stolen_t{}) {}
    static bool check_(py::handle h) { return h.ptr() != nullptr; }
};

namespace names {
#define MOTIF_ARG_NAME(Name, text)                                 \
    struct Name {                                                  \
        static constexpr auto name = py::detail::const_name(text); \
    }
MOTIF_ARG_NAME(Array, "numpy.ndarray");
MOTIF_ARG_NAME(OptionalArray, "Optional[numpy.ndarray]");
MOTIF_ARG_NAME(Int, "int");
MOTIF_ARG_NAME(OptionalInt, "Optional[int]");
MOTIF_ARG_NAME(OptionalFloat, "Optional[float]");
MOTIF_ARG_NAME(Bool, "bool");
MOTIF_ARG_NAME(Memory, "Union[int, float, str, None]");
MOTIF_ARG_NAME(Path, "Union[str, os.PathLike, None]");
MOTIF_ARG_NAME(Progress, "Optional[Callable[[str, int, int], object]]");
MOTIF_ARG_NAME(Profile, "motif.Profile");
MOTIF_ARG_NAME(Time, "Optional[pandas.Timestamp]");
MOTIF_ARG_NAME(Frame, "pandas.DataFrame");
#undef MOTIF_ARG_NAME
}  // namespace names

using ArrayArg = Arg<names::Array>;
using OptionalArrayArg = Arg<names::OptionalArray>;
using IntArg = Arg<names::Int>;
using OptionalIntArg = Arg<names::OptionalInt>;
using OptionalFloatArg = Arg<names::OptionalFloat>;
using BoolArg = Arg<names::Bool>;
using MemoryArg = Arg<names::Memory>;
using PathArg = Arg<names::Path>;
using ProgressArg = Arg<names::Progress>;
using ProfileObject = Arg<names::Profile>;
using TimeObject = Arg<names::Time>;
using FrameObject = Arg<names::Frame>;

// `text` as a motif.MotifWarning (a RuntimeWarning) at the caller's line: shown as the warnings
// filter says, raised as an exception where it makes warnings errors.
void warn(const std::string& text);

// What the plan of `request` warns of, as the motif program does, as Python warnings: more
// threads than cores, a budget below what the search may need whatever it is.
void warnOfPlan(const SearchRequest& request, const SearchPlan& plan);

// The DatetimeIndex of a pandas Series, or null for anything else (pandas is not imported for
// it: an object can only be a Series once pandas is loaded).
py::object datetimeIndex(const py::object& x);

// The values as C-contiguous float64: the array itself when it is one, else one converted copy.
// A pandas Series or DataFrame (or any array with to_numpy) is taken as float64 with its missing
// values, nullable NA included, as NaN.
Doubles asDoubles(const py::object& x);

// What every search is given: the number of motifs, threads, memory budget, scratch directory,
// seed and the choice of search.
struct Common {
    int top = 1;
    int threads = 1;
    uint64_t seed = 0;
    std::optional<uint64_t> budget;  // bytes, from `memory`
    // The memory budget of the searches: `memory`, or the default.
    uint64_t memoryBudget() const { return budget ? *budget : defaultBudget(); }
    std::string temp;
    bool fast = true;

    // The request of a search of `values` values with objects of `length` values (`exclusion`
    // 0: none given).
    SearchRequest request(Kind kind, int64_t values, int length, int64_t exclusion) const;
};

// An argument as a message shows it: its repr (which escapes what is not printable), cut short.
std::string shownArg(const py::object& v);

// A whole-number argument from `least` to `most`: an int or a numpy integer (not a bool) or, with
// `integralFloat`, a float without a fraction (memory=1e9). Anything else, of any type, raises
// ValueError (kErrInvalidArgument) naming the argument and what it takes.
py::int_ wholeArg(const py::object& v, const char* name, const py::int_& least,
                  const py::int_& most, bool integralFloat = false);
// The same as an int64_t.
int64_t wholeArg64(const py::object& v, const char* name, int64_t least, int64_t most,
                   bool integralFloat = false);

// A yes-or-no argument: a bool, a numpy bool or 0 and 1; ValueError for anything else.
bool flagArg(const py::object& v, const char* name);

// Those from the function's arguments, each checked (ValueError naming the one refused); progress
// is None or a callable.
Common commonArgs(const py::object& top, const py::object& threads, const py::object& memory,
                  const py::object& temp, const py::object& seed, const py::object& fast,
                  const py::object& progress);

// What a run finds beside its motifs: `discords` discords, and with `radius` each motif's set
// of at most `max_matches` objects (None: 10; it needs a radius). A join has neither.
AnalysisRequest analysisArgs(const py::object& discords, const py::object& radius,
                             const py::object& maxMatches, bool join);

// The values of a series (or, `second`, of a join's second series): a 1-D array of values.
Doubles seriesArray(const Doubles& a, bool second);

// The values of a database (or, `second`, of a join's second database): a 2-D array, a series
// a row.
Doubles databaseArray(const Doubles& a, bool second);

// A window of `length` values fits in the `n` values of a series. (The profile needs no more:
// where no two windows lie far enough apart, a window has no neighbour.)
void checkWindowFits(int64_t n, int length);

// A join's second database: rows of `length` values, as the first's.
Doubles joinedDatabase(const py::object& join, int length);

// A vector as a numpy array that owns it: one-dimensional, or with `columns` positive, rows of
// that many values (C order).
template <class T>
py::array_t<T> ownedArray(std::vector<T>&& v, py::ssize_t columns = 0) {
    auto* held = new std::vector<T>(std::move(v));
    const py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    const auto size = static_cast<py::ssize_t>(held->size());
    if (columns > 0)
        return py::array_t<T>(std::vector<py::ssize_t>{size / columns, columns}, held->data(),
                              owner);
    return py::array_t<T>(size, held->data(), owner);
}

}  // namespace motif::python

namespace pybind11::detail {
template <class Tag>
struct handle_type_name<motif::python::Arg<Tag>> {
    static constexpr auto name = Tag::name;
};
}  // namespace pybind11::detail
