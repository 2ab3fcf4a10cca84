#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "motif/collector.h"
#include "motif/request.h"
#include "motif/result.h"

namespace motif {

// How far some work has come over time, and an estimate of the time it has left. The cost of a
// unit of work may fall as the work goes (a profile measures fewer pairs as its neighbours come
// closer): the estimate fits the time per share to a + b / share from the shares done at a
// quarter, at half and at the whole of the time elapsed, and takes the integral of the rest; or,
// not fitted, goes on at the pace so far. Nothing is estimated before a few seconds and two
// percent of the work.
class Pace {
  public:
    // Begins at `now` (ms) with nothing done.
    void reset(double now);
    // The share done (0 to 1) at `now`.
    void add(double now, double share);
    // The seconds left at `now`, or a negative value while too little is known.
    double left(double now, bool fit = true) const;
    double begin() const { return begin_; }

  private:
    double shareAt(double t) const;

    double begin_ = 0;
    std::vector<std::pair<double, double>> samples_;  // (ms, share), in time order
};

// Shows on standard error, on one line, how far a search has gone: search j of K and, for the
// classic engine, the phase, its pass and the pages done of the pass, or, for the fast search,
// its stage and the work done of it (cells, diagonals, blocks of rows); then the analyses (profile,
// discords, motif sets), their stage and the work done of it. The time elapsed and an estimate of
// the time left: of the classic engine's run, of the analyses (their stages weighed by their
// expected work), or of the fast search's stage. The line is redrawn at most ten times a second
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
    void onStagesAhead(const std::vector<StageWork>& stages) override;

  private:
    // Draws the line; `force` ignores the ten-a-second limit. The caller holds mu_.
    void draw(bool force);
    // Takes the meter's reading and the engine's pages at `now` into the estimates. The caller
    // holds mu_.
    void update(double now);
    // The classic engine's share of the run done.
    double runShare(double work) const;
    // The seconds left of the analyses, from the stage in hand; negative when not known.
    double analysesLeft(double now) const;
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
    const char* stage_ = nullptr;  // the meter's stage last seen
    double share_ = 0;             // ... and its share done
    Pace stagePace_, runPace_;     // of that stage; of the classic engine's run
    // The analyses' stages ahead, the one in hand (-1 before the first) and the time and
    // expected work of those done whose work is known.
    std::vector<StageWork> stages_;
    int at_ = -1;
    double knownSeconds_ = 0, knownWork_ = 0;
    bool open_ = false;
    std::function<void(bool)> lineOpen_;
    WorkMeter meter_;
    std::mutex mu_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread ticker_;
};

}  // namespace motif
