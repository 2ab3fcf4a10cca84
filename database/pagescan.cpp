// pagescan: brute-force motif of a paged database, holding two pages in memory.
#include <cinttypes>
#include <cstdio>
#include <new>
#include <vector>

#include "db_loader.h"
#include "motif/args.h"
#include "motif/clock.h"
#include "motif/distance.h"
#include "motif/error.h"
#include "motif/znorm.h"

int main(int argc, char** argv) {
    using namespace motif;
    const double t1 = nowMs();
    setErrorStyle({.pause = true});
    if (argc != 5)
        error(kErrArgCount);
    const std::string dirName = argv[1];
    const int64_t numOfPages = positiveArg(argv[2], "number of pages");
    const int LENGTH = intArg(argv[3], "series length");
    const int64_t maxPageSizeTS = positiveArg(argv[4], "page capacity");
    double bsf = kSentinel;
    int64_t loc1 = 0, loc2 = 0;
    std::printf("*********************   ALLOCATING MEMEORY   ********************** \n\n");
    std::vector<double> data1, data2;
    try {
        data1.resize(blockSize(maxPageSizeTS, LENGTH));
        data2.resize(blockSize(maxPageSizeTS, LENGTH));
    } catch (const std::bad_alloc&) {
        error(kErrMemory);
    } catch (const std::length_error&) {
        error(kErrMemory);
    }
    std::printf("*********************  SORTING : FIRST PASS    ********************** \n\n");
    // Locations are cumulative series counts, so short pages number their series as varodb does.
    int64_t base1 = 0;
    for (int64_t p = 1; p <= numOfPages; ++p) {
        const int64_t n1 = pageLoad(dirName, p, LENGTH, maxPageSizeTS, data1.data(), nullptr);
        int64_t base2 = base1;
        for (int64_t q = p; q <= numOfPages; ++q) {
            const int64_t n2 = pageLoad(dirName, q, LENGTH, maxPageSizeTS, data2.data(), nullptr);
            for (int64_t i = 0; i < n1; ++i) {
                const double* x = data1.data() + i * LENGTH;
                for (int64_t j = q == p ? i + 1 : 0; j < n2; ++j) {
                    const double d = distance(x, data2.data() + j * LENGTH, LENGTH, kSentinel);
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
    std::printf("bsf %lf %" PRId64 " %" PRId64 "\n", bsf, loc1, loc2);
    std::printf("Execution time was %lf\n", (nowMs() - t1) / 1000);
    return 0;
}
