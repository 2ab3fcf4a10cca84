#include <gtest/gtest.h>

#include "motif/error.h"
#include "motif/request.h"

namespace {

using motif::SearchChoice;
using motif::SearchKind;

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
            const uint64_t estimate = motif::fastMemoryBytes(r);
            // The summaries of every object and the values themselves.
            EXPECT_EQ(estimate, motif::kFastBytesPerObject * r.objects() + 8 * 20000000);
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
        EXPECT_LT(p.capacity, r.objects());
        EXPECT_LE(p.estimate, r.budget);
        EXPECT_GT(motif::classicBytes(r, p.capacity + 1), r.budget);
        EXPECT_EQ(p.pages, (r.objects() + p.capacity - 1) / p.capacity);
        r.capacity = 1000;  // a capacity given overrides the budget
        EXPECT_EQ(motif::plan(r).capacity, 1000);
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

}  // namespace
