// flatscan FILE TIMESERIES LENGTH
//
// In-memory brute-force motif of a database: TIMESERIES series of LENGTH values read from one text
// file, each z-normalised, every pair compared. Ctrl-C reports the best pair found so far.

#include <signal.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Finds the closest pair of z-normalised series, all held in memory at once. flatscan() installs
// the Ctrl-C handler, reads the arguments, loads the rows and passes them to searchMotif(), whose
// Best it prints with the elapsed time. The handler and the loops share this one flag: the handler
// only raises it, and the loops poll it and leave through reportInterrupted(). It is a volatile
// sig_atomic_t so that a signal handler may write it.
volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void onInterrupt(int) {
    gInterrupted = 1;
}

struct Best {
    // kSentinel stands for no pair yet: loc1 and loc2 mean nothing until distance falls below it.
    double distance = motif::kSentinel;
    long long loc1 = 0, loc2 = 0;
};

[[noreturn]] void reportInterrupted(const Best& best) {
    if (best.distance < motif::kSentinel)
        std::printf("(%lld %lld) is the motif with distance %lf\n\n", best.loc1, best.loc2,
                    best.distance);
    else
        std::printf("No pair is known yet to be the motif\n\n");
    // Flushed before pauseIfInteractive(), since the flush that std::exit does by itself would
    // come only after it.
    std::fflush(stdout);
    motif::pauseIfInteractive();
    std::exit(1);
}

// Reads `count` series of `length` values into one contiguous block, normalising each series as
// its last value arrives. Numbers after the last series are not read.
std::vector<double> readDatabase(const std::string& path, int64_t count, int length) {
    motif::NumberReader reader(path);
    const std::string source = "Input file " + path;
    motif::requireOpen(reader, "input file " + path);

    std::vector<double> rows;
    // Dividing keeps the test itself from overflowing, and passing it means the product below
    // cannot wrap to a small size. A count that passes cannot make resize throw length_error
    // either, so bad_alloc is the one failure caught.
    if (count > static_cast<int64_t>(rows.max_size()) / length)
        motif::error(motif::kErrMemory);
    try {
        rows.resize(static_cast<size_t>(count) * length);
    } catch (const std::bad_alloc&) {
        const uint64_t bytes = motif::mulBytes(motif::mulBytes(count, length), 8);
        motif::error(motif::kErrMemory, "Cannot allocate " + motif::formatSize(bytes) + " for " +
                                            std::to_string(count) + " series of " +
                                            std::to_string(length) +
                                            " values: the search needs more memory than the "
                                            "process may take");
    }

    double* row = rows.data();
    for (int64_t s = 0; s < count; ++s, row += length) {
        for (int k = 0; k < length; ++k) {
            // Polled for each value, so a long load can be stopped too; no pair has been measured
            // yet, hence the empty Best.
            if (gInterrupted)
                reportInterrupted(Best{});
            double v = 0;
            if (!motif::readNumber(reader, v, source))
                motif::error(motif::kErrInvalidInput,
                             source + " holds only " + std::to_string(reader.count()) + " numbers");
            row[k] = v;
        }
        motif::normalizeInPlace(row, length);
    }
    return rows;
}

// Compares every pair of series; the best-so-far lets each distance abandon early.
Best searchMotif(const std::vector<double>& rows, int64_t count, int length) {
    Best best;
    for (int64_t i = 0; i < count; ++i) {
        const double* a = rows.data() + i * length;
        for (int64_t j = i + 1; j < count; ++j) {
            if (gInterrupted)
                reportInterrupted(best);
            // best.distance is the abandon limit, and x must be strictly smaller to replace it, so
            // among equal distances the first pair in (i, j) order stays: (2, 9) is kept over a
            // later (4, 5). A NaN fails the test as well.
            const double x = motif::distance(a, rows.data() + j * length, length, best.distance);
            if (best.distance > x)
                best = {x, i, j};
        }
    }
    return best;
}

int flatscan(int argc, char** argv) {
    const double t1 = motif::nowMs();
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);

    if (argc != 4) {
        std::printf("%d", argc);
        return 1;
    }
    const std::string path = argv[1];
    const int64_t count = motif::positiveArg(argv[2], "number of time series");
    const int length = motif::intArg(argv[3], "time series length");

    const std::vector<double> rows = readDatabase(path, count, length);
    const Best best = searchMotif(rows, count, length);
    // With a single series the inner loop of searchMotif() never runs, and the distance is still
    // kSentinel here.
    if (!(best.distance < motif::kSentinel))
        motif::error(motif::kErrNoMotif, "No two series both have shape and finite values");

    std::printf("Motif is the pair ( %lld , %lld ) and the distance is %lf\n", best.loc1, best.loc2,
                best.distance);
    const double t2 = motif::nowMs();
    std::printf("Execution Time : %lf\n", (t2 - t1) / 1000.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return motif::runProgram(argc, argv, {.pause = false}, flatscan);
}
