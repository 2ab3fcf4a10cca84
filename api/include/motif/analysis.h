#pragma once

// What a run finds beside the motifs: every object's nearest neighbour (the profile), the
// discords and the motif sets, each exact, over the objects of a request.
#include <functional>
#include <string>
#include <vector>

#include "motif/discords.h"
#include "motif/object_set.h"
#include "motif/request.h"
#include "motif/result.h"
#include "motif/search.h"

namespace motif {

struct AnalysisRequest {
    bool profile = false;  // every object's nearest admissible neighbour
    int neighbors = 1;     // ... its K nearest, nearest first
    bool sides = false;    // ... and those before it and after it (the windows of one series)
    int discords = 0;      // the K discords
    double radius = -1;    // motif sets: the objects within this distance (negative: none)
    int maxMatches = 10;   // ... at most this many a motif
    bool any() const { return profile || discords > 0 || radius >= 0; }
};

struct Analysis {
    // The profile: windows (or rows) of the input, a join's first input against its second.
    NeighbourProfile profile;
    std::vector<Discord> discords;
    DiscordStats discordStats;
    std::vector<std::vector<Match>> matches;  // the motif set of each motif of `top`
    double profileSeconds = 0, discordSeconds = 0, matchSeconds = 0;
};

// Pairs of windows at least the request's zone apart (E, or LENGTH) make a window's neighbours;
// any two rows (a join: one of each input) a row's. The motif sets are those of the motifs of
// `top`. Discords and motif sets of a join stop with code 4. `observer` carries the cancel flag
// and the progress meter. The values are mapped or held as `plan` says.
Analysis analyse(const SearchRequest& request, const SearchPlan& plan, const SearchData& data,
                 const AnalysisRequest& asked, const TopMotifs& top, RunObserver& observer);

// What a run finds: its motifs, then the analyses beside them.
struct Findings {
    TopMotifs top;
    Analysis analysis;
};

// The motifs of `plan` (findMotifs) and what `asked` asks beside them (analyse), in one pass
// where one serves: with a profile asked of the fast search for one motif of one input, the
// motif is the profile's closest entry, not searched again. No motif leaves `top` empty (the
// analyses are not run then).
Findings findAll(const SearchRequest& request, const SearchPlan& plan, const SearchData& data,
                 const AnalysisRequest& asked, RunObserver& observer,
                 const std::function<void(int)>& beforeSearch);

// The closest pair of a profile (of its nearest neighbours, the first of each list): its least
// entry, ties to the smaller lower location, then the smaller higher one, as the search breaks
// them (that pair is the entry of its lower object, whose nearest neighbour goes to the smaller
// location). Empty when no entry has a neighbour.
TopMotifs closestOfProfile(const NeighbourProfile& profile, double seconds);

// Why a request found no motif: the cause line of the no-motif message.
std::string noMotifCause(const SearchRequest& request);

}  // namespace motif
