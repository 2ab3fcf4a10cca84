#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "motif/distance.h"

namespace motif {

class WorkMeter;

// A pair of objects and their distance; loc1 and loc2 in the order the pair was offered.
struct Motif {
    double distance = kSentinel;
    int64_t loc1 = 0, loc2 = 0;

    bool found() const { return distance < kSentinel; }
};

// Phases of a run of the engine.
enum class Phase { kFirstPass, kMerging, kSearching };

// The name of a phase in progress lines and messages.
inline const char* phaseName(Phase p) {
    switch (p) {
        case Phase::kFirstPass:
            return "first pass";
        case Phase::kMerging:
            return "merging";
        case Phase::kSearching:
            return "searching";
    }
    return "";
}

// One pass of a phase: its run size, counts, times and the best pair after it.
struct PassStats {
    Phase phase = Phase::kFirstPass;
    int64_t m = 1;            // run size of the pass (1 for the first pass)
    int64_t loads = 0;        // page loads
    int64_t dists = 0;        // distance computations
    int64_t boundTests = 0;   // pairs whose bound vectors were compared (fast search)
    bool bruteForce = false;  // the fast search fell back to testing every pair
    double seconds = 0;       // elapsed time of the pass
    double diskSeconds = 0;   // time spent loading pages in the pass
    Motif best;
    // The fast search: where its time went, by phase (name, seconds), in the order they ran.
    std::vector<std::pair<const char*, double>> phases;
};

// What a run found and what it cost.
struct RunResult {
    Motif motif;
    std::vector<PassStats> passes;
    int64_t totalLoads = 0, totalDists = 0;
    uint64_t seed = 0;
    int threads = 1;
    bool fast = false;   // a fast search (one searching pass, no pages)
    double seconds = 0;  // the whole run, from the driver's start
};

// A stage of the work ahead: the part of the run it belongs to, the stage as the work meter names
// it, and its expected work in a unit common to the stages of one list (negative: not known).
struct StageWork {
    const char* part;
    const char* stage;
    double work;
};

// Follows a run as it goes; every method is called from the thread that runs the engine.
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    // Before the working set is allocated.
    virtual void onAllocating() {}
    // Before the references are drawn.
    virtual void onReferences() {}
    // Before the first pass, the merging or the searching phase.
    virtual void onPhaseStart(Phase) {}
    // After the first pass has written `pages` pages.
    virtual void onFirstPassStep(int64_t /*pages*/, const Motif& /*best*/) {}
    // Before a merge or search of the left run p..mid-1 with the right run mid..end-1.
    virtual void onRunPair(Phase, int64_t /*p*/, int64_t /*mid*/, int64_t /*end*/) {}
    // After each pass, the first pass included.
    virtual void onPass(const PassStats&) {}
    // After the merging or the searching phase, with its summed times.
    virtual void onPhaseEnd(Phase, double /*seconds*/, double /*diskSeconds*/) {}
    // After the run, whether it found a motif or not.
    virtual void onFinish(const RunResult&) {}
    // A flag that cancels a search when it turns true (the search then throws Cancelled).
    virtual const std::atomic<bool>* cancelFlag() { return nullptr; }
    // Where the search counts its work as it goes, for a reader on another thread.
    virtual WorkMeter* workMeter() { return nullptr; }
    // Before the analyses (profile, discords, motif sets): their stages in the order they run,
    // each with its expected work, so that the time left can be weighed over all of them.
    virtual void onStagesAhead(const std::vector<StageWork>& /*stages*/) {}
};

}  // namespace motif
