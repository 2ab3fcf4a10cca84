#pragma once

#include <pybind11/pybind11.h>

// The parts of the module, each registered on it by its function.
namespace motif::python {

namespace py = pybind11;

// The translation of the module's errors into Python exceptions.
void bindErrors(py::module_& m);
// The classes Match, Discord and Motif.
void bindMotifs(py::module_& m);
// The classes Search and Result.
void bindResults(py::module_& m);
// The functions series and db.
void bindSearches(py::module_& m);
// The function profile.
void bindProfile(py::module_& m);
// The functions match and mass, and the class Index.
void bindQueries(py::module_& m);
// The function _channels, which motif.channels wraps.
void bindChannels(py::module_& m);
// The function lengths, and the classes BestLength and Lengths.
void bindLengths(py::module_& m);

}  // namespace motif::python
