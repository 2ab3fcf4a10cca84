#pragma once

#include <cstdint>
#include <vector>

#include "motif/result.h"
#include "motif/team.h"

namespace motif {

// The k-channel motif of a series of several channels: the pair of windows i < j whose mean of
// the k smallest per-channel distances is least (ties to the smaller i, then j), and the k
// channels that give it (those of smallest distance at that pair, ties to the lower channel),
// listed in ascending order.
struct ChannelMotif {
    int k = 0;
    double distance = 0;
    int64_t i = 0, j = 0;
    std::vector<int> channels;
};

// What a search of several channels found and did.
struct ChannelSearch {
    // One motif for each k from 1 to the most channels any admissible pair has in common.
    std::vector<ChannelMotif> motifs;
    int64_t pairs = 0;       // pairs whose bound vectors were compared (not ruled out by boxes)
    int64_t candidates = 0;  // pairs measured exactly (in some channels at least)
    int64_t distances = 0;   // exact per-channel distances computed
    double prepare = 0;      // seconds for the windows' statistics and bound vectors
    double seconds = 0;      // seconds of the search over the pairs
};

// The k-channel motifs, for every k from 1 to channels.size(), of the windows of `length`
// values of `channels` (each holding `count` values), pairs at least `exclusion` apart. A window
// is an object in a channel when it has shape there (windowStats); a pair counts for k when at
// least k channels hold both windows as objects. Exact: the motif of each channel alone (the
// fast search) gives every k a first best; then each pair is ruled out by the mean of the k
// smallest of its per-channel bound-vector bounds (or of those of boxes of windows around it),
// or measured with objectDistance in every channel that may matter. The result does not depend
// on `threads`. The observer's cancel flag stops the search (Cancelled is thrown) and its meter
// counts the tiles of rows of pairs done. `raw`: raw per-channel distances (not z-normalised), a
// window of finite values an object in a channel, a flat one too. In a team (every member with
// the same channels, the call collective) the members share the rows and all end with the same
// motifs; the counts are the team's.
ChannelSearch channelMotifs(const std::vector<const double*>& channels, int64_t count, int length,
                            int64_t exclusion, int threads, RunObserver* observer = nullptr,
                            bool raw = false, Team& team = Team::solo());

}  // namespace motif
