/*
 * Checks how a search request becomes a plan, without running a search. The budget in bytes
 * decides between the fast search in memory and on disk, or sets the page capacity of the classic
 * engine. The first two tests probe both sides of those limits, taking the estimates from the same
 * functions that callers can use. The last test breaks a valid request one way at a time and
 * expects check() and plan() to refuse it alike.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "motif/error.h"
#include "motif/request.h"

namespace {

using motif::SearchChoice;
using motif::SearchKind;

// Here values counts the numbers in the whole input, for a database over all its rows: 64,000,000
// values of length 64 are 1,000,000 rows. Fields not set here keep their defaults.
motif::SearchRequest request(motif::Kind kind, int64_t values, int length, SearchChoice choice,
                             uint64_t budget) {
    motif::SearchRequest r;
    r.kind = kind;
    r.values = values;
    r.length = length;
    r.threads = 4;
    r.search = choice;
    r.budget = budget;
    return r;
}

TEST(Plan, FastSearchInMemoryUpToItsEstimateAndOnDiskBeyond) {
    for (const motif::Kind kind : {motif::Kind::kSeries, motif::Kind::kDatabase}) {
        SCOPED_TRACE(kind == motif::Kind::kSeries ? "series" : "database");
        for (const SearchChoice choice : {SearchChoice::kAuto, SearchChoice::kFast}) {
            auto r = request(kind, 20000000, 100, choice, 0);
            // The budget is still 0 here, which plan() would refuse, so it is set from this
            // estimate before planning.
            const uint64_t estimate = motif::fastMemoryBytes(r);
            // The summaries of every object and the values themselves.
            EXPECT_EQ(estimate, motif::kFastBytesPerObject * r.objects() + 8 * 20000000);
            // A budget equal to the estimate still fits in memory; one byte less moves the search
            // to disk.
            r.budget = estimate;
            motif::SearchPlan p = motif::plan(r);
            EXPECT_EQ(p.search, SearchKind::kFastMemory);
            EXPECT_EQ(p.estimate, estimate);
            EXPECT_EQ(p.capacity, r.objects());
            r.budget = estimate - 1;
            p = motif::plan(r);
            EXPECT_EQ(p.search, SearchKind::kFastDisk);
            EXPECT_EQ(p.estimate, estimate - 1);  // the budget, above the floor
            EXPECT_EQ(p.pages, 1);
            r.budget = 1;  // below what the search on disk needs at least: it takes its floor
            p = motif::plan(r);
            EXPECT_EQ(p.search, SearchKind::kFastDisk);
            // The floor is reported even though it exceeds the budget of one byte, so an estimate
            // can be larger than the budget.
            EXPECT_EQ(p.estimate, p.floor);
            EXPECT_GT(p.floor, 1u);
        }
    }
}

TEST(Plan, ClassicEngineWhenAskedWithPagesThatFitTheBudget) {
    for (const bool series : {true, false}) {
        SCOPED_TRACE(series ? "series" : "database");
        const motif::Kind kind = series ? motif::Kind::kSeries : motif::Kind::kDatabase;
        auto r = request(kind, series ? 1000000 : 64000000, 64, SearchChoice::kClassic,
                         uint64_t{64} << 20);  // 10^6 objects either way
        const motif::SearchPlan p = motif::plan(r);
        EXPECT_EQ(p.search, SearchKind::kClassic);
        // The largest capacity whose working set fits: one more object a page does not.
        EXPECT_GT(p.capacity, 0);
        // Fewer than all objects fit, so the budget really limits the capacity and the check of
        // one more object means something.
        EXPECT_LT(p.capacity, r.objects());
        EXPECT_LE(p.estimate, r.budget);
        EXPECT_GT(motif::classicBytes(r, p.capacity + 1), r.budget);
        // Rounds up so that a part-filled last page counts: 10 objects at 4 a page give (10 + 3) /
        // 4 = 3 pages.
        EXPECT_EQ(p.pages, (r.objects() + p.capacity - 1) / p.capacity);
        r.capacity = 1000;  // a capacity given overrides the budget
        EXPECT_EQ(motif::plan(r).capacity, 1000);
        // Back to 0 so that the capacity comes from the budget again; the 1000 would override it
        // and the error would not be reached. Unlike the fast search, the classic engine has no
        // floor to fall back on.
        r.capacity = 0;
        r.budget = 1;  // holds no page
        try {
            motif::plan(r);
            ADD_FAILURE() << "a budget of one byte holds a page";
        } catch (const motif::MotifError& e) {
            EXPECT_EQ(e.code, motif::kErrMemory);
        }
    }
}

// Every field out of its range, and fields that do not go together, stop the check (and plan())
// with the code and the field at fault; the defaults of a filled request pass.
TEST(Plan, CheckRefusesEveryFieldNoSearchTakes) {
    struct Case {
        const char* name;
        std::function<void(motif::SearchRequest&)> change;
        int code;  // 0: the request passes
        const char* field;
    };
    // A single value out of range gives kErrInvalidArgument, while fields that are valid alone but
    // clash give kErrArgCount.
    const std::vector<Case> cases = {
        {"valid", [](motif::SearchRequest&) {}, 0, ""},
        {"length 2", [](motif::SearchRequest& r) { r.length = 2; }, 0, ""},
        {"capacity 0 (from the budget)", [](motif::SearchRequest& r) { r.capacity = 0; }, 0, ""},
        {"length 1", [](motif::SearchRequest& r) { r.length = 1; }, motif::kErrInvalidArgument,
         "length"},
        {"length 0", [](motif::SearchRequest& r) { r.length = 0; }, motif::kErrInvalidArgument,
         "length"},
        {"rows of one value",
         [](motif::SearchRequest& r) { r.kind = motif::Kind::kDatabase, r.length = 1; },
         motif::kErrInvalidArgument, "length"},
        {"exclusion -1", [](motif::SearchRequest& r) { r.exclusion = -1; },
         motif::kErrInvalidArgument, "exclusion"},
        {"top 0", [](motif::SearchRequest& r) { r.top = 0; }, motif::kErrInvalidArgument, "top"},
        {"threads 0", [](motif::SearchRequest& r) { r.threads = 0; }, motif::kErrInvalidArgument,
         "threads"},
        {"budget 0", [](motif::SearchRequest& r) { r.budget = 0; }, motif::kErrInvalidArgument,
         "budget"},
        {"capacity -1", [](motif::SearchRequest& r) { r.capacity = -1; },
         motif::kErrInvalidArgument, "capacity"},
        {"exclusion of rows",
         [](motif::SearchRequest& r) { r.kind = motif::Kind::kDatabase, r.exclusion = 4; },
         motif::kErrArgCount, "exclusion"},
        {"join on the classic engine",
         [](motif::SearchRequest& r) {
             // The join size is acceptable by itself; the error has to name the search field,
             // which chose an engine that takes no join.
             r.joinValues = 500;
             r.search = SearchChoice::kClassic;
         },
         motif::kErrArgCount, "search"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one change cannot hide behind the error of an earlier one.
        auto r = request(motif::Kind::kSeries, 2000, 16, SearchChoice::kAuto, uint64_t{1} << 30);
        c.change(r);
        if (c.code == 0) {
            EXPECT_NO_THROW(r.check());
            EXPECT_NO_THROW(motif::plan(r));
            continue;
        }
        for (const bool planned : {false, true}) {
            try {
                // Both arms of the conditional must be void, as check() is, so the plan returned
                // is cast away.
                planned ? static_cast<void>(motif::plan(r)) : r.check();
                ADD_FAILURE() << (planned ? "planned" : "passed the check");
            } catch (const motif::RequestError& e) {
                EXPECT_EQ(e.code, c.code);
                // Wrapped in a string so that the text is compared and not the pointers.
                EXPECT_EQ(std::string(e.field), c.field);
                EXPECT_FALSE(e.detail.empty());
            }
        }
    }
}

}  // namespace
