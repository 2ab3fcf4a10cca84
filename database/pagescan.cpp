// pagescan: brute-force motif of a paged database, holding two pages in memory.
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "db_loader.h"
#include "motif/args.h"
#include "motif/clock.h"
#include "motif/distance.h"
#include "motif/error.h"
#include "motif/program.h"
#include "motif/sizes.h"
#include "motif/znorm.h"

namespace {

// Measures every pair of series in a database split over page files with room for just two pages.
// pagescan() allocates both buffers once, then walks the page pairs (p, q) with q >= p: data1
// keeps page p while data2 is refilled with each page q. The best distance and its two locations
// are plain locals, updated in the innermost loop and printed at the end. Three pages cost nine
// loads, three into data1 and six into data2.
constexpr const char* kUsage =
    "usage: pagescan PREFIX PAGES LENGTH CAPACITY\n"
    "  PREFIX    database files are PREFIX1.txt ... PREFIX<PAGES>.txt\n"
    "  PAGES     number of page files\n"
    "  LENGTH    values per series\n"
    "  CAPACITY  series per page file (two pages are held in memory)\n";

// Stops the run with kErrMemory after a line with the bytes of the two pages.
[[noreturn]] void failAllocation(int64_t capacity, int length) {
    using namespace motif;
    // 16 is 8 bytes a double times two pages: a capacity of 1,000 and a length of 256 give
    // 4,096,000 bytes.
    const uint64_t bytes = mulBytes(mulBytes(static_cast<uint64_t>(capacity), length), 16);
    error(kErrMemory, "Cannot allocate " + formatSize(bytes) + " for two pages of CAPACITY " +
                          std::to_string(capacity) + " series of " + std::to_string(length) +
                          " values: the search needs more memory than the process may take");
}

int pagescan(int argc, char** argv) {
    using namespace motif;
    const double t1 = nowMs();
    if (wantsHelp(argc, argv, kUsage))
        return 0;
    if (argc != 5) {
        std::fputs(kUsage, stderr);
        error(kErrArgCount);
    }
    const std::string dirName = argv[1];
    const int64_t numOfPages = positiveArg(argv[2], "number of pages");
    const int LENGTH = intArg(argv[3], "series length");
    const int64_t maxPageSizeTS = positiveArg(argv[4], "page capacity");
    double bsf = kSentinel;
    int64_t loc1 = 0, loc2 = 0;
    std::printf("*********************   ALLOCATING MEMEORY   ********************** \n\n");
    std::vector<double> data1, data2;
    try {
        // resize throws length_error for a size beyond max_size and bad_alloc when the memory is
        // refused; both end in the same message.
        data1.resize(blockSize(maxPageSizeTS, LENGTH));
        data2.resize(blockSize(maxPageSizeTS, LENGTH));
    } catch (const std::bad_alloc&) {
        failAllocation(maxPageSizeTS, LENGTH);
    } catch (const std::length_error&) {
        failAllocation(maxPageSizeTS, LENGTH);
    }
    std::printf("*********************  SORTING : FIRST PASS    ********************** \n\n");
    // Locations are cumulative series counts, so short pages number their series as varodb does.
    int64_t base1 = 0;
    for (int64_t p = 1; p <= numOfPages; ++p) {
        const int64_t n1 =
            pageLoad(dirName, p, LENGTH, maxPageSizeTS, data1.data(), nullptr, false);
        // q starts at p, so its numbering starts at page p's and grows by the count each load
        // returns. With pages of 100, 80 and 100 series, page 3 starts at 180 whatever CAPACITY
        // is.
        int64_t base2 = base1;
        for (int64_t q = p; q <= numOfPages; ++q) {
            // Every page is loaded here first while p is 1: warn then, once per page.
            const int64_t n2 =
                pageLoad(dirName, q, LENGTH, maxPageSizeTS, data2.data(), nullptr, p == 1);
            for (int64_t i = 0; i < n1; ++i) {
                const double* x = data1.data() + i * LENGTH;
                // On a page paired with itself j starts past i, which leaves out a series against
                // itself and the mirrored pair; across two pages every j is needed.
                for (int64_t j = q == p ? i + 1 : 0; j < n2; ++j) {
                    const double d = distance(x, data2.data() + j * LENGTH, LENGTH, kSentinel);
                    // Ties keep the pair met first, and pairs come page by page: with 100 series
                    // in page 1, (5, 7) is met before (0, 150) and stays, where Collector's tie
                    // rule would take (0, 150).
                    if (d < bsf) {
                        bsf = d;
                        loc1 = base1 + i;
                        loc2 = base2 + j;
                    }
                }
            }
            base2 += n2;
        }
        base1 += n1;
    }
    if (!(bsf < kSentinel))
        error(kErrNoMotif, "No two series both have shape and finite values");
    std::printf("bsf %lf %" PRId64 " %" PRId64 "\n", bsf, loc1, loc2);
    std::printf("Execution time was %lf\n", (nowMs() - t1) / 1000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return motif::runProgram(argc, argv, {.pause = true}, pagescan);
}
