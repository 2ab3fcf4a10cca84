#pragma once

#include <cstdio>

#include "motif/result.h"

namespace motif {

// Prints the classic report of varosub (subsequence) or varodb (database) as the run goes:
// phase banners, first-pass steps, run pairs, pass lines, phase times, the motif and totals.
class TextReporter : public RunObserver {
  public:
    explicit TextReporter(bool subsequence, std::FILE* out = stdout)
        : subsequence_(subsequence), out_(out) {}

    void onAllocating() override;
    void onReferences() override;
    void onPhaseStart(Phase phase) override;
    void onFirstPassStep(int64_t pages, const Motif& best) override;
    void onRunPair(Phase phase, int64_t p, int64_t mid, int64_t end) override;
    void onPass(const PassStats& s) override;
    void onPhaseEnd(Phase phase, double seconds, double diskSeconds) override;
    void onFinish(const RunResult& r) override;

  private:
    bool subsequence_;
    std::FILE* out_;
};

}  // namespace motif
