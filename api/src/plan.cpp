/*
 * Checks a search request and decides how it runs: on which engine, in what pages, with how much
 * memory, and whether the values are mapped from a file. plan() refuses bad requests first, then
 * weighs what the fast search would need in memory against the budget and the number of processes.
 * The resulting SearchPlan is acted on later by runPlannedFast, which takes the disk or the memory
 * path it names.
 */
#include <algorithm>
#include <string>

#include "motif/budget.h"
#include "motif/error.h"
#include "motif/memory_model.h"
#include "motif/object_set.h"
#include "motif/program.h"
#include "motif/request.h"
#include "motif/sizes.h"

namespace motif {
// `values` counts both inputs of a join together. With 1000 values and length 100 there are 10
// rows or 901 windows; if 400 of the values are a join's second input, 501 + 301 = 802 windows. An
// input shorter than the length gives 0, and a length of 0 does not divide.
int64_t SearchRequest::objects() const {
    if (!series())
        return length > 0 ? values / length : 0;
    // A join's windows: those of each input (none across the seam).
    if (join())
        return std::max<int64_t>(0, values - joinValues - length + 1) +
               std::max<int64_t>(0, joinValues - length + 1);
    return std::max<int64_t>(0, values - length + 1);
}

// Throws at the first rule broken, with the name of the field to blame. Ranges of single fields
// come before the rules that combine several.
void SearchRequest::check() const {
    const auto refuse = [](int code, const char* field, const std::string& why) {
        throw RequestError(code, field, why);
    };
    if (length < 2)
        refuse(kErrInvalidArgument, "length",
               "LENGTH must be at least 2: an object of " + std::to_string(length) + " value" +
                   (length == 1 ? "" : "s") + " has no shape to compare");
    // 0 passes, as it stands for the default.
    if (exclusion < 0)
        refuse(kErrInvalidArgument, "exclusion",
               "The exclusion must be at least 1, not " + std::to_string(exclusion));
    if (top < 1)
        refuse(kErrInvalidArgument, "top",
               "The motifs to report must be at least 1, not " + std::to_string(top));
    if (threads < 1)
        refuse(kErrInvalidArgument, "threads",
               "A search runs on at least 1 thread, not " + std::to_string(threads));
    if (budget == 0)
        refuse(kErrInvalidArgument, "budget", "A memory budget of 0 bytes holds no search");
    // 0 passes and leaves the choice of page size to plan().
    if (capacity < 0)
        refuse(kErrInvalidArgument, "capacity",
               "A page holds at least 1 object, not " + std::to_string(capacity));
    // Rows have no windows to keep apart; 0 is the default, LENGTH, of a series.
    if (!series() && exclusion != 0)
        refuse(kErrArgCount, "exclusion",
               "exclusion applies to the windows of a series, not to rows");
    if (join() && search == SearchChoice::kClassic)
        refuse(kErrArgCount, "search",
               "A join runs on the fast search only, not on the classic engine");
    if (!normalize && search == SearchChoice::kClassic)
        refuse(kErrArgCount, "search",
               "Raw distances (not z-normalised) run on the fast search only, not on the "
               "classic engine");
}

// Empty for the classic engine.
const char* SearchPlan::summariesName() const {
    return !fast() ? "" : onDisk() ? "disk" : "memory";
}

// Values count 8 bytes each even if the file holds 4-byte ones, since they are held as float64:
// 1000000 values take 8000000 bytes beside the summaries.
uint64_t fastMemoryBytes(const SearchRequest& r) {
    return addBytes(fastSummaryBytes(r.objects()), mulBytes(r.values, sizeof(double)));
}

uint64_t fastDiskFloorBytes(const SearchRequest&) {
    return kDiskFloorBytes;
}

// Pages are rounded up: 1000 objects at capacity 300 make (1000 + 299) / 300 = 4. The lower bounds
// of 1 keep a request without objects at one page and a capacity of 0 from dividing by zero.
uint64_t classicBytes(const SearchRequest& r, int64_t capacity) {
    const int64_t objects = std::max<int64_t>(r.objects(), 1);
    const int64_t pages = (objects + capacity - 1) / std::max<int64_t>(capacity, 1);
    return workingSetBytes(capacity, r.length, pages, r.threads, r.series());
}

// The classic engine is used only when asked for by name; any other choice leads to a fast search,
// in memory if it fits.
SearchPlan plan(const SearchRequest& r) {
    r.check();
    SearchPlan p;
    const int64_t objects = r.objects();
    if (r.search == SearchChoice::kClassic) {
        p.search = SearchKind::kClassic;
        const int64_t fits = capacityFor(r.budget, r.length, objects, r.threads, r.series());
        // A capacity given by the caller wins over what the budget fits, and is cut to the number
        // of objects. The estimate below then shows its real cost, which may exceed the budget.
        p.capacity = r.capacity > 0 ? std::min(r.capacity, objects) : fits;
        if (p.capacity == 0)
            error(kErrMemory,
                  "A memory budget of " + formatSize(r.budget) + " holds no page of objects of " +
                      std::to_string(r.length) + " values: give at least " +
                      formatSize(workingSetBytes(1, r.length, 1, r.threads, r.series())) +
                      " with --memory, or --capacity");
        p.pages = (objects + p.capacity - 1) / p.capacity;
        p.estimate = classicBytes(r, p.capacity);
        p.floor = workingSetBytes(1, r.length, 1, r.threads, r.series());
        p.mapValues = fastMemoryBytes(r) > r.budget;
        return p;
    }
    // The fast search has no pages, so the plan shows one that holds everything, of at least 1
    // object.
    p.capacity = std::max<int64_t>(objects, 1);
    p.pages = 1;
    const uint64_t inMemory = fastMemoryBytes(r);
    const int members = r.members().size();
    if (members > 1) {
        // Every process would hold every summary in memory: the cells on disk split them.
        p.search = SearchKind::kFastDisk;
        p.floor = fastDiskFloorBytes(r);
        // Each process gets its share of the in-memory need, raised to the floor but never above
        // the budget. A need of 12 GiB over 4 processes gives 3 GiB each if the budget is 8 GiB
        // and the floor lower.
        p.diskBudget = std::min(r.budget, std::max(p.floor, inMemory / members));
        // The floor can lie above the budget; the estimate then tells the floor.
        p.estimate = std::max(p.diskBudget, p.floor);
    } else if (inMemory <= r.budget) {
        // A need exactly equal to the budget still runs in memory.
        p.search = SearchKind::kFastMemory;
        p.estimate = inMemory;
        p.floor = inMemory;
    } else {
        p.search = SearchKind::kFastDisk;
        p.floor = fastDiskFloorBytes(r);
        // On disk the search is expected to use the whole budget, or the floor if that is more.
        // diskBudget is not set here, so runPlannedFast passes on the budget itself.
        p.estimate = std::max(r.budget, p.floor);
    }
    // Summaries on disk and mapped values go together: holding the whole series in memory would
    // defeat the budget.
    p.mapValues = p.onDisk();
    return p;
}

// `plan` must come from the request that `set` was built from, as nothing here compares them
// again.
RunResult runPlannedFast(const ObjectSet& set, const SearchPlan& plan, uint64_t budget,
                         const std::string& scratchDir, int threads, uint64_t seed,
                         RunObserver& observer, double startMs, FastPreparation prep, Team& team) {
    if (plan.onDisk()) {
        // A plan for several processes carries its own share in diskBudget; for one process the
        // full budget applies.
        DiskPlan disk = cellPlan(scratchDir, plan.diskBudget > 0 ? plan.diskBudget : budget);
        disk.written = [] { pauseForTest("cells"); };
        return runFastObjectsOnDisk(set, disk, threads, seed, observer, startMs, prep, team);
    }
    return runFastObjects(set, threads, seed, observer, startMs, prep, team);
}

}  // namespace motif
