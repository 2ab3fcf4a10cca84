#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "motif/collector.h"
#include "motif/request.h"
#include "motif/result.h"

namespace motif {

// Shows on standard error, on one line, how far a search has gone: search j of K and, for the
// classic engine, the phase, its pass and the pages done of the pass, or, for the fast search,
// its stage and the work done of it (cells, diagonals, blocks of rows); the time elapsed and an
// estimate of the time left from the work done. The line is redrawn at most ten times a second
// as the search reports, and at least once a second by a thread of its own, so the time elapsed
// always moves. Silent when not enabled.
class Progress : public RunObserver {
  public:
    // `lineOpen` (when given) is told whether the line is on the screen, so that a message can
    // end it first.
    Progress(bool enabled, int searches, std::function<void(bool)> lineOpen = nullptr);
    ~Progress() override;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The search of every search, once known: the classic engine's pages, or the fast search.
    void plan(const SearchPlan& plan);

    // Before search `search` (from 1).
    void startSearch(int search);
    // While the input is read: values read so far.
    void reading(int64_t values);
    // Ends the line (and stops redrawing it).
    void clear();

    void onPhaseStart(Phase phase) override;
    void onFirstPassStep(int64_t pages, const Motif& best) override;
    void onRunPair(Phase phase, int64_t p, int64_t mid, int64_t end) override;
    void onPass(const PassStats& s) override;
    WorkMeter* workMeter() override { return &meter_; }

  private:
    // Draws the line; `force` ignores the ten-a-second limit. The caller holds mu_.
    void draw(bool force);
    void tick();
    void setOpen(bool open);

    bool enabled_;
    bool fast_ = false;
    int64_t pages_ = 1;
    int searches_;
    int search_ = 0;
    int mergePasses_ = 0, searchPasses_ = 0;  // passes of each phase in one search
    Phase phase_ = Phase::kFirstPass;
    int pass_ = 0;            // passes done in the current phase
    int64_t done_ = 0;        // pages done in the current pass
    int64_t passesDone_ = 0;  // passes done in the current search, all phases
    double start_ = 0, lastDraw_ = 0;
    const char* stage_ = nullptr;  // the fast search's stage last drawn, and when it began
    double stageStart_ = 0;
    bool open_ = false;
    std::function<void(bool)> lineOpen_;
    WorkMeter meter_;
    std::mutex mu_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread ticker_;
};

}  // namespace motif
