// slidescan FILE TIMESERIES LENGTH
//
// Brute-force subsequence motif of one series: every window of LENGTH values is z-normalised anew
// and compared with every later window that does not overlap it by more than one value.

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "motif/args.h"
#include "motif/clock.h"
#include "motif/distance.h"
#include "motif/error.h"
#include "motif/number_reader.h"
#include "motif/program.h"
#include "motif/sizes.h"
#include "motif/znorm.h"

namespace {

// Stops the run with kErrMemory after a line with the bytes of `values` doubles held for `what`.
[[noreturn]] void failAllocation(int64_t values, const std::string& what) {
    motif::error(motif::kErrMemory,
                 "Cannot allocate " + motif::formatSize(motif::mulBytes(values, 8)) + " for " +
                     what + ": the search needs more memory than the process may take");
}

// Reads the first `count` numbers of the file; any further numbers are not read.
std::vector<double> readSeries(const std::string& path, int64_t count) {
    motif::NumberReader reader(path);
    const std::string source = "Input file " + path;
    motif::requireOpen(reader, "input file " + path);

    std::vector<double> series;
    if (count > static_cast<int64_t>(series.max_size()))
        motif::error(motif::kErrMemory);
    try {
        series.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        failAllocation(count, "the " + std::to_string(count) + " values of the series");
    }

    for (double& v : series) {
        if (!motif::readNumber(reader, v, source))
            motif::error(motif::kErrInvalidInput,
                         source + " holds only " + std::to_string(reader.count()) + " numbers");
    }
    return series;
}

constexpr const char* kUsage =
    "usage: slidescan SERIES NVALUES LENGTH\n"
    "  SERIES    text file of white-space separated numbers\n"
    "  NVALUES   how many values of the series to use (its first NVALUES)\n"
    "  LENGTH    subsequence length; windows closer than LENGTH - 1 never pair\n";

int slidescan(int argc, char** argv) {
    const double t1 = motif::nowMs();
    if (motif::wantsHelp(argc, argv, kUsage))
        return 0;
    if (argc != 4) {
        std::fputs(kUsage, stderr);
        motif::error(motif::kErrArgCount);
    }
    const std::string path = argv[1];
    const int64_t count = motif::positiveArg(argv[2], "number of values");
    const int length = motif::intArg(argv[3], "subsequence length");

    const std::vector<double> series = readSeries(path, count);
    std::vector<double> d1, d2;
    try {
        d1.resize(length);
        d2.resize(length);
    } catch (const std::bad_alloc&) {
        failAllocation(2 * static_cast<int64_t>(length),
                       "two windows of " + std::to_string(length) + " values");
    }

    // Windows closer than `clear` overlap too much to count; a zero distance is an exact repeat
    // and does not count either.
    const int64_t clear = length - 1;
    const int64_t lastStart = count - length;
    double bsf = motif::kSentinel;
    long long loc1 = 0, loc2 = 0;
    for (int64_t i = 0; i <= lastStart; ++i) {
        motif::zNormalize(series.data() + i, length, d1.data());
        for (int64_t j = i + clear; j <= lastStart; ++j) {
            motif::zNormalize(series.data() + j, length, d2.data());
            const double x = motif::distance(d1.data(), d2.data(), length, bsf);
            if (x != 0 && bsf > x) {
                bsf = x;
                loc1 = i;
                loc2 = j;
            }
        }
    }

    if (!(bsf < motif::kSentinel))
        motif::error(motif::kErrNoMotif,
                     "No two windows at least LENGTH - 1 apart both have shape and finite values "
                     "and differ");
    std::printf("Motif is the pair ( %lld , %lld ) and the distance is %lf\n", loc1, loc2, bsf);
    const double t2 = motif::nowMs();
    std::printf("Execution Time : %lf\n", (t2 - t1) / 1000.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return motif::runProgram(argc, argv, {.pause = false}, slidescan);
}
