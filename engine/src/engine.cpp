#include "motif/engine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>

#include "motif/bounds.h"
#include "motif/check.h"
#include "motif/clock.h"
#include "motif/error.h"
#include "motif/znorm.h"

namespace motif {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Order by reference distance with not-a-number after every number, so runs stay sorted and
// every bound taken from them stays a true bound.
inline bool refLess(double x, double y) {
    return x < y || (!std::isnan(x) && std::isnan(y));
}

inline int64_t absDiff(int64_t a, int64_t b) {
    return a > b ? a - b : b - a;
}

// Writes one page of a run and keeps the reference distances of its first and last object.
class RunPageWriter {
  public:
    RunPageWriter(Engine& e, RecordWriter& records) : e_(e), records_(records) {}

    void open(const std::string& path) {
        records_.open(path);
        k_ = 0;
    }
    void add(const double* row, int64_t location, double refDist) {
        // A run is written in ascending order of reference distance, across its pages.
        MOTIF_CHECK(written_ == 0 || !refLess(refDist, lD_));
        ++written_;
        records_.write(row);
        e_.locsP[k_] = location;
        if (k_ == 0)
            sD_ = refDist;
        lD_ = refDist;
        ++k_;
    }
    // Closes the page, writes its descriptor, sets st and en of page pNo and returns the
    // checksums of both files. A page without objects gets bounds that never skip anything.
    PageCheck finish(const std::string& descPath, int64_t pNo) {
        PageCheck check;
        check.records = records_.close();
        check.descriptor = writeDescriptor(descPath, e_.locsP.data(), k_);
        e_.st[pNo] = k_ ? sD_ : -kInf;
        e_.en[pNo] = k_ ? lD_ : kInf;
        return check;
    }

  private:
    Engine& e_;
    RecordWriter& records_;
    int64_t k_ = 0;
    int64_t written_ = 0;
    double sD_ = 0, lD_ = 0;
};

void allocate(PageBuffer& b, int64_t cap, int length) {
    b.data.resize(blockSize(cap, length));
    b.ind.resize(cap);
    b.Dist.resize(blockSize(cap, MAXREF));
    b.locations.resize(cap);
}

}  // namespace

ToolSetting subsequenceSetting() {
    return {true, false, "Number of Distance Computations : %" PRId64 "\n",
            "%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%\n\n"};
}

ToolSetting databaseSetting() {
    return {false, true, "Number of Distance Computations : %" PRId64 "\n\n\n",
            "$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$\n\n"};
}

Engine::Engine(const EngineConfig& config)
    : LENGTH(config.LENGTH),
      maxPageSizeTS(config.maxPageSizeTS),
      numOfPages(config.numOfPages),
      clear(config.setting.subsequence ? config.LENGTH : 1),
      setting(config.setting),
      bsf(kSentinel),
      seed_(config.seed) {
    std::printf("*********************   ALLOCATING MEMEORY   ********************** \n\n");
    try {
        dref.resize(static_cast<int64_t>(MAXREF) * LENGTH);
        allocate(buf1, maxPageSizeTS, LENGTH);
        allocate(buf2, maxPageSizeTS, LENGTH);
        locsP.resize(maxPageSizeTS);
        writer_ = std::make_unique<RecordWriter>(LENGTH, kErrOutputFile);
        pageBoundaries.assign(numOfPages + 1, 0);
        st.assign(numOfPages + 1, 0);
        en.assign(numOfPages + 1, 0);
        checks.assign(numOfPages + 1, PageCheck{});
    } catch (const std::bad_alloc&) {
        error(kErrMemory);
    } catch (const std::length_error&) {
        error(kErrMemory);
    }
    scratch = std::make_unique<ScratchDir>(config.scratchDir);
}

void Engine::consider(double d, int64_t a, int64_t b) {
    if (d < bsf) {
        bsf = d;
        loc1 = a;
        loc2 = b;
    }
}

void Engine::computeDist(PageBuffer& b, int flag) {
    const int first = flag == 0 ? iRef : 0;
    const int last = flag == 0 ? iRef : MAXREF - 1;
    for (int r = first; r <= last; ++r) {
        double* D = b.Dist.data() + r;  // entry i at D[i * MAXREF]
        const bool isObject = refs[r] >= 0;
        for (int64_t i = 0; i < b.pS; ++i) {
            if (isObject && b.locations[i] == refs[r]) {
                D[i * MAXREF] = kSentinel;
                continue;
            }
            const double d = dist(b.row(i, LENGTH), refRow(r), kSentinel);
            D[i * MAXREF] = d;
            if (isObject && absDiff(b.locations[i], refs[r]) >= clear)
                consider(d, b.locations[i], refs[r]);
        }
        for (int64_t i = b.pS; i < maxPageSizeTS; ++i)
            D[i * MAXREF] = kSentinel;
    }
}

void Engine::sortdata(PageBuffer& b) {
    computeDist(b, 0);
    const double* D = b.Dist.data() + iRef;
    std::sort(b.ind.begin(), b.ind.begin() + b.pS,
              [D](int64_t x, int64_t y) { return refLess(D[x * MAXREF], D[y * MAXREF]); });
}

void Engine::takeNsave(int64_t pNo) {
    RunPageWriter w(*this, *writer_);
    w.open(scratch->pageFile(pNo));
    for (int64_t i = 0; i < buf1.pS; ++i) {
        const int64_t row = buf1.ind[i];
        w.add(buf1.row(row, LENGTH), buf1.locations[row], buf1.refDists(row)[iRef]);
    }
    checks[pNo] = w.finish(scratch->pageDesc(pNo), pNo);
}

void Engine::searchNsave(int64_t pNo) {
    RunPageWriter w(*this, *writer_);
    auto D1 = [this](int64_t row) { return buf1.refDists(row)[iRef]; };
    auto D2 = [this](int64_t row) { return buf2.refDists(row)[iRef]; };
    int64_t i = 0, j = 0;
    for (int64_t page = pNo; page <= pNo + 1; ++page) {
        const int64_t size = page == pNo ? buf1.pS : buf2.pS;
        w.open(scratch->pageFile(page));
        for (int64_t k = 0; k < size; ++k) {
            const bool takeLeft =
                j == buf2.pS || (i < buf1.pS && refLess(D1(buf1.ind[i]), D2(buf2.ind[j])));
            if (takeLeft) {
                const int64_t row = buf1.ind[i++];
                w.add(buf1.row(row, LENGTH), buf1.locations[row], D1(row));
            } else {
                const int64_t row = buf2.ind[j++];
                w.add(buf2.row(row, LENGTH), buf2.locations[row], D2(row));
            }
        }
        checks[page] = w.finish(scratch->pageDesc(page), page);
    }
}

int64_t Engine::load(PageBuffer& b, int64_t pNo, int flag) {
    ++countLoads;
    const int64_t pS = pageSize(pNo);
    readDescriptor(scratch->pageDesc(pNo), b.locations.data(), pS);
    const int64_t i = readRecords(scratch->pageFile(pNo), b.data.data(), maxPageSizeTS, LENGTH);
    if (i != pS) {
        std::printf("i is %" PRId64 " and pS is %" PRId64 "  and pNo is %" PRId64 "\n\n", i, pS,
                    pNo);
        error(kErrCorruptPage);
    }
    const PageCheck& want = checks[pNo];
    if (checksum(b.data.data(), sizeof(double) * pS * LENGTH) != want.records ||
        checksum(b.locations.data(), sizeof(int64_t) * pS) != want.descriptor)
        error(kErrCorruptPage, "Page " + std::to_string(pNo) + " (" + scratch->pageFile(pNo) +
                                   ") no longer holds what was written to it");
    b.pS = pS;
    computeDist(b, flag);
    return pS;
}

int64_t Engine::timedLoad(PageBuffer& b, int64_t pNo, int flag) {
    const double t1 = nowMs();
    const int64_t n = load(b, pNo, flag);
    diskTime += (nowMs() - t1) / 1000;
    return n;
}

void Engine::mergeNsave(int64_t start, int64_t mid, int64_t end) {
    const int64_t w = end - start;
    int64_t i = 0, j = 0, lind = start, rind = mid;
    auto D1 = [this](int64_t row) { return buf1.refDists(row)[iRef]; };
    auto D2 = [this](int64_t row) { return buf2.refDists(row)[iRef]; };
    timedLoad(buf1, lind++, 0);
    timedLoad(buf2, rind++, 0);
    // Input pages without objects are passed over as soon as they are used up.
    auto refill = [&] {
        while (i == buf1.pS && lind < mid) {
            timedLoad(buf1, lind++, 0);
            i = 0;
        }
        while (j == buf2.pS && rind < end) {
            timedLoad(buf2, rind++, 0);
            j = 0;
        }
    };
    // The page table and the inputs disagree: pages written so far, pages of the run.
    auto corrupt = [&](int64_t written) {
        std::printf("%ld %ld\n\n", static_cast<long>(written), static_cast<long>(w));
        error(kErrCorruptPage);
    };
    RunPageWriter out(*this, *writer_);
    // The inputs are verified against their own checksums until the merged pages replace them.
    std::vector<PageCheck> merged(w);
    for (int64_t pind = 0; pind < w; ++pind) {
        const int64_t n = start + pind;
        const int64_t PSz = pageSize(n);
        out.open(scratch->mergeFile(w, n));
        for (int64_t k = 0; k < PSz; ++k) {
            refill();
            const bool leftDone = i == buf1.pS, rightDone = j == buf2.pS;
            if (leftDone && rightDone)
                corrupt(pind);
            if (rightDone || (!leftDone && refLess(D1(i), D2(j)))) {
                out.add(buf1.row(i, LENGTH), buf1.locations[i], D1(i));
                ++i;
            } else {
                out.add(buf2.row(j, LENGTH), buf2.locations[j], D2(j));
                ++j;
            }
        }
        merged[pind] = out.finish(scratch->mergeDesc(w, n), n);
    }
    refill();
    if (i != buf1.pS || j != buf2.pS)
        corrupt(w);
    for (int64_t k = 0; k < w; ++k) {
        const int64_t n = start + k;
        replaceFile(scratch->mergeDesc(w, n), scratch->pageDesc(n));
        replaceFile(scratch->mergeFile(w, n), scratch->pageFile(n));
        checks[n] = merged[k];
    }
}

void Engine::searchInBlock(PageBuffer& b) {
    const int64_t pS = b.pS;
    const int64_t* loc = b.locations.data();
    const bool refExit = setting.currentRefExitInBlock;
    double best = bsf;  // bsf as a local, so the hot loop keeps it in a register
    for (int64_t m = 1; m < pS; m *= 2) {
        for (int64_t p = 0; p < pS; p += 2 * m) {
            const int64_t mid = std::min(p + m, pS);
            const int64_t end = std::min(p + 2 * m, pS);
            if (mid == end)
                break;
            for (int64_t i = p; i < mid; ++i) {
                const double* Di = b.refDists(i);
                for (int64_t j = mid; j < end; ++j) {
                    if (absDiff(loc[i], loc[j]) < clear)
                        continue;
                    const double* Dj = b.refDists(j);
                    // Rows are sorted on the current reference: no later j can pass.
                    if (refExit && !(std::fabs(Dj[iRef] - Di[iRef]) < best))
                        break;
                    if (!allBoundsBelow(Di, Dj, best))
                        continue;
                    consider(dist(b.row(i, LENGTH), b.row(j, LENGTH), best), loc[i], loc[j]);
                    best = bsf;
                }
            }
        }
    }
}

void Engine::searchPartitions(int64_t start, int64_t mid, int64_t end) {
    if (end - start <= 0)
        return;
    const bool singleLeft = mid - start == 1, singleRight = end - mid == 1;
    bool leftRead = false;
    for (int64_t p1 = start; p1 < mid; ++p1) {
        if (!singleLeft && st[mid] - en[p1] >= bsf)
            continue;
        timedLoad(buf1, p1, 1);
        leftRead = true;
        if (singleLeft)
            searchInBlock(buf1);
        int64_t iStart = 0;
        for (int64_t p2 = mid; p2 < end; ++p2) {
            if (!singleRight && st[p2] - en[p1] >= bsf)
                break;
            timedLoad(buf2, p2, 1);
            if (singleRight)
                searchInBlock(buf2);
            const int64_t pS1 = buf1.pS, pS2 = buf2.pS;
            double best = bsf;
            for (int64_t i = iStart; i < pS1; ++i) {
                const int64_t l1 = buf1.locations[i];
                const double* A = buf1.refDists(i);
                for (int64_t j = 0; j < pS2; ++j) {
                    const double* B = buf2.refDists(j);
                    if (!(std::fabs(A[iRef] - B[iRef]) < best)) {
                        iStart = i;
                        break;
                    }
                    const int64_t l2 = buf2.locations[j];
                    if (absDiff(l1, l2) < clear)
                        continue;
                    if (!allBoundsBelow(A, B, best))
                        continue;
                    consider(dist(buf1.row(i, LENGTH), buf2.row(j, LENGTH), best), l1, l2);
                    best = bsf;
                }
            }
        }
    }
    // A lone right page whose left pages were all skipped still has its own pairs to search.
    if (singleRight && !leftRead) {
        timedLoad(buf2, mid, 1);
        searchInBlock(buf2);
    }
}

int64_t Engine::timedSourceLoad(PageSource& source, PageBuffer& b, int64_t pNo) {
    const double t1 = nowMs();
    ++countLoads;
    b.pS = source.loadPage(pNo, b.data.data(), b.ind.data());
    diskTime += (nowMs() - t1) / 1000;
    pageBoundaries[pNo] = pageBoundaries[pNo - 1] + b.pS;
    for (int64_t i = 0; i < b.pS; ++i)
        b.locations[i] = pageBoundaries[pNo - 1] + i;
    return b.pS;
}

void Engine::loadFirstPage(PageSource& source) {
    timedSourceLoad(source, buf1, 1);
    diskTime = 0;  // page 1's load is counted but not timed
    if (buf1.pS == 0)
        error(kErrInvalidInput, "Page 1 holds no series to draw the references from");
}

void Engine::generateReferences() {
    std::printf("*********************   GENERATING REFERENCES   ********************** \n\n");
    std::mt19937_64 gen(seed_);
    const std::string refPath = scratch->path("ref.txt");
    std::FILE* f = createText(refPath);
    const int64_t pS1 = buf1.pS;
    for (int r = 0; r < MAXREF; ++r) {
        int64_t pick = static_cast<int64_t>(gen() % static_cast<uint64_t>(pS1));
        // A flat object is NaN and would make every bound NaN: take the next object with shape.
        int64_t tries = 0;
        while (tries < pS1 && std::isnan(buf1.row(pick, LENGTH)[0])) {
            pick = (pick + 1) % pS1;
            ++tries;
        }
        double* ref = refRow(r);
        if (tries < pS1) {
            refs[r] = pick;
            std::copy_n(buf1.row(pick, LENGTH), LENGTH, ref);
        } else {
            // Page 1 has no object with shape: a random pattern bounds distances just as well.
            refs[r] = -1;
            std::normal_distribution<double> step;
            std::vector<double> walk(LENGTH);
            double x = 0;
            for (double& v : walk)
                v = x += step(gen);
            zNormalize(walk.data(), LENGTH, ref);
        }
        for (int k = 0; k < LENGTH; ++k)
            std::fprintf(f, "%lf ", ref[k]);
        std::fprintf(f, "\n");
    }
    closeText(f, refPath);
}

void Engine::firstPass(PageSource& source) {
    for (int64_t p = 1; p <= numOfPages; p += 2) {
        if (p != 1)
            timedSourceLoad(source, buf1, p);
        sortdata(buf1);
        if (p + 1 > numOfPages) {
            takeNsave(p);
            std::printf("In Pass 1: After %" PRId64 " pages : %lf %" PRId64 " %" PRId64 " \n", p,
                        bsf, loc1, loc2);
            break;
        }
        timedSourceLoad(source, buf2, p + 1);
        sortdata(buf2);
        std::printf("In Pass 1: After %" PRId64 " pages : %lf %" PRId64 " %" PRId64 " \n", p + 1,
                    bsf, loc1, loc2);
        searchNsave(p);
    }
}

void Engine::passReport(const char* head, int64_t m, const char* countLine, double t1,
                        double& tExec, double& tDisk) {
    std::printf(head, m, bsf, loc1, loc2);
    std::printf("Number of Page Loads : %" PRId64 "\n", countLoads);
    std::printf(countLine, countDists);
    cumLoads += countLoads;
    cumDists += countDists;
    countLoads = countDists = 0;
    const double t2 = nowMs();
    std::printf("Time taken in the Pass %" PRId64 " is %lf\n\n", m, (t2 - t1) / 1000);
    std::printf("Time taken in disk loading %lf\n\n\n", diskTime);
    tDisk += diskTime;
    tExec += (t2 - t1) / 1000;
}

template <class F>
void Engine::forEachRunPair(int64_t m, const char* verb, F call) {
    for (int64_t p = 1; p <= numOfPages; p += 2 * m) {
        const int64_t mid = std::min(p + m, numOfPages + 1);
        const int64_t end = std::min(p + 2 * m, numOfPages + 1);
        if (mid == end)
            break;  // the last run has no partner in this pass
        std::printf("%s %" PRId64 " , %" PRId64 " and %" PRId64 " , %" PRId64 " \n", verb, p,
                    mid - 1, mid, end - 1);
        call(p, mid, end);
    }
}

void Engine::mergingPhase() {
    std::printf("*********************   SORTING : MERGING PHASE    ********************** \n\n");
    double tExecTime = 0, tDiskTime = 0;
    for (int64_t m = 2; m < numOfPages; m *= 2) {
        const double t1 = nowMs();
        diskTime = 0;
        forEachRunPair(m, "Merging",
                       [this](int64_t p, int64_t mid, int64_t end) { mergeNsave(p, mid, end); });
        passReport("In %" PRId64 " Pass : %lf %" PRId64 " %" PRId64 " \n", m,
                   "Number of Distance Computations : %" PRId64 "\n", t1, tExecTime, tDiskTime);
    }
    std::printf("Time taken in the merging phase is %lf\n\n", tExecTime);
    std::printf("Time taken in disk loading while Merging is %lf\n\n\n", tDiskTime);
}

void Engine::searchingPhase() {
    std::printf("*********************   SEARCHING PHASE    ********************** \n\n");
    double tExecTime = 0, tDiskTime = 0;
    const char* head = "\n\n\nIn %" PRId64 " Pass : %lf %" PRId64 " %" PRId64 " \n";
    if (numOfPages == 1) {
        // A lone page is searched within itself in one pass of its own.
        const double t1 = nowMs();
        diskTime = 0;
        timedLoad(buf1, 1, 1);
        searchInBlock(buf1);
        passReport(head, 1, setting.searchCountLine, t1, tExecTime, tDiskTime);
    }
    for (int64_t m = 1; m < numOfPages; m *= 2) {
        const double t1 = nowMs();
        diskTime = 0;
        forEachRunPair(m, "Searching", [this](int64_t p, int64_t mid, int64_t end) {
            searchPartitions(p, mid, end);
        });
        passReport(head, m, setting.searchCountLine, t1, tExecTime, tDiskTime);
    }
    std::printf("Time taken in searching is %lf\n\n", tExecTime);
    std::printf("Time taken in disk loading while searching is %lf\n\n\n", tDiskTime);
}

void Engine::run(PageSource& source, double t11) {
    loadFirstPage(source);
    generateReferences();
    std::printf("*********************  SORTING : FIRST PASS    ********************** \n\n");
    const double t1 = nowMs();
    diskTime = 0;
    firstPass(source);
    std::printf("Number of Page Loads : %" PRId64 "\n", countLoads);
    std::printf("Number of Distance Computations : %" PRId64 "\n", countDists);
    cumLoads += countLoads;
    cumDists += countDists;
    countLoads = countDists = 0;
    const double t2 = nowMs();
    std::printf("Time taken in the Pass 1 is %lf\n\n", (t2 - t1) / 1000);
    std::printf("Time taken in disk loading %lf\n\n\n", diskTime);
    mergingPhase();
    searchingPhase();
    std::printf("\n\n\n********************   FINISHED SEARCHING    ********************** \n\n");
    const bool found = bsf < kSentinel;
    if (found)
        std::printf("Motif Distance : %lf\nLocation 1 : %" PRId64 "\nLocation 2 : %" PRId64 "\n\n",
                    bsf, loc1, loc2);
    std::printf("Total Page Loads %" PRId64 "\n", cumLoads);
    std::printf("Total Distance Computations %" PRId64 "\n", cumDists);
    std::printf("Execution time was %lf\n\n", (nowMs() - t11) / 1000);
    std::fputs(setting.closingLine, stdout);
    std::fflush(stdout);
    if (!found)
        error(kErrNoMotif, setting.subsequence
                               ? "No two windows at least LENGTH apart both have shape and "
                                 "finite values"
                               : "No two series both have shape and finite values");
}

DriverOptions parseDriverOptions(int argc, char** argv, const char* usage, size_t positional) {
    DriverOptions o;
    bool haveSeed = false;
    int a = 1;
    for (; a < argc; ++a) {
        const std::string opt = argv[a];
        if (opt == "--help" || opt == "-h") {
            std::fputs(usage, stdout);
            std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
        }
        if (opt == "--temp" || opt == "--seed") {
            if (a + 1 >= argc)
                error(kErrArgCount, "Option " + opt + " needs a value");
            const char* value = argv[++a];
            if (opt == "--temp") {
                o.scratchDir = value;
            } else {
                char* endp = nullptr;
                errno = 0;
                o.seed = std::strtoull(value, &endp, 10);
                if (*value == '\0' || *value == '-' || *endp != '\0' || errno != 0)
                    error(kErrInvalidArgument, std::string("Invalid seed: '") + value + "'");
                haveSeed = true;
            }
        } else if (opt.size() > 2 && opt.compare(0, 2, "--") == 0) {
            error(kErrArgCount, "Unknown option " + opt);
        } else {
            break;
        }
    }
    for (; a < argc; ++a)
        o.positional.push_back(argv[a]);
    if (o.positional.size() != positional) {
        std::fputs(usage, stderr);
        error(kErrArgCount);
    }
    if (!haveSeed)
        o.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::fprintf(stderr, "Reference seed: %" PRIu64 " (repeat with --seed %" PRIu64 ")\n", o.seed,
                 o.seed);
    return o;
}

}  // namespace motif
