#include "motif/progress.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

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

void Pace::reset(double now) {
    begin_ = now;
    samples_.assign(1, {now, 0.0});
}

void Pace::add(double now, double share) {
    if (samples_.empty())
        reset(now);
    samples_.emplace_back(now, share);
    // A long run keeps every other sample: the fit reads only three of them.
    if (samples_.size() > 4096) {
        size_t to = 1;
        for (size_t k = 2; k + 1 < samples_.size(); k += 2)
            samples_[to++] = samples_[k];
        samples_[to++] = samples_.back();
        samples_.resize(to);
    }
}

double Pace::shareAt(double t) const {
    const auto after = std::upper_bound(samples_.begin(), samples_.end(), t,
                                        [](double x, const auto& s) { return x < s.first; });
    return after == samples_.begin() ? 0 : std::prev(after)->second;
}

double Pace::left(double now, bool fit) const {
    if (samples_.empty())
        return -1;
    const double t = (now - begin_) / 1000;
    const double f = samples_.back().second;
    if (t < 3 || !(f >= 0.02) || f >= 1)
        return -1;  // too little known for more than a guess
    if (!fit)
        return t * (1 - f) / f;
    const double fa = shareAt(begin_ + 250 * t), fb = shareAt(begin_ + 500 * t);
    if (!(fa > 0 && fb > fa && f > fb))
        return -1;
    // Time per share a + b / x: over [x1, x2] its mean is a + b ln(x2 / x1) / (x2 - x1).
    const double sa = t / 4 / (fb - fa), ka = std::log(fb / fa) / (fb - fa);
    const double sb = t / 2 / (f - fb), kb = std::log(f / fb) / (f - fb);
    double b = (sa - sb) / (ka - kb), a = sb - b * kb;
    if (a < 0) {  // the recent half alone, as b / x
        a = 0;
        b = sb / kb;
    }
    if (!std::isfinite(a + b) || !(a + b / f > 0))
        return (1 - f) * sb;  // the pace of the recent half
    return a * (1 - f) + b * std::log(1 / f);
}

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
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) {
        if (search_ != 0)
            update(nowMs());
        if (open_ && nowMs() - lastDraw_ >= 1000)
            draw(true);
    }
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
    stages_.clear();
    meter_.start("", 0);
    const double now = nowMs();
    if (search == 1)
        runPace_.reset(now);
    stagePace_.reset(now);
    draw(true);
}

void Progress::onStagesAhead(const std::vector<StageWork>& stages) {
    std::lock_guard<std::mutex> lock(mu_);
    stages_ = stages;
    at_ = -1;
    knownSeconds_ = knownWork_ = 0;
    stage_ = nullptr;
    meter_.start("", 0);
    stagePace_.reset(nowMs());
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
    stages_.clear();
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

double Progress::runShare(double work) const {
    // Every pass reads every page once, about: the work done is passes and pages of a pass, and
    // the rows of the pair of pages in hand.
    const int64_t passes = 1 + mergePasses_ + searchPasses_;
    const double pages = std::min<double>(static_cast<double>(done_) + work, pages_);
    const double inSearch = (static_cast<double>(passesDone_) + pages / pages_) / passes;
    return (search_ - 1 + std::min(inSearch, 1.0)) / searches_;
}

void Progress::update(double now) {
    const WorkMeter::Reading work = meter_.read();
    share_ = work.total > 0 ? std::min(1.0, static_cast<double>(work.done) / work.total) : 0;
    if (work.stage != stage_) {
        // A stage of the analyses that begins ends those before it.
        if (!stages_.empty() && work.stage && *work.stage) {
            for (int k = std::max(at_, 0); k < static_cast<int>(stages_.size()); ++k)
                if (std::strcmp(stages_[k].stage, work.stage) == 0) {
                    if (at_ >= 0 && k > at_ && stages_[at_].work >= 0) {
                        knownSeconds_ += (now - stagePace_.begin()) / 1000;
                        knownWork_ += stages_[at_].work;
                    }
                    at_ = k;
                    break;
                }
        }
        stage_ = work.stage;
        stagePace_.reset(now);
    }
    stagePace_.add(now, share_);
    if (!fast_ && stages_.empty())
        runPace_.add(now, runShare(share_));
}

double Progress::analysesLeft(double now) const {
    if (at_ < 0 || !stage_ || std::strcmp(stages_[at_].stage, stage_) != 0)
        return -1;
    const double left = stagePace_.left(now);
    if (left < 0)
        return -1;
    // The stages after this one at the pace of those with known work so far.
    const StageWork& in = stages_[at_];
    double seconds = knownSeconds_, work = knownWork_;
    if (in.work >= 0) {
        seconds += (now - stagePace_.begin()) / 1000;
        work += in.work * share_;
    }
    double ahead = 0;
    for (size_t k = at_ + 1; k < stages_.size(); ++k) {
        if (stages_[k].work < 0)
            return -1;  // the cost of what follows is not known
        ahead += stages_[k].work;
    }
    if (ahead > 0 && !(work > 0))
        return -1;
    return left + (ahead > 0 ? ahead * seconds / work : 0);
}

void Progress::draw(bool force) {
    if (!enabled_ || search_ == 0)
        return;
    const double now = nowMs();
    if (!force && now - lastDraw_ < 100)
        return;
    lastDraw_ = now;
    update(now);
    const double elapsed = (now - start_) / 1000;
    std::string line;
    char buf[160];
    if (!stages_.empty()) {
        // The analyses: the stage in hand, and the time left of all of them.
        const StageWork& part = stages_[std::max(at_, 0)];
        if (stage_ && *stage_)
            std::snprintf(buf, sizeof buf, "%s: %s %.0f%%, ", part.part, stage_, 100 * share_);
        else
            std::snprintf(buf, sizeof buf, "%s: ", part.part);
        line = buf + duration(elapsed) + " elapsed";
        const double all = analysesLeft(now);
        const double stage = stagePace_.left(now);
        if (all >= 0)
            line += ", ~" + duration(all) + " left";
        else if (stage >= 0 && (at_ < 0 || !stage_ || std::strcmp(part.stage, stage_) != 0))
            line += ", ~" + duration(stage) + " left of this stage";  // a stage not planned
    } else if (fast_) {
        // The fast search's stages differ in cost and their work is not known ahead: the time
        // left is that of the stage at hand.
        std::snprintf(buf, sizeof buf, "search %d/%d: fast search", search_, searches_);
        line = buf;
        if (stage_ && *stage_) {
            std::snprintf(buf, sizeof buf, ", %s %.0f%%", stage_, 100 * share_);
            line += buf;
        }
        line += ", " + duration(elapsed) + " elapsed";
        const double left = stagePace_.left(now);
        if (left >= 0 && share_ < 1)
            line += ", ~" + duration(left) + " left of this stage";
    } else {
        const int total = phase_ == Phase::kFirstPass ? 1
                          : phase_ == Phase::kMerging ? mergePasses_
                                                      : searchPasses_;
        char pass[48] = "";
        if (phase_ != Phase::kFirstPass)
            std::snprintf(pass, sizeof pass, " pass %d/%d", std::min(pass_ + 1, total), total);
        std::snprintf(buf, sizeof buf, "search %d/%d: %s%s, page %" PRId64 "/%" PRId64 ", ",
                      search_, searches_, phaseName(phase_), pass, std::min(done_, pages_), pages_);
        line = buf + duration(elapsed) + " elapsed";
        // The share of passes and pages is far from the share of the time: its pace is taken
        // over the whole run, not fitted.
        const double left = runPace_.left(now, false);
        if (left >= 0)
            line += ", ~" + duration(left) + " left";
    }
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    setOpen(true);
}

}  // namespace motif
