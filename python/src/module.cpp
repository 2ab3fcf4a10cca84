// The Python module: exact motifs of numpy arrays through the suite's fast search (on the
// array's memory) or its classic disk-aware engine (through the motif program's top-k search),
// and what the motif program finds beside them: the profile, discords, motif sets and joins.
#include <pybind11/pybind11.h>

#include "bindings.h"
#include "motif/version.h"

PYBIND11_MODULE(_motif, m) {
    using namespace motif::python;
    m.doc() =
        "Exact motifs of time series: the closest pair of z-normalised subsequences of a "
        "series, or of series of a database.";
    bindErrors(m);

    m.attr("__version__") = motif::kVersion;

    bindMotifs(m);
    bindResults(m);
    bindSearches(m);
    bindProfile(m);
    bindQueries(m);
    bindChannels(m);
    bindLengths(m);
}
