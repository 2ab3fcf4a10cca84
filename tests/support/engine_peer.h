#pragma once

#include <cstdint>

#include "motif/engine.h"

namespace motif {

// The tests' way into an engine: runs single phases and routines and reaches the working set
// that a run keeps to itself.
class EngineTestPeer {
  public:
    explicit EngineTestPeer(Engine& e) : e_(e) {}

    // Phases and routines.
    void loadFirstPage(PageSource& source) { e_.loadFirstPage(source); }
    void generateReferences() { e_.generateReferences(); }
    void firstPass(PageSource& source) { e_.firstPass(source); }
    void mergingPhase() { e_.mergingPhase(); }
    int64_t load(PageBuffer& b, int64_t pNo, RefSet refs) { return e_.load(b, pNo, refs); }
    void searchPartitions(int64_t start, int64_t mid, int64_t end) {
        e_.searchPartitions(start, mid, end);
    }

    // Working set.
    PageBuffer& buf1() { return e_.buf1; }
    PageBuffer& buf2() { return e_.buf2; }
    const PageTable& table() const { return e_.table; }
    Collector& collector() { return e_.collector; }
    const PageStore& store() const { return *e_.store; }

  private:
    Engine& e_;
};

}  // namespace motif
