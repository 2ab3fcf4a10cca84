#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "motif/report.h"
#include "motif/search.h"

namespace motif::python {

namespace py = pybind11;

// A match and a discord as the searches find them, a motif as the reports show it.
using PyMatch = Match;
using PyDiscord = Discord;
using PyMotif = ReportedMotif;

// A run: its motifs, discords (when asked for), searches, totals, time, seed and parameters.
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

// An object of the reports' JSON as a dict, in its order.
py::dict dictFromJson(const ReportJson& j);

}  // namespace motif::python
