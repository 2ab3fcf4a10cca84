#pragma once

// Discords (the objects least like any other) and motif sets (every object near a motif), both
// exact.
#include <cstdint>
#include <vector>

#include "motif/collector.h"
#include "motif/object_set.h"
#include "motif/team.h"

namespace motif {

// An object and the distance to its nearest admissible neighbour.
struct Discord {
    int64_t i = 0;
    double distance = 0;
    int64_t neighbor = -1;
};

// What a discord search did.
struct DiscordStats {
    int64_t objects = 0;      // objects that took part
    int64_t abandoned = 0;    // candidates that left before their every neighbour was measured
    int64_t probed = 0;       // of which on the few distances every object's estimate measured
    int64_t distances = 0;    // exact distances measured
    bool viaProfile = false;  // the bounds barely prune: the whole profile was computed instead
    double seconds = 0;
};

// How findDiscords goes about it: as it judges best, or (for the tests) always one way.
enum class DiscordPath { kAuto, kPruned, kProfile };

// The `k` discords of `set`: first the object whose nearest admissible neighbour (pairs as in
// objectProfile: at least set.clear apart) is farthest, then each time the farthest one not
// within `zone` of the discords before it (rows: zone 1, any other row); ties to the smaller
// position. Objects without shape or without an admissible neighbour take no part; fewer than
// `k` when fewer qualify. `collector` carries the cancel flag and the meter. In a team, every
// member ends with the same discords.
// With `profile` (objectProfile of `set`, computed already), the discords are taken from it.
std::vector<Discord> findDiscords(const ObjectSet& set, int k, int64_t zone, Collector& collector,
                                  int threads, Team& team = Team::solo(),
                                  DiscordStats* stats = nullptr,
                                  DiscordPath path = DiscordPath::kAuto,
                                  const NeighbourProfile* profile = nullptr);

// An object of a motif set and its distance to the nearer of the motif's two objects.
struct Match {
    int64_t i = 0;
    double distance = 0;
};

// Range queries around motifs over the objects of `set` (their bound vectors made once). With a
// collector, its meter counts the positions of each query as they are done, and its cancel flag
// stops a query (the caller then throws Cancelled: the matches are not complete).
class MotifSets {
  public:
    MotifSets(const ObjectSet& set, int threads, const Collector* collector = nullptr);
    ~MotifSets();
    MotifSets(const MotifSets&) = delete;
    MotifSets& operator=(const MotifSets&) = delete;

    // The motif set of the pair (a, b): every object within `radius` of a or of b, nearest first
    // (ties to the smaller position), each at least `zone` from a, from b and from the matches
    // before it (rows: zone 1, any row but a and b), at most `maxMatches` of them.
    std::vector<Match> matches(int64_t a, int64_t b, double radius, int maxMatches,
                               int64_t zone) const;

  private:
    struct Impl;
    Impl* impl_;
};

}  // namespace motif
