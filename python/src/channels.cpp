// The motifs of a series of several channels: for every k, the pair of windows whose mean of the
// k smallest per-channel distances is least (the package's motif.channels wraps it).
#include "motif/channels.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bindings.h"
#include "cancellation.h"
#include "conversions.h"
#include "motif/args.h"
#include "motif/error.h"

namespace motif::python {
namespace {

// The k-channel motifs of the rows of `data` (channels, values): a list of (k, distance, i, j,
// channels) and a dict of what the search did.
py::tuple channels(const ArrayArg& data, const IntArg& lengthArg,
                   const OptionalIntArg& exclusionArg, const IntArg& threads,
                   const ProgressArg& progress, const BoolArg& normalize) {
    // The arguments this function does not take are filled with fixed values, so only threads and
    // progress can be refused here. Seed 0 rather than None keeps commonArgs from asking the clock
    // for one.
    const Common c = commonArgs(py::int_(1), threads, py::none(), py::none(), py::int_(0),
                                py::bool_(true), progress);
    const bool normalized = flagArg(normalize, "normalize");
    // This may be a converted copy, and the row pointers made below lead into it, so `a` has to
    // live until the search has ended.
    const Doubles a = asDoubles(data);
    if (a.ndim() != 2)
        error(kErrInvalidInput,
              "Channels are the rows of a 2-D array (channels, values); this "
              "array has " +
                  std::to_string(a.ndim()) + " dimensions");
    const int64_t d = a.shape(0), n = a.shape(1);
    // Tested before emptiness, so an array of shape (1, 0) is told about its single channel.
    if (d == 1)
        error(kErrInvalidInput,
              "The array holds one channel: motif.channels searches several, "
              "motif.series the motifs of one series");
    if (d == 0 || n == 0)
        error(kErrInvalidInput, "The array holds no values");
    // The upper bound INT32_MAX is what makes the cast to int lossless.
    const int length = static_cast<int>(wholeArg64(lengthArg, "subsequence length", 2, INT32_MAX));
    checkSubsequenceLength(n, length);
    // Without an exclusion the zone is the window length: windows of 50 values must then start at
    // least 50 apart, so a pair shares no values.
    const int64_t zone =
        exclusionArg.is_none() ? length : wholeArg64(exclusionArg, "exclusion", 1, INT64_MAX);
    // Row k starts at k * n because Doubles is C-contiguous: three channels of 100 values start at
    // offsets 0, 100 and 200. The pointers own nothing.
    std::vector<const double*> x;
    for (int64_t k = 0; k < d; ++k)
        x.push_back(a.data() + k * n);
    Observer observer(!progress.is_none());
    // Captures by reference, which holds because runCancellable hands back the result before these
    // locals go. The last argument is the inverse of `normalize`.
    const std::function<ChannelSearch()> work = [&]() -> ChannelSearch {
        return channelMotifs(x, n, length, zone, c.threads, &observer, !normalized);
    };
    const ChannelSearch s = runCancellable(work, observer, progress);
    if (s.motifs.empty())
        error(kErrNoMotif, "No two windows of " + std::to_string(length) + " values at least " +
                               std::to_string(zone) + " apart have " +
                               (normalized ? "shape" : "finite values") + " in a common channel");
    py::list found;
    for (const ChannelMotif& m : s.motifs)
        found.append(py::make_tuple(m.k, m.distance, m.i, m.j, py::tuple(py::cast(m.channels))));
    py::dict search;
    search["length"] = length;
    search["exclusion"] = zone;
    search["threads"] = c.threads;
    // The key is present only for raw distances, so a reader of the dict has to take its absence
    // as True.
    if (!normalized)
        search["normalize"] = false;
    search["channels"] = d;
    search["values"] = n;
    search["bound_tests"] = s.pairs;
    search["candidates"] = s.candidates;
    search["distance_computations"] = s.distances;
    search["prepare"] = s.prepare;
    search["seconds"] = s.seconds;
    return py::make_tuple(found, search);
}

}  // namespace

// The defaults go through the same checks as given values: threads 0 reaches resolveThreads, and
// exclusion None becomes the window length.
void bindChannels(py::module_& m) {
    m.def("_channels", &channels, py::arg("X"), py::arg("length"),
          py::arg("exclusion") = py::none(), py::arg("threads") = 0,
          py::arg("progress") = py::none(), py::arg("normalize") = true,
          "The k-channel motifs of the rows of X for every k: ((k, distance, i, j, channels), "
          "...) and what the search did (motif.channels wraps it).");
}

}  // namespace motif::python
