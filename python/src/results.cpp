// The results as Python objects: the classes Match, Discord, Motif, Search and Result, their
// dicts (the JSON report's fields), reprs and pickling.
#include "results.h"

#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "conversions.h"
#include "motif/error.h"

namespace motif::python {
namespace {

// A value of the reports' JSON as the Python object it stands for: an object as a dict (in its
// order), an array as a list, null as None.
py::object pyFromJson(const ReportJson& j) {
    using T = ReportJson::value_t;
    // Works by recursion, one call for each nested value. Signed and unsigned numbers are kept
    // apart because an unsigned value from 2^63 up, which a 64-bit seed can be, does not fit in
    // int64_t.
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
            // A Python dict keeps the order of insertion, so the fields come out in the order in
            // which the JSON object gives them.
            for (const auto& [name, v] : j.items())
                dict[py::str(name)] = pyFromJson(v);
            return dict;
        }
        // Null ends here, along with the kinds of JSON value not named above.
        default:
            return py::none();
    }
}

}  // namespace

py::dict dictFromJson(const ReportJson& j) {
    // The cast is not checked: `j` must be a JSON object, since an array or a number would be
    // passed off as a dict.
    return py::reinterpret_borrow<py::dict>(pyFromJson(j));
}

namespace {

// A Python object (the dict a result was pickled as) read back as the reports' JSON: dicts,
// lists and tuples, None, bools, ints, floats and strings.
ReportJson jsonFromPy(const py::handle& o) {
    // The order of the tests matters. A Python bool is also an int, so it has to be recognised
    // before the integer test, or True would be stored as 1.
    if (o.is_none())
        return nullptr;
    if (PyBool_Check(o.ptr()))
        return o.cast<bool>();
    if (PyFloat_Check(o.ptr()))
        return o.cast<double>();
    // Tests for __index__ and not for int itself, so NumPy integers are read too. Floats have been
    // dealt with above.
    if (PyIndex_Check(o.ptr())) {
        const py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(o.ptr()));
        // PyNumber_Index gives null with a Python error set when __index__ raises, and that error
        // is passed on as it is.
        if (!i)
            throw py::error_already_set();
        // Negative numbers become signed JSON numbers and the others unsigned, so the whole range
        // of a uint64_t seed survives the round trip.
        return i < py::int_(0) ? ReportJson(i.cast<int64_t>()) : ReportJson(i.cast<uint64_t>());
    }
    if (py::isinstance<py::str>(o))
        return o.cast<std::string>();
    if (py::isinstance<py::dict>(o)) {
        ReportJson j = ReportJson::object();
        // Keys are turned into strings, as JSON allows no others: a key 1 becomes "1".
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
    // This leaves fromDict as a TypeError, because the handler there catches JSON exceptions only.
    throw py::type_error(std::string("Not a value of a result: an object of type ") +
                         Py_TYPE(o.ptr())->tp_name);
}

// An object read back from its dict with `read`: a dict that lacks one of its fields, or holds
// one of another type, raises ValueError.
template <class T>
T fromDict(const py::handle& d, T (*read)(const ReportJson&)) {
    try {
        // Both steps are inside the try: the conversion to JSON and the reading of the fields by
        // `read`, whose JSON errors for absent or mistyped fields become the ValueError.
        return read(jsonFromPy(d));
    } catch (const ReportJson::exception& e) {
        throw py::value_error(std::string("Not the state of a result: ") + e.what());
    }
}

// A time as the results show it (None for none), and as a result's state holds it (None: none).
TimeObject shown(const py::object& t) {
    // The inverse of `taken`. Inside the structs a missing time may be a null object, which must
    // not reach Python, so each value that leaves passes through here or is tested first.
    return py::reinterpret_borrow<TimeObject>(t ? t : py::none());
}

py::object taken(const py::object& t) {
    // Turns None back into the null object, so that a plain test of the time tells whether there
    // is one.
    return t.is_none() ? py::object() : t;
}

std::string timeText(const char* name, const py::object& t) {
    return std::string(", ") + name + "=" + py::repr(shown(t)).cast<std::string>();
}

Match coreMatch(const PyMatch& x) {
    return Match{x.i, x.distance};
}

// The motif in the form that the JSON writer takes. Times have no place in it, so motifDict adds
// them afterwards.
ReportedMotif reported(const PyMotif& mo) {
    ReportedMotif r{mo.distance, mo.i, mo.j, mo.correlation, std::nullopt};
    if (mo.matches) {
        // The set is created before the loop, so a motif with an empty set stays different from
        // one without a set.
        r.matches.emplace();
        for (const PyMatch& x : *mo.matches)
            r.matches->push_back(coreMatch(x));
    }
    return r;
}

// The short form, also used in the repr of a Result. A distance of 1.5 between locations 10 and
// 200 gives Motif(distance=1.500000, i=10, j=200).
std::string motifRepr(const PyMotif& mo) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Motif(distance=%.6f, i=%lld, j=%lld)", mo.distance,
                  static_cast<long long>(mo.i), static_cast<long long>(mo.j));
    return buf;
}

std::string matchRepr(const PyMatch& x) {
    char buf[96];
    // The closing parenthesis is left out of the format, so that the time can still be added
    // before it.
    std::snprintf(buf, sizeof buf, "Match(i=%lld, distance=%.6f", static_cast<long long>(x.i),
                  x.distance);
    return buf + (x.time ? timeText("time", x.time) : "") + ")";
}

// A motif by itself: the fields of the short form a result shows, its correlation, times and set.
std::string motifFullRepr(const PyMotif& mo) {
    std::string text = motifRepr(mo);
    // Takes off the closing parenthesis of the short form, so that more fields can follow; the
    // last line puts it back.
    text.pop_back();
    char buf[48];
    std::snprintf(buf, sizeof buf, ", correlation=%.6f", mo.correlation);
    text += buf;
    // One time is enough to show both, and the missing one reads None. This can happen when only
    // one input of a join has times.
    if (mo.timeI || mo.timeJ)
        text += timeText("time_i", mo.timeI) + timeText("time_j", mo.timeJ);
    if (mo.matches) {
        text += ", matches=[";
        for (size_t k = 0; k < mo.matches->size(); ++k)
            text += (k ? ", " : "") + matchRepr((*mo.matches)[k]);
        text += "]";
    }
    return text + ")";
}

std::string discordRepr(const PyDiscord& x) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Discord(i=%lld, distance=%.6f, neighbor=%lld",
                  static_cast<long long>(x.i), x.distance, static_cast<long long>(x.neighbor));
    std::string text = buf;
    // The discord's own time decides for both fields, and a neighbour without a time is shown as
    // None.
    if (x.time)
        text += timeText("time", x.time) + timeText("neighbor_time", x.neighborTime);
    return text + ")";
}

// The dicts of the JSON report's objects; with times, their times beside the locations.
py::dict matchDict(const PyMatch& x) {
    // The fields come from matchJson, so the dict and the JSON report cannot drift apart; only the
    // time is added by hand.
    py::dict d = dictFromJson(matchJson(coreMatch(x)));
    if (x.time)
        d["time"] = x.time;
    return d;
}

py::dict discordDict(const PyDiscord& x) {
    // Built from the JSON form like matchDict. If the discord has a time, both time keys are
    // written, so the dicts of a timed result have the same keys.
    py::dict d = dictFromJson(discordJson(Discord{x.i, x.distance, x.neighbor}));
    if (x.time) {
        d["time"] = x.time;
        d["neighbor_time"] = shown(x.neighborTime);
    }
    return d;
}

py::dict motifDict(const PyMotif& mo) {
    py::dict d = dictFromJson(motifJson(reported(mo)));
    if (std::isnan(mo.correlation))
        d["correlation"] = py::none();  // a raw distance gives no correlation
    // Both keys are written as soon as one time exists, with None for the other.
    if (mo.timeI || mo.timeJ) {
        d["time_i"] = shown(mo.timeI);
        d["time_j"] = shown(mo.timeJ);
    }
    // The list is built anew from matchDict, because `reported` has dropped the times of the
    // matches.
    if (mo.matches) {
        py::list matches;
        for (const PyMatch& x : *mo.matches)
            matches.append(matchDict(x));
        d["matches"] = matches;
    }
    return d;
}

py::dict searchDict(const SearchStats& st) {
    return dictFromJson(searchJson(st));
}

// A copy of the dict `h` (anything else as it is, for the JSON reading to refuse), and the time
// it held under `key`, taken out of the copy.
py::object copied(const py::handle& h) {
    // popTime removes keys, and without this copy it would remove them from the caller's dict. The
    // copy is shallow, so the dicts nested in it have to be copied in turn before they are
    // changed.
    return py::isinstance<py::dict>(h) ? py::object(h.attr("copy")())
                                       : py::reinterpret_borrow<py::object>(h);
}

py::object popTime(py::object& d, const char* key) {
    // A value that is not a dict or lacks the key has no time, and is left unchanged for fromDict
    // to judge.
    if (!py::isinstance<py::dict>(d) || !py::reinterpret_borrow<py::dict>(d).contains(key))
        return {};
    return taken(d.attr("pop")(key));
}

PyMotif motifFrom(const py::handle& h) {
    // Undoes motifDict in steps: the correlation is made a number again, the times are taken out,
    // the rest is read through the JSON reader, and the times are put back on the result.
    py::object d = copied(h);
    // No correlation (raw distances) is None in the dict, NaN in the motif.
    if (py::isinstance<py::dict>(d) &&
        py::reinterpret_borrow<py::dict>(d).contains("correlation") && d["correlation"].is_none())
        d["correlation"] = py::float_(std::numeric_limits<double>::quiet_NaN());
    // The times are Python objects such as pandas timestamps, which jsonFromPy would refuse with a
    // TypeError, so they have to come out before fromDict runs.
    const py::object timeI = popTime(d, "time_i"), timeJ = popTime(d, "time_j");
    std::vector<py::object> matchTimes;
    if (py::isinstance<py::dict>(d) && py::reinterpret_borrow<py::dict>(d).contains("matches") &&
        py::isinstance<py::list>(d["matches"])) {
        // Each match is copied before its time is popped, and the copies go into a new list, so
        // the caller's nested dicts keep their times. matchTimes gets one entry for each match,
        // null where there is none, and so stays in step with the list.
        py::list matches;
        for (const py::handle x : d["matches"]) {
            py::object m = copied(x);
            matchTimes.push_back(popTime(m, "time"));
            matches.append(m);
        }
        // Replaces the list in the copy `d` only.
        d["matches"] = matches;
    }
    const ReportedMotif r = fromDict(d, motifFromJson);
    PyMotif mo{r.distance, r.i, r.j, r.correlation, std::nullopt, timeI, timeJ};
    if (r.matches) {
        mo.matches.emplace();
        // The times are joined to the matches by position. The bound on k matters when `matches`
        // was not a list, for instance a tuple: the block above was then skipped and matchTimes is
        // empty, so those matches get no time.
        for (size_t k = 0; k < r.matches->size(); ++k)
            mo.matches->push_back(PyMatch{(*r.matches)[k].i, (*r.matches)[k].distance,
                                          k < matchTimes.size() ? matchTimes[k] : py::object()});
    }
    return mo;
}

PyDiscord discordFrom(const py::handle& h) {
    py::object d = copied(h);
    // Popped before the JSON reading, for the same reason as in motifFrom.
    const py::object time = popTime(d, "time"), neighborTime = popTime(d, "neighbor_time");
    const Discord x = fromDict(d, discordFromJson);
    return PyDiscord{x.i, x.distance, x.neighbor, time, neighborTime};
}

// The result's dict, as Result.to_dict() gives it: motifs, searches, discords (when asked for),
// the totals, seconds, seed and parameters.
py::dict resultDict(const PyResult& r) {
    py::dict d;
    py::list motifs, searches;
    for (const PyMotif& mo : r.motifs)
        motifs.append(motifDict(mo));
    for (const SearchStats& st : r.searches)
        searches.append(searchDict(st));
    d["motifs"] = motifs;
    d["searches"] = searches;
    // The key is present whenever discords were asked for, even if none was found. resultFrom
    // reads the flag back from the presence of the key, so an empty list must not be left out.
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
    // The dict itself goes in and not a copy, so it is shared with the result.
    d["parameters"] = r.parameters;
    return d;
}

// The state a result pickles as: its dict, and whether its inputs held times.
py::dict resultState(const PyResult& r) {
    // Used for pickling and for comparing. `timed` is kept out of to_dict(), whose fields are the
    // report's, and is written only when true.
    py::dict d = resultDict(r);
    if (r.timed)
        d["timed"] = true;
    return d;
}

PyResult resultFrom(const py::dict& d) {
    PyResult r;
    // Rebuilds what resultState gave. A missing key at this level raises KeyError from the dict
    // lookup, whereas a bad field within a motif, search or discord raises ValueError through
    // fromDict.
    for (const py::handle mo : d["motifs"])
        r.motifs.push_back(motifFrom(mo));
    r.discordsAsked = d.contains("discords");
    if (r.discordsAsked)
        for (const py::handle x : d["discords"])
            r.discords.push_back(discordFrom(x));
    for (const py::handle st : d["searches"])
        r.searches.push_back(fromDict(st, searchFromJson));
    r.distanceComputations = d["distance_computations"].cast<int64_t>();
    r.pageLoads = d["page_loads"].cast<int64_t>();
    r.seconds = d["seconds"].cast<double>();
    r.seed = d["seed"].cast<uint64_t>();
    r.parameters = py::reinterpret_borrow<py::dict>(d["parameters"]);
    // A state without the key counts as untimed, and testing for the key first avoids a KeyError.
    r.timed = d.contains("timed") && py::bool_(d["timed"]);
    return r;
}

// The motifs, matches or discords of a result as a pandas DataFrame, one row each.
FrameObject resultFrame(const PyResult& r, const std::string& kind) {
    // The columns are named explicitly, for three reasons: a run that found nothing still gives a
    // frame with its columns, their order is fixed, and keys of the row dicts that are not listed,
    // such as `matches` of a motif, are left out.
    py::list rows;
    std::vector<std::string> columns;
    if (kind == "motifs") {
        columns = {"distance", "i", "j", "correlation"};
        // Follows the result's flag and not the rows, so the time columns are there even when
        // there are no rows.
        if (r.timed)
            columns.insert(columns.end(), {"time_i", "time_j"});
        for (const PyMotif& mo : r.motifs)
            rows.append(motifDict(mo));
    } else if (kind == "matches") {
        columns = {"motif", "i", "distance"};
        if (r.timed)
            columns.emplace_back("time");
        // A motif without a set adds no rows, as value_or then yields an empty list. The other
        // motifs keep their numbers: if motif 0 has no set, the rows start with motif 1.
        for (size_t k = 0; k < r.motifs.size(); ++k)
            for (const PyMatch& x : r.motifs[k].matches.value_or(std::vector<PyMatch>{})) {
                py::dict row = matchDict(x);
                // The position in `motifs`, counted from 0, so that rows can be joined back to the
                // frame of the motifs.
                row["motif"] = k;
                rows.append(row);
            }
    } else if (kind == "discords") {
        columns = {"i", "distance", "neighbor"};
        if (r.timed)
            columns.insert(columns.end(), {"time", "neighbor_time"});
        for (const PyDiscord& x : r.discords)
            rows.append(discordDict(x));
    } else {
        error(kErrInvalidArgument, "Invalid kind: " + py::repr(py::str(kind)).cast<std::string>() +
                                       " (\"motifs\", \"matches\" or \"discords\")");
    }
    // pandas is imported only when a frame is asked for, so the rest of the module works without
    // it.
    return py::reinterpret_borrow<FrameObject>(
        py::module_::import("pandas").attr("DataFrame")(rows, py::arg("columns") = columns));
}

// What a value-like class compares and hashes by (`fields`) and unpacks to (`unpacked`, `n`
// fields): equal objects have equal fields, and `a, b, ... = x` takes the main ones.
template <class T, class Fields, class Unpacked>
void valueLike(py::class_<T>& c, Fields fields, Unpacked unpacked, size_t n) {
    // Equality and hash both go by `fields`, which keeps them consistent as sets and dict keys
    // require; the fields must therefore be hashable. Indexing and iteration go to the `unpacked`
    // tuple, so negative indices and slices work as for a tuple, and an index past the end raises
    // IndexError. `n` must be the size of that tuple, since __len__ reports it unchecked.
    c.def(
         "__eq__", [fields](const T& a, const T& b) { return fields(a).equal(fields(b)); },
         py::is_operator())
        .def("__hash__", [fields](const T& a) { return py::hash(fields(a)); })
        .def("__len__", [n](const T&) { return n; })
        .def("__getitem__",
             [unpacked](const T& a, const py::object& k) { return py::object(unpacked(a)[k]); })
        .def("__iter__", [unpacked](const T& a) { return py::iter(unpacked(a)); });
}

py::tuple matchFields(const PyMatch& x) {
    // Also used for the matches inside a motif's fields, so a match is compared by the same rule
    // alone and within a set.
    return py::make_tuple(x.i, x.distance, shown(x.time));
}

}  // namespace

py::object Times::at(const py::object& index, int64_t p) {
    // Gives the null object when there is no index or p lies outside it: with 100 times, p = 99 is
    // the last that has one. A negative p must be caught here, because Python would count it from
    // the end and return the time of another location.
    if (!index || p < 0 || p >= static_cast<int64_t>(py::len(index)))
        return {};
    return index[py::int_(p)];
}

std::vector<PyMotif> pyMotifs(const std::vector<ReportedMotif>& motifs, const Times& times) {
    std::vector<PyMotif> out;
    for (const ReportedMotif& r : motifs) {
        // The reference is good only until the next emplace_back, which may move the vector's
        // elements.
        PyMotif& mo = out.emplace_back();
        mo.distance = r.distance;
        mo.i = r.i;
        mo.j = r.j;
        mo.correlation = r.correlation;
        mo.timeI = Times::at(times.first, r.i);
        // In a join j is a location in the second input, so its time comes from the second index.
        // In a single series both locations use the first.
        mo.timeJ = Times::at(times.join ? times.second : times.first, r.j);
        if (r.matches) {
            mo.matches.emplace();
            // Locations of matches are looked up in the first index, as that of i is.
            for (const Match& x : *r.matches)
                mo.matches->push_back(PyMatch{x.i, x.distance, Times::at(times.first, x.i)});
        }
    }
    return out;
}

std::vector<PyDiscord> pyDiscords(const std::vector<Discord>& discords, const Times& times) {
    std::vector<PyDiscord> out;
    // Both the discord and its neighbour are looked up in the first index.
    for (const Discord& x : discords)
        out.push_back(PyDiscord{x.i, x.distance, x.neighbor, Times::at(times.first, x.i),
                                Times::at(times.first, x.neighbor)});
    return out;
}

// The classes are the package's: pickles and signatures name them motif.Match, motif.Result, ...
void bindMotifs(py::module_& m) {
    // Match is registered ahead of Motif, whose constructor and `matches` field use it, so that
    // the generated signatures can name the Python class.
    py::class_<PyMatch> match(m, "Match",
                              "An object of a motif set: its location i, its distance to the "
                              "nearer of the motif's two objects and, for a series with times, "
                              "the time of i. Unpacks as (i, distance); equal matches compare "
                              "equal.");
    match.attr("__module__") = "motif";
    match
        .def(py::init([](int64_t i, double d, const TimeObject& time) {
                 // None from Python is stored as the null object, so that repr and to_dict leave
                 // the time out.
                 return PyMatch{i, d, taken(time)};
             }),
             py::arg("i"), py::arg("distance"), py::arg("time") = py::none())
        .def_readonly("i", &PyMatch::i)
        .def_readonly("distance", &PyMatch::distance)
        .def_property_readonly("time", [](const PyMatch& x) { return shown(x.time); })
        .def("to_dict", &matchDict)
        .def("__repr__", &matchRepr)
        .def(py::pickle(
            [](const PyMatch& x) { return py::make_tuple(x.i, x.distance, shown(x.time)); },
            [](const py::tuple& t) {
                // A state of two fields, without a time, still loads; a third field is read as the
                // time.
                return PyMatch{t[0].cast<int64_t>(), t[1].cast<double>(),
                               t.size() > 2 ? taken(t[2]) : py::object()};
            }));
    // The time counts in comparing and hashing but not in unpacking: two matches with the same i
    // and distance but different times are unequal, while each unpacks to two values.
    valueLike(
        match, &matchFields, [](const PyMatch& x) { return py::make_tuple(x.i, x.distance); }, 2);

    py::class_<PyDiscord> discord(
        m, "Discord",
        "A discord: its location i, the distance to its nearest admissible neighbour and that "
        "neighbour's location and, for a series with times, the times of both. Unpacks as (i, "
        "distance, neighbor); equal discords compare equal.");
    discord.attr("__module__") = "motif";
    discord
        .def(py::init([](int64_t i, double d, int64_t neighbor, const TimeObject& time,
                         const TimeObject& neighborTime) {
                 return PyDiscord{i, d, neighbor, taken(time), taken(neighborTime)};
             }),
             py::arg("i"), py::arg("distance"), py::arg("neighbor"), py::arg("time") = py::none(),
             py::arg("neighbor_time") = py::none())
        .def_readonly("i", &PyDiscord::i)
        .def_readonly("distance", &PyDiscord::distance)
        .def_readonly("neighbor", &PyDiscord::neighbor)
        .def_property_readonly("time", [](const PyDiscord& x) { return shown(x.time); })
        .def_property_readonly("neighbor_time",
                               [](const PyDiscord& x) { return shown(x.neighborTime); })
        .def("to_dict", &discordDict)
        .def("__repr__", &discordRepr)
        .def(py::pickle(
            [](const PyDiscord& x) {
                // Times are written even when there are none, as None, so new states have five
                // fields.
                return py::make_tuple(x.i, x.distance, x.neighbor, shown(x.time),
                                      shown(x.neighborTime));
            },
            [](const py::tuple& t) {
                // Both times are present or neither is read: a state of three fields gives a
                // discord without times.
                const bool timed = t.size() > 4;
                return PyDiscord{t[0].cast<int64_t>(), t[1].cast<double>(), t[2].cast<int64_t>(),
                                 timed ? taken(t[3]) : py::object(),
                                 timed ? taken(t[4]) : py::object()};
            }));
    valueLike(
        discord,
        [](const PyDiscord& x) {
            return py::make_tuple(x.i, x.distance, x.neighbor, shown(x.time),
                                  shown(x.neighborTime));
        },
        [](const PyDiscord& x) { return py::make_tuple(x.i, x.distance, x.neighbor); }, 3);

    py::class_<PyMotif> motif(
        m, "Motif",
        "A motif: its distance, its locations i < j (a join: i in the first input, j in the "
        "second) and correlation, with a radius its motif set (matches) and, for a series with "
        "times, the times of i and j. Unpacks as (distance, i, j); equal motifs compare equal.");
    motif.attr("__module__") = "motif";
    motif
        .def(py::init([](double d, int64_t i, int64_t j, double c,
                         std::optional<std::vector<PyMatch>> matches, const TimeObject& timeI,
                         const TimeObject& timeJ) {
                 // The times go through `taken` as in the other constructors, so None and an
                 // omitted argument come to the same.
                 return PyMotif{d, i, j, c, std::move(matches), taken(timeI), taken(timeJ)};
             }),
             py::arg("distance"), py::arg("i"), py::arg("j"), py::arg("correlation"),
             py::arg("matches") = py::none(), py::arg("time_i") = py::none(),
             py::arg("time_j") = py::none())
        .def_readonly("distance", &PyMotif::distance)
        .def_readonly("i", &PyMotif::i)
        .def_readonly("j", &PyMotif::j)
        .def_readonly("correlation", &PyMotif::correlation)
        .def_readonly("matches", &PyMotif::matches)
        .def_property_readonly("time_i", [](const PyMotif& mo) { return shown(mo.timeI); })
        .def_property_readonly("time_j", [](const PyMotif& mo) { return shown(mo.timeJ); })
        .def("to_dict", &motifDict)
        .def("__repr__", &motifFullRepr)
        .def(py::pickle(
            [](const PyMotif& mo) {
                // `matches` becomes None or a list of Match objects, which are pickled by their
                // own rule. The state written here has seven fields.
                return py::make_tuple(mo.distance, mo.i, mo.j, mo.correlation, mo.matches,
                                      shown(mo.timeI), shown(mo.timeJ));
            },
            [](const py::tuple& t) {
                // Motifs pickled before motif sets hold four fields, before times five.
                const bool timed = t.size() > 6;
                // The size tells the layout: with 4 fields there is neither set nor times, with 5
                // the set is read from t[4], and with 7 the times follow in t[5] and t[6]. A new
                // field has to go at the end, or older states would be misread.
                return PyMotif{
                    t[0].cast<double>(),
                    t[1].cast<int64_t>(),
                    t[2].cast<int64_t>(),
                    t[3].cast<double>(),
                    t.size() > 4 ? t[4].cast<std::optional<std::vector<PyMatch>>>() : std::nullopt,
                    timed ? taken(t[5]) : py::object(),
                    timed ? taken(t[6]) : py::object()};
            }));
    valueLike(
        motif,
        [](const PyMotif& mo) {
            // None for no set and an empty tuple for an empty set, so the two compare unequal. The
            // matches go into a tuple because a list would make the motif unhashable.
            py::object matches = py::none();
            if (mo.matches) {
                py::list fields;
                for (const PyMatch& x : *mo.matches)
                    fields.append(matchFields(x));
                matches = py::tuple(fields);
            }
            // NaN (no correlation) as None, so that equal motifs compare equal.
            const py::object correlation = std::isnan(mo.correlation)
                                               ? py::object(py::none())
                                               : py::object(py::float_(mo.correlation));
            return py::make_tuple(mo.distance, mo.i, mo.j, correlation, matches, shown(mo.timeI),
                                  shown(mo.timeJ));
        },
        [](const PyMotif& mo) { return py::make_tuple(mo.distance, mo.i, mo.j); }, 3);
}

void bindResults(py::module_& m) {
    py::class_<SearchStats> search(m, "Search", "What one search found and cost.");
    search.attr("__module__") = "motif";
    // The names on the Python side are not always those of the struct: `distance_computations`
    // reads `distances`. `phases` is taken from the JSON dict, so it has the form that the report
    // gives it.
    search.def_readonly("found", &SearchStats::found)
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
        .def(
            "__eq__",
            [](const SearchStats& a, const SearchStats& b) {
                // Compares the dicts and so the timings too: two runs of the same search are equal
                // only if these agree as well.
                return searchDict(a).equal(searchDict(b));
            },
            py::is_operator())
        .def("__repr__",
             [](const SearchStats& st) {
                 return "Search(found=" + std::string(st.found ? "True" : "False") +
                        ", distance_computations=" + std::to_string(st.distances) +
                        ", seconds=" + py::repr(py::float_(st.seconds)).cast<std::string>() + ")";
             })
        .def(py::pickle([](const SearchStats& st) { return searchDict(st); },
                        [](const py::dict& d) { return fromDict(d, searchFromJson); }));

    py::class_<PyResult> result(m, "Result",
                                "The motifs of a run, its discords, searches, counts and times. "
                                "Results with the same fields compare equal (a pickled copy and "
                                "its original).");
    result.attr("__module__") = "motif";
    // The vectors are converted to a new Python list at each read, so appending to `motifs` does
    // not change the result. `complete` compares the number of motifs with the `top` parameter: 2
    // motifs found for a top of 3 give False.
    result.def_readonly("motifs", &PyResult::motifs)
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
             "given), searches, discords (when asked for), counts, seed, parameters; for a series "
             "with times, each location's time beside it (time_i, time_j, time, neighbor_time).")
        .def("to_frame", &resultFrame, py::arg("kind") = "motifs",
             R"(A pandas DataFrame (needs pandas) of one kind of what the run found, one row each:

kind="motifs" (the default): distance, i, j, correlation;
kind="matches": motif (its index in `motifs`), i, distance -- the motif sets, motif by motif;
kind="discords": i, distance, neighbor.

For a series with times (a pandas Series with a DatetimeIndex), the times of the locations
follow: time_i and time_j, time, time and neighbor_time.)")
        .def(
            "__eq__",
            [](const PyResult& a, const PyResult& b) {
                // Compares the pickling state, so `timed` counts along with the fields of
                // to_dict(). `seconds` is among them, so a repeated run is normally not equal to
                // the first.
                return resultState(a).equal(resultState(b));
            },
            py::is_operator())
        .def("__repr__",
             [](const PyResult& r) {
                 // Motifs appear in their short form, without correlation, times or sets.
                 std::string text = "Result(motifs=[";
                 for (size_t k = 0; k < r.motifs.size(); ++k)
                     text += (k ? ", " : "") + motifRepr(r.motifs[k]);
                 // The text added here first closes the bracket of the motifs and then opens that
                 // of the discords. The list still open, whichever it is, is closed by the return
                 // below.
                 if (r.discordsAsked) {
                     text += "], discords=[";
                     for (size_t k = 0; k < r.discords.size(); ++k)
                         text += (k ? ", " : "") + discordRepr(r.discords[k]);
                 }
                 // Reads the `search` parameter, so the parameters of a result must hold that key
                 // for its repr to work.
                 return text + "], search=" + py::str(r.parameters["search"]).cast<std::string>() +
                        ", seed=" + std::to_string(r.seed) +
                        ", seconds=" + py::repr(py::float_(r.seconds)).cast<std::string>() + ")";
             })
        .def(py::pickle([](const PyResult& r) { return resultState(r); },
                        [](const py::dict& d) { return resultFrom(d); }));
}

}  // namespace motif::python
