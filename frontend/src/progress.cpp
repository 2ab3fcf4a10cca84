/*
 * Keeps one status line on standard error, redrawn in place, with the position in the run and an
 * estimate of the time left. plan() sets the number of pages and passes and has to come before
 * drawing, since draw() divides by the page count. startSearch() and the observer callbacks then
 * move the counters, and draw() turns them into text. reading() draws its own line and shares the
 * time limit between redraws with draw().
 */
#include "frontend/progress.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "frontend/scratch.h"
#include "motif/clock.h"

namespace motif::frontend {
namespace {

// Cuts off rather than rounds from a minute up: 125 s gives "2 min 05 s", 3725 s gives "1 h 02
// min".
std::string duration(double s) {
    char buf[32];
    if (s < 60)
        std::snprintf(buf, sizeof buf, "%.1f s", s);
    else if (s < 3600)
        std::snprintf(buf, sizeof buf, "%d min %02d s", static_cast<int>(s) / 60,
                      static_cast<int>(s) % 60);
    else
        std::snprintf(buf, sizeof buf, "%d h %02d min", static_cast<int>(s) / 3600,
                      static_cast<int>(s) / 60 % 60);
    return buf;
}

}  // namespace

Progress::Progress(bool enabled, int searches)
    : enabled_(enabled), searches_(searches), start_(nowMs()) {}

void Progress::plan(const SearchPlan& plan) {
    const int64_t pages = plan.pages;
    pages_ = pages;
    mergePasses_ = searchPasses_ = 0;
    // The engine's passes: merging with runs of 2, 4, ... pages below the page count, searching
    // with runs of 1, 2, 4, ... (one pass for a single page).
    for (int64_t m = 2; m < pages; m *= 2)
        ++mergePasses_;
    // For 5 pages this counts runs of 1, 2 and 4, so three passes, and the loop above counts 2 and
    // 4, so two.
    for (int64_t m = 1; m < pages; m *= 2)
        ++searchPasses_;
    if (pages == 1)
        searchPasses_ = 1;
}

void Progress::startSearch(int search) {
    search_ = search;
    phase_ = Phase::kFirstPass;
    pass_ = 0;
    done_ = 0;
    passesDone_ = 0;
    draw(true);
}

void Progress::reading(int64_t values) {
    if (!enabled_)
        return;
    const double now = nowMs();
    if (now - lastDraw_ < 100)
        return;
    lastDraw_ = now;
    std::fprintf(stderr, "\r\033[Kreading: %" PRId64 " values, %s", values,
                 duration((now - start_) / 1000).c_str());
    std::fflush(stderr);
    open_ = true;
    setProgressLineOpen(true);
}

// Leaves the cursor on an empty line, ready for other output.
void Progress::clear() {
    if (enabled_ && open_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    open_ = false;
    setProgressLineOpen(false);
}

// passesDone_ is left alone, as it counts over all phases of a search.
void Progress::onPhaseStart(Phase phase) {
    phase_ = phase;
    pass_ = 0;
    done_ = 0;
    draw(true);
}

void Progress::onFirstPassStep(int64_t pages, const Motif&) {
    done_ = pages;
    draw();
}

void Progress::onRunPair(Phase, int64_t p, int64_t, int64_t) {
    done_ = p - 1;
    draw();
}

void Progress::onPass(const PassStats&) {
    ++pass_;
    ++passesDone_;
    done_ = 0;  // drawn with the next pass or phase
}

void Progress::draw(bool force) {
    if (!enabled_ || search_ == 0)
        return;
    const double now = nowMs();
    if (!force && now - lastDraw_ < 100)
        return;
    lastDraw_ = now;
    // Every pass reads every page once, about: the work done is passes and pages of a pass.
    const int64_t passes = 1 + mergePasses_ + searchPasses_;
    // With 5 pages there are 6 passes; after 2 passes and 3 pages this is (2 + 0.6) / 6 = 0.43. In
    // the second of two searches the fraction is then (1 + 0.43) / 2 = 0.72.
    const double inSearch =
        (static_cast<double>(passesDone_) + static_cast<double>(done_) / pages_) / passes;
    const double fraction = (search_ - 1 + std::min(inSearch, 1.0)) / searches_;
    const double elapsed = (now - start_) / 1000;
    const int total = phase_ == Phase::kFirstPass ? 1
                      : phase_ == Phase::kMerging ? mergePasses_
                                                  : searchPasses_;
    char pass[48] = "";
    if (phase_ != Phase::kFirstPass)
        std::snprintf(pass, sizeof pass, " pass %d/%d", std::min(pass_ + 1, total), total);
    // No estimate up to 1 percent, where dividing by the fraction would give wild times.
    std::string left =
        fraction > 0.01 ? ", ~" + duration(elapsed * (1 - fraction) / fraction) + " left" : "";
    std::fprintf(stderr, "\r\033[Ksearch %d/%d: %s%s, page %" PRId64 "/%" PRId64 ", %s elapsed%s",
                 search_, searches_, phaseName(phase_), pass, std::min(done_, pages_), pages_,
                 duration(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
    open_ = true;
    setProgressLineOpen(true);
}

}  // namespace motif::frontend
