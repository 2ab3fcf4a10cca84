// The results as Python objects: the classes Match, Discord, Motif, Search and Result, their
// dicts (the JSON report's fields), reprs and pickling.
#include "results.h"

#include <pybind11/stl.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "bindings.h"

namespace motif::python {
namespace {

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

}  // namespace

py::dict dictFromJson(const ReportJson& j) {
    return py::reinterpret_borrow<py::dict>(pyFromJson(j));
}

namespace {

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

void bindMotifs(py::module_& m) {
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
}

void bindResults(py::module_& m) {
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
}

}  // namespace motif::python
