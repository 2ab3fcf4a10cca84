// The Python module: exact motifs of numpy arrays through the suite's fast search (on the
// array's memory) or its classic disk-aware engine (through the motif program's top-k search),
// and what the motif program finds beside them: the profile, discords, motif sets and joins.
#include <pthread.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frontend/scratch.h"
#include "motif/analysis.h"
#include "motif/args.h"
#include "motif/budget.h"
#include "motif/clock.h"
#include "motif/collector.h"
#include "motif/error.h"
#include "motif/report.h"
#include "motif/request.h"
#include "motif/search.h"
#include "motif/version.h"

namespace py = pybind11;
using namespace motif;

namespace {

// ---- Results ------------------------------------------------------------------------------

// A match and a discord as the searches find them, a motif as the reports show it.
using PyMatch = Match;
using PyDiscord = Discord;
using PyMotif = ReportedMotif;

struct PyResult {
    std::vector<PyMotif> motifs;
    bool discordsAsked = false;
    std::vector<PyDiscord> discords;
    std::vector<SearchStats> searches;
    int64_t distanceComputations = 0, pageLoads = 0;
    double seconds = 0;
    uint64_t seed = 0;
    py::dict parameters;
};

// A value of the reports' JSON as the Python object it stands for: an object as a dict (in its
// order), an array as a list, null as None.
py::object pyFromJson(const ReportJson& j) {
    using T = ReportJson::value_t;
    switch (j.type()) {
        case T::boolean:
            return py::bool_(j.get<bool>());
        case T::number_integer:
            return py::int_(j.get<int64_t>());
        case T::number_unsigned:
            return py::int_(j.get<uint64_t>());
        case T::number_float:
            return py::float_(j.get<double>());
        case T::string:
            return py::str(j.get_ref<const std::string&>());
        case T::array: {
            py::list list;
            for (const ReportJson& v : j)
                list.append(pyFromJson(v));
            return list;
        }
        case T::object: {
            py::dict dict;
            for (const auto& [name, v] : j.items())
                dict[py::str(name)] = pyFromJson(v);
            return dict;
        }
        default:
            return py::none();
    }
}

py::dict dictFromJson(const ReportJson& j) {
    return py::reinterpret_borrow<py::dict>(pyFromJson(j));
}

// A Python object (the dict a result was pickled as) read back as the reports' JSON: dicts,
// lists and tuples, None, bools, ints, floats and strings.
ReportJson jsonFromPy(const py::handle& o) {
    if (o.is_none())
        return nullptr;
    if (PyBool_Check(o.ptr()))
        return o.cast<bool>();
    if (PyFloat_Check(o.ptr()))
        return o.cast<double>();
    if (PyIndex_Check(o.ptr())) {
        const py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(o.ptr()));
        if (!i)
            throw py::error_already_set();
        return i < py::int_(0) ? ReportJson(i.cast<int64_t>()) : ReportJson(i.cast<uint64_t>());
    }
    if (py::isinstance<py::str>(o))
        return o.cast<std::string>();
    if (py::isinstance<py::dict>(o)) {
        ReportJson j = ReportJson::object();
        for (const auto& [name, v] : py::reinterpret_borrow<py::dict>(o))
            j[py::str(name).cast<std::string>()] = jsonFromPy(v);
        return j;
    }
    if (py::isinstance<py::list>(o) || py::isinstance<py::tuple>(o)) {
        ReportJson j = ReportJson::array();
        for (const py::handle v : o)
            j.push_back(jsonFromPy(v));
        return j;
    }
    throw py::type_error(std::string("Not a value of a result: an object of type ") +
                         Py_TYPE(o.ptr())->tp_name);
}

// An object read back from its dict with `read`: a dict that lacks one of its fields, or holds
// one of another type, raises ValueError.
template <class T>
T fromDict(const py::handle& d, T (*read)(const ReportJson&)) {
    try {
        return read(jsonFromPy(d));
    } catch (const ReportJson::exception& e) {
        throw py::value_error(std::string("Not the state of a result: ") + e.what());
    }
}

// ---- Errors -------------------------------------------------------------------------------

void translateMotifError(const MotifError& e) {
    std::string text = e.hasDetail ? e.detail : "";
    const std::string numbered = numberedMessage(e.code);
    if (!numbered.empty())
        text += (text.empty() ? "" : "\n") + numbered;
    PyObject* type = PyExc_ValueError;
    switch (e.code) {
        case kErrMemory:
            type = PyExc_MemoryError;
            break;
        case kErrFileNotFound:
        case kErrOutputFile:
        case kErrDescriptor:
        case kErrCorruptPage:
            type = PyExc_OSError;
            break;
        default:
            break;
    }
    PyErr_SetString(type, text.c_str());
}

// ---- Progress and cancellation ------------------------------------------------------------

struct Event {
    const char* phase;
    int64_t done, total;
};

// Follows the searches on the worker thread: queues the progress events for the calling thread
// (the classic engine's phases and pages; before each search), holds the meter on which every
// search counts its work (the fast search's stages: cells, diagonals, blocks of rows; the rows of
// the classic engine's page pairs), and hands every search the cancel flag.
class Observer : public RunObserver {
  public:
    explicit Observer(bool events) : events_(events) {}

    std::atomic<bool> cancel{false};
    int64_t pages = 1;  // pages of a search, the total of its phase events
    bool fast = true;   // the plan is a fast search: it has stages, not passes and pages

    const std::atomic<bool>* cancelFlag() override { return &cancel; }
    WorkMeter* workMeter() override { return &meter_; }
    void onPhaseStart(Phase p) override { phase(phaseName(p), 0); }
    void onFirstPassStep(int64_t done, const Motif&) override { phase("first pass", done); }
    void onRunPair(Phase p, int64_t first, int64_t, int64_t) override {
        phase(phaseName(p), first - 1);
    }
    void onPhaseEnd(Phase p, double, double) override { phase(phaseName(p), pages); }
    // Before search j of `top`, and (j = top + 1) after the last.
    void search(int j, int top) {
        meter_.start("", 0);
        push("search", j - 1, top);
    }

    // The events queued, and the meter's stage when it moved since the last call.
    std::vector<Event> take() {
        std::lock_guard<std::mutex> lock(mu_);
        const WorkMeter::Reading w = meter_.read();
        const double now = nowMs();
        // As the command line's progress line: at most ten a second.
        if (events_ && w.stage && *w.stage && now - lastAt_ >= 100 &&
            (w.stage != last_.stage || w.done != last_.done)) {
            queue_.push_back({w.stage, std::min(w.done, w.total), w.total});
            last_ = w;
            lastAt_ = now;
        }
        return std::exchange(queue_, {});
    }

  private:
    void phase(const char* name, int64_t done) {
        if (!fast)
            push(name, done, pages);
    }
    void push(const char* phase, int64_t done, int64_t total) {
        if (cancel.load(std::memory_order_relaxed))
            throw Cancelled();
        if (!events_)
            return;
        std::lock_guard<std::mutex> lock(mu_);
        queue_.push_back({phase, done, total});
    }

    WorkMeter meter_;
    WorkMeter::Reading last_{"", 0, 0};
    double lastAt_ = 0;
    bool events_;
    std::mutex mu_;
    std::vector<Event> queue_;
};

// SIGTERM and SIGHUP end the process as they would without the module, but only once the
// searches running have stopped and removed their scratch directories. While any search runs, a
// handler of the module's stands in for the default action (never for a handler Python code
// installed, nor for an ignored signal): it only notes the signal, which cancels the searches, and
// the last one to stop puts the default action back and raises the signal again. A second signal
// meanwhile ends the process at once. Searches start and stop with the GIL held, which guards the
// count of those running.
class EndingSignals {
  public:
    EndingSignals() {
        if (running_++ == 0)
            install();
    }
    ~EndingSignals() {
        if (running_ > 0 && --running_ == 0)
            restore();
    }
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

    // Whether one of the signals came while a search ran.
    static bool caught() { return caught_.load() != 0; }
    // Once no search runs, raises the signal that came (if one did) again: the process ends by it.
    static void raiseCaught() {
        const int sig = caught_.load();
        if (sig == 0 || running_ > 0)
            return;  // none came, or the last search to stop raises it
        caught_ = 0;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(sig);
    }

  private:
    static constexpr int kSignals[] = {SIGTERM, SIGHUP};
    static_assert(std::atomic<int>::is_always_lock_free, "the handler sets an atomic");

    static void setDefault(int sig) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        sigaction(sig, &sa, nullptr);
    }
    static void onSignal(int sig) {
        if (caught_.exchange(sig) != 0) {
            setDefault(sig);
            ::raise(sig);  // delivered as the handler returns
        }
    }
    static void install() {
        static const bool forks = [] {
            // A child forked meanwhile runs no search: the signals act on it as by default.
            pthread_atfork(nullptr, nullptr, [] {
                if (running_ > 0)
                    restore();
                running_ = 0;
                caught_ = 0;
            });
            return true;
        }();
        (void)forks;
        struct sigaction ours;
        std::memset(&ours, 0, sizeof ours);
        ours.sa_handler = onSignal;
        ours.sa_flags = SA_RESTART;
        sigemptyset(&ours.sa_mask);
        for (const int sig : kSignals) {
            struct sigaction now;
            if (sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
                now.sa_handler == SIG_DFL)
                sigaction(sig, &ours, nullptr);
        }
    }
    // The default action back where the module's handler still stands (Python code may have
    // installed its own meanwhile).
    static void restore() {
        for (const int sig : kSignals) {
            struct sigaction now;
            if (sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
                now.sa_handler == onSignal)
                setDefault(sig);
        }
    }

    static inline int running_ = 0;
    static inline std::atomic<int> caught_{0};
};

// Runs `work` on a worker thread with the GIL released. The calling thread wakes every 50 ms,
// takes the GIL, delivers the progress events and checks for signals; a signal (Ctrl-C raises
// KeyboardInterrupt) or an exception of the callback cancels the search, and is raised once the
// worker has stopped. SIGTERM or SIGHUP cancels it too, and ends the process once it has stopped
// (EndingSignals).
template <class T>
T runCancellable(const std::function<T()>& work, Observer& observer, const py::object& progress) {
    std::optional<EndingSignals> ending(std::in_place);
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> result;
    std::exception_ptr failure;
    std::optional<py::error_already_set> pending;
    auto deliver = [&] {
        for (const Event& e : observer.take())
            if (!pending && !progress.is_none()) {
                try {
                    progress(e.phase, e.done, e.total);
                } catch (py::error_already_set& err) {
                    pending.emplace(std::move(err));
                    observer.cancel = true;
                }
            }
    };
    {
        py::gil_scoped_release release;
        std::thread worker([&] {
            try {
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mu);
            done = true;
            cv.notify_all();
        });
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mu);
                if (cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; }))
                    break;
            }
            if (EndingSignals::caught())
                observer.cancel = true;
            py::gil_scoped_acquire gil;
            deliver();
            if (!pending && PyErr_CheckSignals() != 0) {
                pending.emplace();  // takes the exception the signal's handler raised
                observer.cancel = true;
            }
        }
        worker.join();
    }
    // The worker's scratch directory is gone: a SIGTERM or SIGHUP that came may end the process.
    ending.reset();
    EndingSignals::raiseCaught();
    deliver();
    if (pending)
        throw std::move(*pending);
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

// ---- Arguments ----------------------------------------------------------------------------

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The values as C-contiguous float64: the array itself when it is one, else one converted copy.
// A pandas Series or DataFrame (or any array with to_numpy) is taken as float64 with its missing
// values, nullable NA included, as NaN.
Doubles asDoubles(const py::object& x) {
    if (py::hasattr(x, "to_numpy") && !py::isinstance<py::array>(x)) {
        const py::object np = py::module_::import("numpy");
        return Doubles(x.attr("to_numpy")(py::arg("dtype") = np.attr("float64"),
                                          py::arg("na_value") = np.attr("nan")));
    }
    return Doubles(x);  // raises numpy's error for what is no array of numbers
}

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
    SearchRequest request(Kind kind, int64_t values, int length, int64_t exclusion) const {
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
};

// An argument as a message shows it: its repr (which escapes what is not printable), cut short.
std::string shownArg(const py::object& v) {
    const std::string r = py::repr(v).cast<std::string>();
    return r.size() > 40 ? r.substr(0, 40) + "..." : r;
}

// A whole-number argument from `least` to `most`: an int or a numpy integer (not a bool) or, with
// `integralFloat`, a float without a fraction (memory=1e9). Anything else, of any type, raises
// ValueError (kErrInvalidArgument) naming the argument and what it takes.
py::int_ wholeArg(const py::object& v, const char* name, const py::int_& least,
                  const py::int_& most, bool integralFloat = false) {
    const auto refuse = [&]() -> py::int_ {
        error(kErrInvalidArgument, std::string("Invalid ") + name + ": " + shownArg(v) +
                                       " (a whole number from " +
                                       py::str(py::handle(least)).cast<std::string>() + " to " +
                                       py::str(py::handle(most)).cast<std::string>() + ")");
    };
    py::int_ i;
    if (PyBool_Check(v.ptr())) {
        return refuse();
    } else if (PyFloat_Check(v.ptr())) {
        const double d = PyFloat_AsDouble(v.ptr());
        if (!integralFloat || !std::isfinite(d) || d != std::floor(d))
            return refuse();
        i = py::reinterpret_steal<py::int_>(PyLong_FromDouble(d));
    } else if (PyIndex_Check(v.ptr())) {
        i = py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr()));
    } else {
        return refuse();
    }
    if (!i)
        throw py::error_already_set();
    if (i < least || i > most)
        return refuse();
    return i;
}

int64_t wholeArg64(const py::object& v, const char* name, int64_t least, int64_t most,
                   bool integralFloat = false) {
    return wholeArg(v, name, py::int_(least), py::int_(most), integralFloat).cast<int64_t>();
}

// A yes-or-no argument: a bool, a numpy bool or 0 and 1; ValueError for anything else.
bool flagArg(const py::object& v, const char* name) {
    if (PyBool_Check(v.ptr()) || py::isinstance(v, py::module_::import("numpy").attr("bool_")))
        return v.cast<bool>();
    if (PyIndex_Check(v.ptr())) {
        const py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr()));
        if (!i)
            throw py::error_already_set();
        if (i.equal(py::int_(0)) || i.equal(py::int_(1)))
            return i.equal(py::int_(1));
    }
    error(kErrInvalidArgument,
          std::string("Invalid ") + name + ": " + shownArg(v) + " (True or False)");
}

Common commonArgs(const py::object& top, const py::object& threads, const py::object& memory,
                  const py::object& temp, const py::object& seed, const py::object& fast,
                  const py::object& progress) {
    Common c;
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        error(kErrInvalidArgument, "Invalid progress: " + shownArg(progress) +
                                       " (None or a function of phase, done, total)");
    c.top = static_cast<int>(wholeArg64(top, "top", 1, INT32_MAX));
    c.threads = resolveThreads(wholeArg64(threads, "threads", 0, INT32_MAX));
    if (!memory.is_none()) {
        if (py::isinstance<py::str>(memory))
            c.budget = parseSize(memory.cast<std::string>());
        else
            c.budget = static_cast<uint64_t>(wholeArg64(memory, "memory", 1, INT64_MAX, true));
    }
    if (!temp.is_none()) {
        // str, bytes or os.PathLike, as os.fspath takes a path; anything else is refused.
        const py::module_ os = py::module_::import("os");
        try {
            c.temp = os.attr("fsdecode")(os.attr("fspath")(temp)).cast<std::string>();
        } catch (const py::error_already_set&) {
            error(kErrInvalidArgument,
                  "Invalid temp: " + shownArg(temp) + " (a path: str, bytes or os.PathLike)");
        }
    }
    c.seed = seed.is_none()
                 ? clockSeed()
                 : wholeArg(seed, "seed", py::int_(0), py::int_(UINT64_MAX)).cast<uint64_t>();
    c.fast = flagArg(fast, "fast");
    return c;
}

// A distance from 0: a finite int, float or numpy number (not a bool); ValueError
// (kErrInvalidArgument) naming the argument otherwise.
double distanceArg(const py::object& v, const char* name) {
    const py::object np = py::module_::import("numpy");
    const bool number = !PyBool_Check(v.ptr()) && !py::isinstance(v, np.attr("bool_")) &&
                        (PyFloat_Check(v.ptr()) || PyIndex_Check(v.ptr()) ||
                         py::isinstance(v, np.attr("floating")));
    double d = number ? PyFloat_AsDouble(v.ptr()) : -1;
    if (number && d == -1 && PyErr_Occurred()) {
        PyErr_Clear();  // an int too large for a double
        d = -1;
    }
    if (!std::isfinite(d) || d < 0)
        error(kErrInvalidArgument,
              std::string("Invalid ") + name + ": " + shownArg(v) + " (a finite number from 0)");
    return d;
}

// What a run finds beside its motifs: `discords` discords, and with `radius` each motif's set
// of at most `max_matches` objects (None: 10; it needs a radius). A join has neither.
AnalysisRequest analysisArgs(const py::object& discords, const py::object& radius,
                             const py::object& maxMatches, bool join) {
    AnalysisRequest a;
    a.discords = static_cast<int>(wholeArg64(discords, "discords", 0, INT32_MAX));
    if (!radius.is_none())
        a.radius = distanceArg(radius, "radius");
    if (!maxMatches.is_none()) {
        a.maxMatches = static_cast<int>(wholeArg64(maxMatches, "max_matches", 0, INT32_MAX));
        if (a.radius < 0)
            error(kErrArgCount, "max_matches needs radius, the distance of a match");
    }
    if (join && (a.discords > 0 || a.radius >= 0))
        error(kErrArgCount, std::string(a.discords > 0 ? "discords" : "radius") +
                                " applies to one input, not to a join");
    return a;
}

// The values of a series (or, `second`, of a join's second series): a 1-D array of values.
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

// The values of a database (or, `second`, of a join's second database): a 2-D array, a series
// a row.
Doubles databaseArray(const Doubles& a, bool second) {
    if (a.ndim() != 2)
        error(kErrInvalidInput, std::string(second ? "The join's" : "A") +
                                    " database is a 2-D array, one series a row; this one has " +
                                    std::to_string(a.ndim()) + " dimension" +
                                    (a.ndim() == 1 ? "" : "s"));
    if (a.shape(0) == 0 || a.shape(1) == 0)
        error(kErrInvalidInput,
              std::string(second ? "The join's" : "The") + " database holds no values");
    if (a.shape(1) > INT32_MAX)
        error(kErrInvalidInput, "Series of " + std::to_string(a.shape(1)) + " values are too long");
    return a;
}

// A window of `length` values fits in the `n` values of a series. (The profile needs no more:
// where no two windows lie far enough apart, a window has no neighbour.)
void checkWindowFits(int64_t n, int length) {
    if (length > n)
        error(kErrInvalidArgument, "Invalid subsequence length: " + std::to_string(length) +
                                       " is above the number of values " + std::to_string(n));
}

// A join's second database: rows of `length` values, as the first's.
Doubles joinedDatabase(const py::object& join, int length) {
    const Doubles b = databaseArray(asDoubles(join), true);
    if (b.shape(1) != length)
        error(kErrInvalidInput, "The series of the join hold " + std::to_string(b.shape(1)) +
                                    " values, those of the database " + std::to_string(length) +
                                    ": a join pairs series of one LENGTH");
    return b;
}

// ---- Searches -----------------------------------------------------------------------------

// The values of `request` as the searches read them: x in memory, and a join's second input y
// after it. With `needScratch`, a scratch directory (removed with `scratch`) for the copies the
// searches make.
SearchData heldData(const double* x, const double* y, SearchRequest& request,
                    std::unique_ptr<frontend::Scratch>& scratch, bool needScratch,
                    const std::string& temp) {
    SearchData data;
    data.held = x;
    data.values.count = request.values - request.joinValues;
    data.secondHeld = y;
    data.second.count = request.joinValues;
    if (needScratch) {
        scratch = std::make_unique<frontend::Scratch>(temp, false);
        request.scratchDir = scratch->dir();
        data.copyPath = scratch->path(request.join() ? "motif-joined.f64" : "motif-input.f64");
    }
    return data;
}

struct Found {
    SearchPlan plan;
    TopMotifs top;
    Analysis analysis;
};

// Up to `top` motifs of the values at x (a join: and y) through the motif program's search, as
// `plan()` chooses it for the request, then what `asked` asks beside them; a scratch directory
// (removed after) when the search or the analyses need one.
Found search(const double* x, const double* y, SearchRequest request, const Common& c,
             const AnalysisRequest& asked, Observer& observer) {
    Found f;
    const SearchPlan& plan = f.plan = motif::plan(request);
    observer.pages = plan.pages;
    observer.fast = plan.fast();
    std::unique_ptr<frontend::Scratch> scratch;
    const SearchData data =
        heldData(x, y, request, scratch, !plan.fast() || plan.mapValues, c.temp);
    f.top =
        motif::findMotifs(request, plan, data, observer, [&](int j) { observer.search(j, c.top); });
    observer.search(c.top + 1, c.top);
    if (f.top.motifs.empty())
        error(kErrNoMotif, noMotifCause(request));
    f.analysis = analyse(request, plan, data, asked, f.top, observer);
    return f;
}

// The result of `request` as the JSON report names its fields (see parametersJson for where
// the parameters differ).
PyResult makeResult(const Found& found, const SearchRequest& request, const Common& c,
                    const AnalysisRequest& asked, double t0) {
    const RunReport report{.request = request,
                           .plan = found.plan,
                           .top = found.top,
                           .asked = asked,
                           .analysis = &found.analysis,
                           .defaultBudget = !c.budget};
    PyResult r;
    r.motifs = reportedMotifs(found.top, request.length, &found.analysis);
    r.discordsAsked = asked.discords > 0;
    r.discords = found.analysis.discords;
    r.searches = found.top.searches;
    const SearchStats t = totals(found.top);
    r.distanceComputations = t.distances;
    r.pageLoads = t.pageLoads;
    r.seconds = (nowMs() - t0) / 1000;
    r.seed = request.seed;
    r.parameters = dictFromJson(parametersJson(report, ReportDoor::kPython));
    return r;
}

PyResult series(const py::object& data, const py::object& lengthArg, const py::object& top,
                const py::object& exclusionArg, const py::object& threads, const py::object& memory,
                const py::object& temp, const py::object& seed, const py::object& fast,
                const py::object& progress, const py::object& join, const py::object& discords,
                const py::object& radius, const py::object& maxMatches) {
    const double t0 = nowMs();
    const Common c = commonArgs(top, threads, memory, temp, seed, fast, progress);
    const Doubles a = seriesArray(asDoubles(data), false);
    const int64_t n = a.shape(0);
    const int length = static_cast<int>(wholeArg64(lengthArg, "subsequence length", 1, INT32_MAX));
    checkSubsequenceLength(n, length, join.is_none());
    const int64_t zone =
        exclusionArg.is_none() ? length : wholeArg64(exclusionArg, "exclusion", 1, INT64_MAX);
    std::optional<Doubles> b;
    if (!join.is_none()) {
        b = seriesArray(asDoubles(join), true);
        checkSubsequenceLength(b->shape(0), length, false);
    }
    const AnalysisRequest asked = analysisArgs(discords, radius, maxMatches, b.has_value());
    const int64_t n2 = b ? b->shape(0) : 0;
    SearchRequest request = c.request(Kind::kSeries, n + n2, length, zone);
    request.joinValues = n2;
    request.check();
    const double* x = a.data();
    const double* y = b ? b->data() : nullptr;
    Observer observer(!progress.is_none());
    const std::function<Found()> work = [&]() -> Found {
        return search(x, y, request, c, asked, observer);
    };
    const Found found = runCancellable(work, observer, progress);
    return makeResult(found, request, c, asked, t0);
}

PyResult db(const py::object& data, const py::object& top, const py::object& threads,
            const py::object& memory, const py::object& temp, const py::object& seed,
            const py::object& fast, const py::object& progress, const py::object& join,
            const py::object& discords, const py::object& radius, const py::object& maxMatches) {
    const double t0 = nowMs();
    const Common c = commonArgs(top, threads, memory, temp, seed, fast, progress);
    const Doubles a = databaseArray(asDoubles(data), false);
    const int64_t rows = a.shape(0), cols = a.shape(1);
    const int length = static_cast<int>(cols);
    std::optional<Doubles> b;
    if (!join.is_none())
        b = joinedDatabase(join, length);
    const AnalysisRequest asked = analysisArgs(discords, radius, maxMatches, b.has_value());
    const int64_t n2 = b ? b->shape(0) * cols : 0;
    SearchRequest request = c.request(Kind::kDatabase, rows * cols + n2, length, 0);
    request.joinValues = n2;
    request.check();
    const double* x = a.data();
    const double* y = b ? b->data() : nullptr;
    Observer observer(!progress.is_none());
    const std::function<Found()> work = [&]() -> Found {
        return search(x, y, request, c, asked, observer);
    };
    const Found found = runCancellable(work, observer, progress);
    return makeResult(found, request, c, asked, t0);
}

// A vector as a numpy array that owns it.
template <class T>
py::array_t<T> ownedArray(std::vector<T>&& v) {
    auto* held = new std::vector<T>(std::move(v));
    const py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(held->size()), held->data(), owner);
}

// Every object's nearest admissible neighbour: of each window of a series (1-D) at least
// `exclusion` apart, or of each row of a database (2-D); a join's against the second input's.
py::tuple profile(const py::object& data, const py::object& lengthArg,
                  const py::object& exclusionArg, const py::object& threads, const py::object& join,
                  const py::object& memory, const py::object& temp, const py::object& progress) {
    const Common c =
        commonArgs(py::int_(1), threads, memory, temp, py::int_(0), py::bool_(true), progress);
    const Doubles in = asDoubles(data);
    if (in.ndim() != 1 && in.ndim() != 2)
        error(kErrInvalidInput,
              "A profile is that of a series (a 1-D array) or of a database "
              "(a 2-D array, one series a row); this array has " +
                  std::to_string(in.ndim()) + " dimensions");
    const bool isSeries = in.ndim() == 1;
    const Doubles a = isSeries ? seriesArray(in, false) : databaseArray(in, false);
    std::optional<Doubles> b;
    SearchRequest request;
    if (isSeries) {
        if (lengthArg.is_none())
            error(kErrArgCount, "The profile of a series needs length, the window length");
        const int length =
            static_cast<int>(wholeArg64(lengthArg, "subsequence length", 1, INT32_MAX));
        if (!join.is_none()) {
            if (!exclusionArg.is_none())
                error(kErrArgCount,
                      "exclusion applies to the windows of one series, not to a "
                      "join: it pairs every window of each input");
            b = seriesArray(asDoubles(join), true);
        }
        checkWindowFits(a.shape(0), length);
        if (b)
            checkWindowFits(b->shape(0), length);
        const int64_t zone =
            exclusionArg.is_none() ? length : wholeArg64(exclusionArg, "exclusion", 1, INT64_MAX);
        const int64_t n2 = b ? b->shape(0) : 0;
        request = c.request(Kind::kSeries, a.shape(0) + n2, length, zone);
        request.joinValues = n2;
    } else {
        const int length = static_cast<int>(a.shape(1));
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
    const SearchPlan plan = motif::plan(request);  // checks the request
    const double* x = a.data();
    const double* y = b ? b->data() : nullptr;
    AnalysisRequest asked;
    asked.profile = true;
    Observer observer(!progress.is_none());
    const std::function<NeighbourProfile()> work = [&]() -> NeighbourProfile {
        std::unique_ptr<frontend::Scratch> scratch;
        const SearchData held = heldData(x, y, request, scratch, plan.mapValues, c.temp);
        return analyse(request, plan, held, asked, TopMotifs{}, observer).profile;
    };
    NeighbourProfile p = runCancellable(work, observer, progress);
    return py::make_tuple(ownedArray(std::move(p.distance)), ownedArray(std::move(p.index)));
}

std::string motifRepr(const PyMotif& mo) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Motif(distance=%.6f, i=%lld, j=%lld)", mo.distance,
                  static_cast<long long>(mo.i), static_cast<long long>(mo.j));
    return buf;
}

std::string matchRepr(const PyMatch& x) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "Match(i=%lld, distance=%.6f)", static_cast<long long>(x.i),
                  x.distance);
    return buf;
}

std::string discordRepr(const PyDiscord& x) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Discord(i=%lld, distance=%.6f, neighbor=%lld)",
                  static_cast<long long>(x.i), x.distance, static_cast<long long>(x.neighbor));
    return buf;
}

py::dict matchDict(const PyMatch& x) {
    return dictFromJson(matchJson(x));
}

py::dict discordDict(const PyDiscord& x) {
    return dictFromJson(discordJson(x));
}

py::dict motifDict(const PyMotif& mo) {
    return dictFromJson(motifJson(mo));
}

py::dict searchDict(const SearchStats& st) {
    return dictFromJson(searchJson(st));
}

// The result's dict, as Result.to_dict() gives it and pickling saves it: motifs, searches,
// discords (when asked for), the totals, seconds, seed and parameters.
py::dict resultDict(const PyResult& r) {
    py::dict d;
    py::list motifs, searches;
    for (const PyMotif& mo : r.motifs)
        motifs.append(motifDict(mo));
    for (const SearchStats& st : r.searches)
        searches.append(searchDict(st));
    d["motifs"] = motifs;
    d["searches"] = searches;
    if (r.discordsAsked) {
        py::list discords;
        for (const PyDiscord& x : r.discords)
            discords.append(discordDict(x));
        d["discords"] = discords;
    }
    d["distance_computations"] = r.distanceComputations;
    d["page_loads"] = r.pageLoads;
    d["seconds"] = r.seconds;
    d["seed"] = r.seed;
    d["parameters"] = r.parameters;
    return d;
}

PyResult resultFrom(const py::dict& d) {
    PyResult r;
    for (const py::handle mo : d["motifs"])
        r.motifs.push_back(fromDict(mo, motifFromJson));
    r.discordsAsked = d.contains("discords");
    if (r.discordsAsked)
        for (const py::handle x : d["discords"])
            r.discords.push_back(fromDict(x, discordFromJson));
    for (const py::handle st : d["searches"])
        r.searches.push_back(fromDict(st, searchFromJson));
    r.distanceComputations = d["distance_computations"].cast<int64_t>();
    r.pageLoads = d["page_loads"].cast<int64_t>();
    r.seconds = d["seconds"].cast<double>();
    r.seed = d["seed"].cast<uint64_t>();
    r.parameters = py::reinterpret_borrow<py::dict>(d["parameters"]);
    return r;
}

}  // namespace

PYBIND11_MODULE(_motif, m) {
    m.doc() =
        "Exact motifs of time series: the closest pair of z-normalised subsequences of a "
        "series, or of series of a database.";
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const MotifError& e) {
            translateMotifError(e);
        } catch (const Cancelled&) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });

    m.attr("__version__") = kVersion;

    py::class_<PyMatch>(m, "Match",
                        "An object of a motif set: its location i and its distance to the nearer "
                        "of the motif's two objects.")
        .def(py::init([](int64_t i, double d) {
                 return PyMatch{i, d};
             }),
             py::arg("i"), py::arg("distance"))
        .def_readonly("i", &PyMatch::i)
        .def_readonly("distance", &PyMatch::distance)
        .def("to_dict", &matchDict)
        .def("__repr__", &matchRepr)
        .def(py::pickle([](const PyMatch& x) { return py::make_tuple(x.i, x.distance); },
                        [](const py::tuple& t) {
                            return PyMatch{t[0].cast<int64_t>(), t[1].cast<double>()};
                        }));

    py::class_<PyDiscord>(m, "Discord",
                          "A discord: its location i, the distance to its nearest admissible "
                          "neighbour and that neighbour's location.")
        .def(py::init([](int64_t i, double d, int64_t neighbor) {
                 return PyDiscord{i, d, neighbor};
             }),
             py::arg("i"), py::arg("distance"), py::arg("neighbor"))
        .def_readonly("i", &PyDiscord::i)
        .def_readonly("distance", &PyDiscord::distance)
        .def_readonly("neighbor", &PyDiscord::neighbor)
        .def("to_dict", &discordDict)
        .def("__repr__", &discordRepr)
        .def(py::pickle(
            [](const PyDiscord& x) { return py::make_tuple(x.i, x.distance, x.neighbor); },
            [](const py::tuple& t) {
                return PyDiscord{t[0].cast<int64_t>(), t[1].cast<double>(), t[2].cast<int64_t>()};
            }));

    py::class_<PyMotif>(m, "Motif",
                        "A motif: its distance, its locations i < j (a join: i in the first input, "
                        "j in the second) and correlation, and with a radius its motif set "
                        "(matches).")
        .def(py::init([](double d, int64_t i, int64_t j, double c,
                         std::optional<std::vector<PyMatch>> matches) {
                 return PyMotif{d, i, j, c, std::move(matches)};
             }),
             py::arg("distance"), py::arg("i"), py::arg("j"), py::arg("correlation"),
             py::arg("matches") = py::none())
        .def_readonly("distance", &PyMotif::distance)
        .def_readonly("i", &PyMotif::i)
        .def_readonly("j", &PyMotif::j)
        .def_readonly("correlation", &PyMotif::correlation)
        .def_readonly("matches", &PyMotif::matches)
        .def("to_dict", &motifDict)
        .def("__repr__", &motifRepr)
        .def(py::pickle(
            [](const PyMotif& mo) {
                return py::make_tuple(mo.distance, mo.i, mo.j, mo.correlation, mo.matches);
            },
            [](const py::tuple& t) {
                // Motifs pickled before motif sets hold four fields.
                return PyMotif{
                    t[0].cast<double>(), t[1].cast<int64_t>(), t[2].cast<int64_t>(),
                    t[3].cast<double>(),
                    t.size() > 4 ? t[4].cast<std::optional<std::vector<PyMatch>>>() : std::nullopt};
            }));

    py::class_<SearchStats>(m, "Search", "What one search found and cost.")
        .def_readonly("found", &SearchStats::found)
        .def_readonly("distance_computations", &SearchStats::distances)
        .def_readonly("page_loads", &SearchStats::pageLoads)
        .def_readonly("bound_tests", &SearchStats::boundTests)
        .def_readonly("brute_force_pairs", &SearchStats::bruteForcePairs)
        .def_readonly("cell_reads", &SearchStats::cellReads)
        .def_readonly("prepare", &SearchStats::prepare)
        .def_readonly("first_pass", &SearchStats::firstPass)
        .def_readonly("merging", &SearchStats::merging)
        .def_readonly("searching", &SearchStats::searching)
        .def_readonly("seconds", &SearchStats::seconds)
        .def_property_readonly(
            "phases", [](const SearchStats& st) { return py::object(searchDict(st)["phases"]); })
        .def("to_dict", &searchDict)
        .def("__repr__",
             [](const SearchStats& st) {
                 return "Search(found=" + std::string(st.found ? "True" : "False") +
                        ", distance_computations=" + std::to_string(st.distances) +
                        ", seconds=" + py::repr(py::float_(st.seconds)).cast<std::string>() + ")";
             })
        .def(py::pickle([](const SearchStats& st) { return searchDict(st); },
                        [](const py::dict& d) { return fromDict(d, searchFromJson); }));

    py::class_<PyResult>(m, "Result", "The motifs of a run, its searches, counts and times.")
        .def_readonly("motifs", &PyResult::motifs)
        .def_readonly("searches", &PyResult::searches)
        .def_readonly("discords", &PyResult::discords)
        .def_readonly("distance_computations", &PyResult::distanceComputations)
        .def_readonly("page_loads", &PyResult::pageLoads)
        .def_readonly("seconds", &PyResult::seconds)
        .def_readonly("seed", &PyResult::seed)
        .def_readonly("parameters", &PyResult::parameters)
        .def_property_readonly(
            "complete",
            [](const PyResult& r) { return r.motifs.size() == r.parameters["top"].cast<size_t>(); })
        .def("to_dict", &resultDict,
             "The result as the JSON report holds it: motifs (with their matches when a radius was "
             "given), searches, discords (when asked for), counts, seed, parameters.")
        .def(
            "to_frame",
            [](const PyResult& r) {
                py::list rows;
                for (const PyMotif& mo : r.motifs)
                    rows.append(motifDict(mo));
                // The columns: a motif's fields but its set.
                const py::tuple columns(motifDict(PyMotif{}));
                return py::module_::import("pandas").attr("DataFrame")(
                    rows, py::arg("columns") = columns);
            },
            "The motifs as a pandas DataFrame, one row each (needs pandas).")
        .def("__repr__",
             [](const PyResult& r) {
                 std::string text = "Result(motifs=[";
                 for (size_t k = 0; k < r.motifs.size(); ++k)
                     text += (k ? ", " : "") + motifRepr(r.motifs[k]);
                 if (r.discordsAsked) {
                     text += "], discords=[";
                     for (size_t k = 0; k < r.discords.size(); ++k)
                         text += (k ? ", " : "") + discordRepr(r.discords[k]);
                 }
                 return text + "], search=" + py::str(r.parameters["search"]).cast<std::string>() +
                        ", seed=" + std::to_string(r.seed) +
                        ", seconds=" + py::repr(py::float_(r.seconds)).cast<std::string>() + ")";
             })
        .def(py::pickle([](const PyResult& r) { return resultDict(r); },
                        [](const py::dict& d) { return resultFrom(d); }));

    m.def("series", &series, py::arg("x"), py::arg("length"), py::arg("top") = 1,
          py::arg("exclusion") = py::none(), py::arg("threads") = 0, py::arg("memory") = py::none(),
          py::arg("temp") = py::none(), py::arg("seed") = py::none(), py::arg("fast") = true,
          py::arg("progress") = py::none(), py::arg("join") = py::none(), py::arg("discords") = 0,
          py::arg("radius") = py::none(), py::arg("max_matches") = py::none(),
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
    m.def("db", &db, py::arg("X"), py::arg("top") = 1, py::arg("threads") = 0,
          py::arg("memory") = py::none(), py::arg("temp") = py::none(),
          py::arg("seed") = py::none(), py::arg("fast") = true, py::arg("progress") = py::none(),
          py::arg("join") = py::none(), py::arg("discords") = 0, py::arg("radius") = py::none(),
          py::arg("max_matches") = py::none(),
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

Returns
-------
Result, as for series() (`parameters["exclusion"]` is None).)");
    m.def(
        "profile", &profile, py::arg("x"), py::arg("length") = py::none(),
        py::arg("exclusion") = py::none(), py::arg("threads") = 0, py::arg("join") = py::none(),
        py::arg("memory") = py::none(), py::arg("temp") = py::none(),
        py::arg("progress") = py::none(),
        R"(Every object's nearest admissible neighbour, exactly: the windows of a series, or the rows
of a database.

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

Returns
-------
(distance, index): numpy arrays of one entry an object of `x` (a series: len(x) - length + 1
windows), float64 and int64: the distance to the nearest admissible neighbour (inf where there
is none, or the object has no shape or a missing value) and its location (-1 then; a join: in
`join`); ties go to the smaller location. Its smallest distance is the first motif's.)");
}
