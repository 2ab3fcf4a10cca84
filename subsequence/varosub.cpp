// varosub: exact motif of the subsequences of one series far larger than memory.
#include <algorithm>
#include <string>

#include "fast_series.h"
#include "motif/args.h"
#include "motif/budget.h"
#include "motif/clock.h"
#include "motif/engine.h"
#include "motif/error.h"
#include "motif/program.h"
#include "motif/request.h"
#include "motif/text_reporter.h"
#include "series_loader.h"

namespace {

constexpr const char* kUsage =
    "usage: varosub [--temp DIR] [--seed N] SERIES NVALUES LENGTH CAPACITY\n"
    "  SERIES    text file of white-space separated numbers\n"
    "  NVALUES   how many values of the series to use (its first NVALUES)\n"
    "  LENGTH    subsequence length; windows closer than LENGTH never pair\n"
    "  CAPACITY  subsequences per page (two pages are held in memory)\n"
    "  --temp DIR  scratch directory (default temp)\n"
    "  --seed N    seed of the reference draw (default: the clock)\n"
    "  --threads N threads of the search (default 1; 0: every core)\n"
    "  --fast      exact search with tight lower bounds: far fewer distances, a binary copy of\n"
    "              the series as scratch, window summaries in memory\n"
    "  --memory SIZE  with --fast: memory for the window summaries, e.g. 2G (default: half of\n"
    "              the memory available); more windows than fit go to scratch in cell order\n";

// Parses and checks the arguments, then takes one of two routes to the same kind of result:
// runFastSeries over a binary copy in the scratch store, or the paged Engine fed by a
// SeriesSource. The clock is read before parsing, so startMs covers the argument handling too.
int varosub(int argc, char** argv) {
    using namespace motif;
    Team& team = Team::world();
    const double startMs = nowMs();
    const DriverOptions opt = parseDriverOptions(argc, argv, kUsage, 4, true);
    const char* fname = opt.positional[0];
    const int64_t length = positiveArg(opt.positional[1], "number of values");
    const int LENGTH = intArg(opt.positional[2], "subsequence length");
    const int64_t maxPageSizeTS = positiveArg(opt.positional[3], "page capacity");
    checkSubsequenceLength(length, LENGTH);
    // One window starts at each value that still has LENGTH - 1 values after it: 10 values with
    // LENGTH 4 give 7 windows.
    const int64_t objects = length - LENGTH + 1;
    EngineConfig config;
    config.LENGTH = LENGTH;
    config.maxPageSizeTS = maxPageSizeTS;
    // Rounds up without adding the capacity to the count first, which could overflow for a huge
    // CAPACITY. Seven windows at 3 per page give 2 + 1 = 3 pages.
    config.numOfPages = objects / maxPageSizeTS + (objects % maxPageSizeTS != 0);
    config.setting = subsequenceSetting();
    config.scratchDir = opt.scratchDir;
    config.seed = opt.seed;
    config.threads = opt.threads;
    config.team = &team;
    TextReporter reporter(config.setting.subsequence);
    // The config keeps only a pointer, so the reporter is declared at function scope and outlives
    // the engine built from this config.
    config.observer = &reporter;
    RunResult result;
    if (opt.fast) {
        // Every member of a team takes the first one's budget, so all choose the same search.
        SearchRequest request;
        request.kind = Kind::kSeries;
        request.values = length;
        request.length = LENGTH;
        request.threads = config.threads;
        // A memory option of 0 counts as not given and selects the default budget. The plan below
        // is derived from this shared value, not from each member's own.
        request.budget = team.broadcast(opt.memory ? opt.memory : defaultFastBudget());
        request.search = SearchChoice::kFast;
        request.check();  // before the scratch directory is made
        reporter.onAllocating();
        const auto store = PageStore::open(config.scratchDir, LENGTH, team);
        store->refuseInput(fname);
        // The qualifier is needed: inside its own initialiser, a plain `plan` would name the
        // variable being declared, not the function.
        const SearchPlan plan = motif::plan(request);
        // On this route CAPACITY does not size any buffer here; it is passed as the chunk from
        // which the page loads are counted.
        result = runFastSeries(fname, length, LENGTH, maxPageSizeTS, *store, config.threads,
                               config.seed, reporter, startMs, plan, request.budget, team);
    } else {
        warnOfTinyPages(config, "CAPACITY");
        Engine engine(config);
        engine.refuseInput(fname);
        // Construction already opens the file and reads the first LENGTH - 1 values, so a missing
        // file or a bad early value stops the run before the search starts.
        SeriesSource source(fname, length, LENGTH, maxPageSizeTS);
        result = engine.run(source, startMs);
    }
    if (!result.motif.found())
        error(kErrNoMotif,
              "No two windows at least LENGTH apart both have shape and finite values");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    motif::preferSleepingThreads(argv);
    return motif::runProgram(argc, argv, {.pause = true}, varosub);
}
