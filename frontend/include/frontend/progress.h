#pragma once

#include <cstdint>
#include <string>

#include "motif/request.h"
#include "motif/result.h"

namespace motif::frontend {

// Shows on standard error, on one line redrawn at most ten times a second, how far a search has
// gone: search j of K, the phase and its pass, the pages done of the pass, the time elapsed and
// an estimate of the time left. Silent when not enabled.
class Progress : public RunObserver {
  public:
    Progress(bool enabled, int searches);

    // The search of every search, once known: the classic engine's pages, or the fast search.
    void plan(const SearchPlan& plan);

    // Before search `search` (from 1).
    void startSearch(int search);
    // While the input is read: values read so far.
    void reading(int64_t values);
    // Ends the line.
    void clear();

    void onPhaseStart(Phase phase) override;
    void onFirstPassStep(int64_t pages, const Motif& best) override;
    void onRunPair(Phase phase, int64_t p, int64_t mid, int64_t end) override;
    void onPass(const PassStats& s) override;

  private:
    void draw(bool force = false);

    bool enabled_;
    int64_t pages_ = 1;
    int searches_;
    int search_ = 0;
    int mergePasses_ = 0, searchPasses_ = 0;  // passes of each phase in one search
    Phase phase_ = Phase::kFirstPass;
    int pass_ = 0;            // passes done in the current phase
    int64_t done_ = 0;        // pages done in the current pass
    int64_t passesDone_ = 0;  // passes done in the current search, all phases
    double start_ = 0, lastDraw_ = 0;
    bool open_ = false;
};

}  // namespace motif::frontend
