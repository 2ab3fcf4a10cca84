#include "motif/progress.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "motif/clock.h"

namespace motif {
namespace {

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

Progress::Progress(bool enabled, int searches, std::function<void(bool)> lineOpen)
    : enabled_(enabled), searches_(searches), start_(nowMs()), lineOpen_(std::move(lineOpen)) {
    if (enabled_)
        ticker_ = std::thread([this] { tick(); });
}

Progress::~Progress() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable())
        ticker_.join();
}

void Progress::tick() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; }))
        if (open_ && nowMs() - lastDraw_ >= 1000)
            draw(true);
}

void Progress::plan(const SearchPlan& plan) {
    std::lock_guard<std::mutex> lock(mu_);
    fast_ = plan.fast();
    const int64_t pages = plan.pages;
    pages_ = pages;
    mergePasses_ = searchPasses_ = 0;
    // The engine's passes: merging with runs of 2, 4, ... pages below the page count, searching
    // with runs of 1, 2, 4, ... (one pass for a single page).
    for (int64_t m = 2; m < pages; m *= 2)
        ++mergePasses_;
    for (int64_t m = 1; m < pages; m *= 2)
        ++searchPasses_;
    if (pages == 1)
        searchPasses_ = 1;
}

void Progress::startSearch(int search) {
    std::lock_guard<std::mutex> lock(mu_);
    search_ = search;
    phase_ = Phase::kFirstPass;
    pass_ = 0;
    done_ = 0;
    passesDone_ = 0;
    stage_ = nullptr;
    meter_.start("", 0);
    draw(true);
}

void Progress::reading(int64_t values) {
    if (!enabled_)
        return;
    std::lock_guard<std::mutex> lock(mu_);
    const double now = nowMs();
    if (now - lastDraw_ < 100)
        return;
    lastDraw_ = now;
    std::fprintf(stderr, "\r\033[Kreading: %" PRId64 " values, %s", values,
                 duration((now - start_) / 1000).c_str());
    std::fflush(stderr);
    setOpen(true);
}

void Progress::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    if (enabled_ && open_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    setOpen(false);
    search_ = 0;  // nothing more to redraw until the next search
}

void Progress::setOpen(bool open) {
    open_ = open;
    if (lineOpen_)
        lineOpen_(open);
}

void Progress::onPhaseStart(Phase phase) {
    std::lock_guard<std::mutex> lock(mu_);
    phase_ = phase;
    pass_ = 0;
    done_ = 0;
    draw(true);
}

void Progress::onFirstPassStep(int64_t pages, const Motif&) {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = pages;
    draw(false);
}

void Progress::onRunPair(Phase, int64_t p, int64_t, int64_t) {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = p - 1;
    draw(false);
}

void Progress::onPass(const PassStats&) {
    std::lock_guard<std::mutex> lock(mu_);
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
    const double elapsed = (now - start_) / 1000;
    const WorkMeter::Reading work = meter_.read();
    const double share =
        work.total > 0 ? std::min(1.0, static_cast<double>(work.done) / work.total) : 0;
    std::string line;
    char buf[160];
    if (fast_) {
        // The fast search's stages differ in cost: the time left is that of the stage at hand,
        // from the share of its work done since it began.
        if (work.stage != stage_) {
            stage_ = work.stage;
            stageStart_ = now;
        }
        std::snprintf(buf, sizeof buf, "search %d/%d: fast search", search_, searches_);
        line = buf;
        if (work.stage && *work.stage) {
            std::snprintf(buf, sizeof buf, ", %s %.0f%%", work.stage, 100 * share);
            line += buf;
        }
        line += ", " + duration(elapsed) + " elapsed";
        const double inStage = (now - stageStart_) / 1000;
        if (share > 0.01 && share < 1 && inStage >= 1)
            line += ", ~" + duration(inStage * (1 - share) / share) + " left of this stage";
    } else {
        // Every pass reads every page once, about: the work done is passes and pages of a pass,
        // and the rows of the pair of pages in hand.
        const int64_t passes = 1 + mergePasses_ + searchPasses_;
        const double pages = std::min<double>(static_cast<double>(done_) + share, pages_);
        const double inSearch = (static_cast<double>(passesDone_) + pages / pages_) / passes;
        const double fraction = (search_ - 1 + std::min(inSearch, 1.0)) / searches_;
        const int total = phase_ == Phase::kFirstPass ? 1
                          : phase_ == Phase::kMerging ? mergePasses_
                                                      : searchPasses_;
        char pass[48] = "";
        if (phase_ != Phase::kFirstPass)
            std::snprintf(pass, sizeof pass, " pass %d/%d", std::min(pass_ + 1, total), total);
        std::snprintf(buf, sizeof buf, "search %d/%d: %s%s, page %" PRId64 "/%" PRId64 ", ",
                      search_, searches_, phaseName(phase_), pass, std::min(done_, pages_), pages_);
        line = buf + duration(elapsed) + " elapsed";
        if (fraction > 0.01)
            line += ", ~" + duration(elapsed * (1 - fraction) / fraction) + " left";
    }
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    setOpen(true);
}

}  // namespace motif
