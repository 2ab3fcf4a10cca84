/*
 * Prints a motif run as text to out_, one callback at a time: a banner as each phase starts, lines
 * for steps, run pairs and passes, phase timings, then the totals. The callbacks keep no state
 * between them, so the layout follows the order in which they are called. The flag subsequence_
 * changes only the spacing after searching passes and the closing rule. Only the fast search note
 * goes to stderr, which keeps it out of the report.
 */
#include "motif/text_reporter.h"

#include <cinttypes>
#include <string>

#include "motif/team.h"

namespace motif {

void TextReporter::onAllocating() {
    std::fprintf(out_, "*********************   ALLOCATING MEMEORY   ********************** \n\n");
}

void TextReporter::onReferences() {
    std::fprintf(out_,
                 "*********************   GENERATING REFERENCES   ********************** \n\n");
}

void TextReporter::onPhaseStart(Phase phase) {
    switch (phase) {
        case Phase::kFirstPass:
            std::fprintf(
                out_, "*********************  SORTING : FIRST PASS    ********************** \n\n");
            break;
        case Phase::kMerging:
            std::fprintf(
                out_,
                "*********************   SORTING : MERGING PHASE    ********************** \n\n");
            break;
        case Phase::kSearching:
            std::fprintf(out_,
                         "*********************   SEARCHING PHASE    ********************** \n\n");
            break;
    }
}

namespace {

// The best pair so far as a pass line ends with it: distance and locations, or, while no
// admissible pair is known, that none is (not the sentinel distance).
std::string bestSoFar(const Motif& best) {
    if (!best.found())
        return "no pair found yet";
    // The longest "%lf" is 317 characters (sign, 309 digits, point, 6 decimals); two int64 values
    // of up to 20 each, three spaces and the terminator bring the total to 361.
    char buf[400];  // "%lf" of any double fits
    std::snprintf(buf, sizeof buf, "%lf %" PRId64 " %" PRId64 " ", best.distance, best.loc1,
                  best.loc2);
    return buf;
}

}  // namespace

void TextReporter::onFirstPassStep(int64_t pages, const Motif& best) {
    // The temporary string lives until the end of the full statement, so its c_str() stays valid
    // during the call.
    std::fprintf(out_, "In Pass 1: After %" PRId64 " pages : %s\n", pages, bestSoFar(best).c_str());
}

void TextReporter::onRunPair(Phase phase, int64_t p, int64_t mid, int64_t end) {
    // mid and end are exclusive bounds, printed as inclusive ones: p = 0, mid = 4, end = 8 gives
    // "0 , 3 and 4 , 7". Any phase but kMerging is labelled "Searching".
    std::fprintf(out_, "%s %" PRId64 " , %" PRId64 " and %" PRId64 " , %" PRId64 " \n",
                 phase == Phase::kMerging ? "Merging" : "Searching", p, mid - 1, mid, end - 1);
}

void TextReporter::onPass(const PassStats& s) {
    // The first pass shows no best pair here, since onFirstPassStep prints it along the way; the
    // two timing lines below serve every phase.
    if (s.phase == Phase::kFirstPass) {
        std::fprintf(out_, "Number of Page Loads : %" PRId64 "\n", s.loads);
        std::fprintf(out_, "Number of Distance Computations : %" PRId64 "\n", s.dists);
    } else {
        std::fprintf(out_, "%sIn %" PRId64 " Pass : %s\n",
                     s.phase == Phase::kSearching ? "\n\n\n" : "", s.m, bestSoFar(s.best).c_str());
        std::fprintf(out_, "Number of Page Loads : %" PRId64 "\n", s.loads);
        // The database tool's searching passes end their count line with two blank lines.
        std::fprintf(out_, "Number of Distance Computations : %" PRId64 "%s\n", s.dists,
                     s.phase == Phase::kSearching && !subsequence_ ? "\n\n" : "");
    }
    std::fprintf(out_, "Time taken in the Pass %" PRId64 " is %lf\n\n", s.m, s.seconds);
    std::fprintf(out_, "Time taken in disk loading %lf\n\n\n", s.diskSeconds);
}

void TextReporter::onPhaseEnd(Phase phase, double seconds, double diskSeconds) {
    // The end of a first pass prints nothing, as neither branch takes it.
    if (phase == Phase::kMerging) {
        std::fprintf(out_, "Time taken in the merging phase is %lf\n\n", seconds);
        std::fprintf(out_, "Time taken in disk loading while Merging is %lf\n\n\n", diskSeconds);
    } else if (phase == Phase::kSearching) {
        std::fprintf(out_, "Time taken in searching is %lf\n\n", seconds);
        std::fprintf(out_, "Time taken in disk loading while searching is %lf\n\n\n", diskSeconds);
    }
}

void TextReporter::onFinish(const RunResult& r) {
    std::fprintf(out_,
                 "\n\n\n********************   FINISHED SEARCHING    ********************** \n\n");
    // Without a pair the motif lines are left out, but the totals still follow.
    if (r.motif.found())
        std::fprintf(out_,
                     "Motif Distance : %lf\nLocation 1 : %" PRId64 "\nLocation 2 : %" PRId64 "\n\n",
                     r.motif.distance, r.motif.loc1, r.motif.loc2);
    std::fprintf(out_, "Total Page Loads %" PRId64 "\n", r.totalLoads);
    std::fprintf(out_, "Total Distance Computations %" PRId64 "\n", r.totalDists);
    std::fprintf(out_, "Execution time was %lf\n\n", r.seconds);
    // fputs takes the text literally; as a printf format, each "%%" would come out as a single
    // sign.
    std::fputs(subsequence_
                   ? "%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%\n\n"
                   : "$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$\n\n",
               out_);
    std::fflush(out_);
    // In a run of several processes, the first one says it once.
    const Team* team = Team::current();
    // A null team means a single process, which reports for itself. The emptiness test must come
    // before back(), which is undefined on an empty list.
    if (r.fast && !r.passes.empty() && (!team || team->root()))
        std::fprintf(stderr, "Fast search: %" PRId64 " pairs tested%s\n",
                     r.passes.back().boundTests,
                     r.passes.back().bruteForce ? " by the brute force (the bounds do not prune)"
                                                : " on their bound vectors");
}

}  // namespace motif
