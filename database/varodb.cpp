// varodb: exact motif of a database stored as one text file per page.

#include "db_loader.h"
#include "fast_db.h"
#include "motif/args.h"
#include "motif/budget.h"
#include "motif/clock.h"
#include "motif/engine.h"
#include "motif/error.h"
#include "motif/page_store.h"
#include "motif/program.h"
#include "motif/request.h"
#include "motif/sizes.h"
#include "motif/text_reporter.h"

namespace {

// Finds the closest pair of a paged database by one of two searches. varodb() turns the arguments
// into one EngineConfig, then either plans a fast search and calls runFastDatabase() on a
// PageStore, or gives the config to an Engine that takes its series from a DatabaseSource. Both
// paths are given the same TextReporter and start time and leave a RunResult, which is tested once
// at the end.
constexpr const char* kUsage =
    "usage: varodb [--temp DIR] [--seed N] PREFIX PAGES LENGTH CAPACITY\n"
    "  PREFIX    database files are PREFIX1.txt ... PREFIX<PAGES>.txt\n"
    "  PAGES     number of page files\n"
    "  LENGTH    values per series\n"
    "  CAPACITY  series per page file (two pages are held in memory)\n"
    "  --temp DIR  scratch directory (default temp)\n"
    "  --seed N    seed of the reference draw (default: the clock)\n"
    "  --threads N threads of the search (default 1; 0: every core)\n"
    "  --fast      exact search with tight lower bounds: the series and their summaries in\n"
    "              memory, or beyond --memory a binary copy and cell files in scratch\n"
    "  --memory SIZE  with --fast: memory for the series and their summaries, e.g. 2G\n"
    "              (default: half of the memory available)\n";

int varodb(int argc, char** argv) {
    using namespace motif;
    Team& team = Team::world();
    const double startMs = nowMs();
    const DriverOptions opt = parseDriverOptions(argc, argv, kUsage, 4, true);
    EngineConfig config;
    config.numOfPages = positiveArg(opt.positional[1], "number of pages");
    config.LENGTH = intArg(opt.positional[2], "series length");
    config.maxPageSizeTS = positiveArg(opt.positional[3], "page capacity");
    config.setting = databaseSetting();
    config.scratchDir = opt.scratchDir;
    config.seed = opt.seed;
    config.threads = opt.threads;
    config.team = &team;
    // Built only after config.setting is filled, since it reads setting.subsequence.
    // config.observer borrows its address, so the reporter must outlive the engine below.
    TextReporter reporter(config.setting.subsequence);
    config.observer = &reporter;
    RunResult result;
    if (opt.fast) {
        // Pages hold at most CAPACITY series: the plan takes that many. Every member of a team
        // takes the first one's budget, so all choose the same search.
        SearchRequest request;
        request.kind = Kind::kDatabase;
        // An upper bound when pages are short: 10 pages of capacity 1,000 and length 256 count as
        // 2,560,000 values.
        request.values = static_cast<int64_t>(
            mulBytes(mulBytes(config.numOfPages, config.maxPageSizeTS), config.LENGTH));
        request.length = config.LENGTH;
        request.threads = config.threads;
        // A memory of 0 counts as not given, and the default is computed instead.
        request.budget = team.broadcast(opt.memory ? opt.memory : defaultFastBudget());
        request.search = SearchChoice::kFast;
        request.check();  // before the scratch directory is made
        reporter.onAllocating();
        const auto store = PageStore::open(config.scratchDir, config.LENGTH, team);
        store->refuseInput(pageFileName(opt.positional[0], 1));
        // The qualifier is needed: the variable plan is already in scope in its own initializer
        // and would hide the function.
        const SearchPlan plan = motif::plan(request);
        // The budget passed is the broadcast one the plan was made from, not opt.memory, which may
        // be 0 and may differ between members.
        result = runFastDatabase(opt.positional[0], config.numOfPages, config.LENGTH,
                                 config.maxPageSizeTS, *store, config.threads, config.seed,
                                 reporter, startMs, plan, request.budget, team);
    } else {
        warnOfTinyPages(config, "CAPACITY");
        Engine engine(config);
        engine.refuseInput(pageFileName(opt.positional[0], 1));
        DatabaseSource source(opt.positional[0], config.LENGTH, config.maxPageSizeTS);
        result = engine.run(source, startMs);
    }
    // Both searches end here, so a motif not found gives the same error code whichever ran.
    if (!result.motif.found())
        error(kErrNoMotif, "No two series both have shape and finite values");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    motif::preferSleepingThreads(argv);
    return motif::runProgram(argc, argv, {.pause = true}, varodb);
}
