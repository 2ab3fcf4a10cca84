#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace motif {

// The best pair as the processes of a run exchange it.
struct TeamBest {
    double distance;
    int64_t a, b;  // the locations in the order the pair was found
};

// The processes of one run. Started by an MPI launcher (mpirun), every process is one member of
// the team and runs the same program on the same input; otherwise the team is this process
// alone, and every call below is a no-op or the identity. Calls marked collective must be made
// by every member, in the same order.
class Team {
  public:
    // The team of this process: MPI_COMM_WORLD when built with MPI and started by an MPI
    // launcher (MPI is initialised on the first call), else a team of one. Members other than
    // the first send their standard output to /dev/null: the first one reports.
    static Team& world();
    // A team of one, whatever the launcher.
    static Team& solo();

    int rank() const { return rank_; }
    int size() const { return size_; }
    bool distributed() const { return size_ > 1; }
    bool root() const { return rank_ == 0; }

    // Units of work handed out on demand. Every member walks the same units in the same order
    // and calls take() once per unit; exactly one member gets true for each unit.
    class Share {
      public:
        Share() = default;  // every unit is this member's
        bool take();

      private:
        friend class Team;
        explicit Share(Team* team) : team_(team) {}
        Team* team_ = nullptr;
        int64_t unit_ = 0;
        int64_t ticket_ = -1;
    };
    // Collective: starts a new sequence of units.
    Share share();

    // Collective: forgets the team's best pair, at the start of a search.
    void resetBest();
    // Not collective: lowers the team's best pair to this member's when it is better, and
    // returns the team's best so far (the caller offers it to its own collector).
    TeamBest exchange(const TeamBest& mine);
    // Collective: the best of every member's pair, by distance then the tie rule.
    TeamBest agree(const TeamBest& mine);
    // Collective: the sum or the maximum over the members; the first member's value.
    int64_t sum(int64_t v);
    double max(double v);
    uint64_t broadcast(uint64_t v);
    std::string broadcast(const std::string& s);
    // The items [first, last) of n that are this member's to compute when the members split n
    // items into contiguous parts.
    std::pair<int64_t, int64_t> part(int64_t n) const {
        return {n * rank_ / size_, n * (rank_ + 1) / size_};
    }
    // Collective: `data` holds n items of `itemBytes` each, of which this member filled its part;
    // afterwards every member holds all of them.
    void shareParts(void* data, size_t itemBytes, int64_t n);
    // The same with parts of any size: member r filled items [bounds[r], bounds[r + 1]).
    void shareRanges(void* data, size_t itemBytes, const std::vector<int64_t>& bounds);
    // Collective: element-wise over the members, in place: sums (modulo 2^64) and maxima.
    void sumAll(uint64_t* v, size_t n);
    void sumAll(double* v, size_t n);
    void maxAll(double* v, size_t n);
    // Not collective: counts bytes this member wrote to and read from files the members share
    // (a search's cell files), for MOTIF_TEAM_STATS.
    void countFileBytes(int64_t written, int64_t read) {
        fileWritten_ += written;
        fileRead_ += read;
    }
    // Collective: every member's bytes, joined in rank order.
    std::vector<char> gather(const std::vector<char>& mine);
    // Collective.
    void barrier();
    // Ends every member of the team with `status` (after this member reported its error).
    [[noreturn]] void abort(int status);
    // Collective: closes the team at the end of a run. With the environment variable
    // MOTIF_TEAM_STATS set, each member first prints on standard error what it sent and received,
    // what it wrote to and read from shared files, and its peak resident memory.
    void finish();
    // The team MPI was initialised for, or null when this process runs alone.
    static Team* current();

  private:
    Team() = default;
    int64_t nextTicket();

    // What this member sent and received through the team, for MOTIF_TEAM_STATS.
    int64_t tickets_ = 0, exchanges_ = 0, collectives_ = 0, bytes_ = 0;
    int64_t fileWritten_ = 0, fileRead_ = 0;

    int rank_ = 0;
    int size_ = 1;
    bool mpi_ = false;
    struct Windows;
    Windows* windows_ = nullptr;
};

// True when pair x is better than pair y: a smaller distance, then the tie rule.
inline bool betterPair(const TeamBest& x, const TeamBest& y) {
    if (x.distance != y.distance)
        return x.distance < y.distance;
    const int64_t xl = x.a < x.b ? x.a : x.b, xh = x.a < x.b ? x.b : x.a;
    const int64_t yl = y.a < y.b ? y.a : y.b, yh = y.a < y.b ? y.b : y.a;
    return xl < yl || (xl == yl && xh < yh);
}

}  // namespace motif
