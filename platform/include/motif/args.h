#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace motif {

// Reads a whole decimal number of at least 1, or stops with kErrInvalidArgument after a line naming
// `what`.
int64_t positiveArg(const char* text, const char* what);

// As positiveArg, also bounded above by INT32_MAX (object lengths and page numbers are ints).
int intArg(const char* text, const char* what);

// Options given before a disk-aware tool's positional arguments.
struct DriverOptions {
    std::string scratchDir = "temp";
    uint64_t seed = 0;
    int threads = 1;      // 0 on the command line means every core
    bool fast = false;    // the exact search with tight lower bounds
    uint64_t memory = 0;  // --memory: what the fast search may hold in memory (0: not given)
    std::vector<const char*> positional;
};

// Reads --temp DIR, --seed N, --threads N, --fast and, with `memoryOption`, --memory SIZE, then
// the positional arguments; without --seed the seed comes from the clock. The seed used is printed
// on standard error. --help or -h prints `usage` on standard output and exits 0; a count of
// positional arguments other than `positional` prints it on standard error and stops with code 4.
DriverOptions parseDriverOptions(int argc, char** argv, const char* usage, size_t positional,
                                 bool memoryOption = false);

// Parses a memory size: a number of bytes with an optional binary suffix K, M, G or T (and an
// optional B or iB after it), e.g. 512M, 2G, 1.5GiB. Code 8 for anything else or zero.
uint64_t parseSize(const std::string& text);

// MemAvailable of /proc/meminfo in bytes, 0 when it cannot be read.
uint64_t availableMemory();

// Stops with kErrInvalidArgument unless `length` leaves two windows at least `length` apart in
// `values` values
// (`pairsWithin` false: one input of a join, whose windows pair with the other's, needs only one
// window).
void checkSubsequenceLength(int64_t values, int64_t length, bool pairsWithin = true);

// Threads to use for a request of `n` (0: every core this process may run on, shared with the
// other processes of an MPI run on the same machine); kErrMemory when the system cannot start that
// many threads at once.
int resolveThreads(int64_t n);
// The cores this process may run on.
int usableCores();

// True (after printing `usage` on standard output) when the first argument is --help or -h.
bool wantsHelp(int argc, char** argv, const char* usage);

}  // namespace motif
