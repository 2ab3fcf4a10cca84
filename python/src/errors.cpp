// The module's errors as Python exceptions: a MotifError as ValueError, MemoryError or OSError
// (its detail and numbered message), a cancelled search as KeyboardInterrupt; its warnings as
// MotifWarning.
#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "bindings.h"
#include "conversions.h"
#include "motif/collector.h"
#include "motif/error.h"

namespace motif::python {
namespace {

PyObject* gWarning = nullptr;  // motif.MotifWarning, made with the module and never freed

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

}  // namespace

void warn(const std::string& text) {
    if (PyErr_WarnEx(gWarning, text.c_str(), 1) != 0)
        throw py::error_already_set();
}

void bindErrors(py::module_& m) {
    gWarning = PyErr_NewExceptionWithDoc(
        "motif.MotifWarning",
        "What the searches warn of: a run that goes on, but slower or with more memory than "
        "asked for.",
        PyExc_RuntimeWarning, nullptr);
    if (!gWarning)
        throw py::error_already_set();
    m.attr("MotifWarning") = py::reinterpret_borrow<py::object>(gWarning);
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
}

}  // namespace motif::python
