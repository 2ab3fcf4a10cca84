#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "motif/report.h"
#include "motif/search.h"

namespace motif::python {

namespace py = pybind11;

// The times of the objects of a run's inputs: the DatetimeIndex of each pandas Series given
// (null where an input had none). A join's second input is `second`; one input's objects take
// theirs from `first`.
struct Times {
    py::object first, second;
    bool join = false;

    bool any() const { return first || second; }
    // The time of object p (null: none, or no such object).
    static py::object at(const py::object& index, int64_t p);
};

// A match, a discord and a motif as the results hold them: the searches' fields and, for an
// input with times, the time of each location (null without).
struct PyMatch {
    int64_t i = 0;
    double distance = 0;
    py::object time;
};

struct PyDiscord {
    int64_t i = 0;
    double distance = 0;
    int64_t neighbor = -1;
    py::object time, neighborTime;
};

struct PyMotif {
    double distance = 0;
    int64_t i = 0, j = 0;
    double correlation = 0;
    std::optional<std::vector<PyMatch>> matches;
    py::object timeI, timeJ;
};

// The results' objects of what a run found, with the times of `times`.
std::vector<PyMotif> pyMotifs(const std::vector<ReportedMotif>& motifs, const Times& times);
std::vector<PyDiscord> pyDiscords(const std::vector<Discord>& discords, const Times& times);

// A run: its motifs, discords (when asked for), searches, totals, time, seed and parameters;
// `timed` when an input held times.
struct PyResult {
    std::vector<PyMotif> motifs;
    bool discordsAsked = false;
    std::vector<PyDiscord> discords;
    std::vector<SearchStats> searches;
    int64_t distanceComputations = 0, pageLoads = 0;
    double seconds = 0;
    uint64_t seed = 0;
    py::dict parameters;
    bool timed = false;
};

// An object of the reports' JSON as a dict, in its order.
py::dict dictFromJson(const ReportJson& j);

}  // namespace motif::python
