/*
 * Splits a search over several processes: they draw work units from a counter on rank 0, lower
 * each other's threshold through a best pair kept there too, and combine results with MPI
 * collectives. world() starts MPI and creates both windows once, share() restarts the counter for
 * the units that Share::take() deals out, and finish() returns the object to a team of one.
 * share(), resetBest() and the combining calls are collective, so the members must reach them in
 * the same order, while take() and exchange() deal with the root alone. Built without MPI, the
 * same calls hand back the caller's own values.
 */
#include "motif/team.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "motif/args.h"

#if defined(MOTIF_MPI)
#include <mpi.h>
#endif

namespace motif {
namespace {

// This process's peak resident memory (VmHWM), or -1 where the system does not say.
[[maybe_unused]] long long peakMemoryKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    // Stays -1 until a line matches, so a readable file without that entry gives the same answer
    // as a file that cannot be opened.
    long long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

}  // namespace

#if defined(MOTIF_MPI)

// One-sided windows on the root: the ticket counter of the current share and the team's best
// pair, so members take work and lower the threshold without waiting for each other.
struct Team::Windows {
    MPI_Win counterWin;
    // Memory exists on rank 0 alone; the other members allocate zero bytes, so this pointer and
    // `best` may be dereferenced on the root only.
    int64_t* counter = nullptr;
    MPI_Win bestWin;
    TeamBest* best = nullptr;
};

namespace {

Team* gCurrent = nullptr;  // the team MPI is initialised for

// Started by an MPI launcher: Open MPI, or any launcher speaking PMI or PMIx.
bool launchedByMpi() {
    // The presence of one variable is enough and its value is not read. With none set, world()
    // leaves MPI alone and the process works by itself.
    for (const char* v : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK"})
        if (std::getenv(v))
            return true;
    return false;
}

// Describes a TeamBest as plain bytes, so the struct must be trivially copyable and laid out alike
// in every process. The type is committed on first use, which must come after MPI is initialised.
MPI_Datatype bestType() {
    static MPI_Datatype t = [] {
        MPI_Datatype d;
        MPI_Type_contiguous(sizeof(TeamBest), MPI_BYTE, &d);
        MPI_Type_commit(&d);
        return d;
    }();
    return t;
}

// One value reduced in place over the team, counted in the team's statistics.
template <class T>
void allReduce(T& v, MPI_Datatype type, MPI_Op op, int64_t& calls, int64_t& bytes) {
    MPI_Allreduce(MPI_IN_PLACE, &v, 1, type, op, MPI_COMM_WORLD);
    ++calls;
    // Counts one value out and one back, 16 bytes for an int64_t, not what MPI moves internally.
    bytes += 2 * sizeof v;
}

}  // namespace

Team& Team::world() {
    // Runs once per process, on the first call. Under a launcher every member has to make that
    // call, since creating the windows and resetBest() wait for the whole team.
    static Team* team = [] {
        Team* t = new Team();
        if (!launchedByMpi())
            return t;
        int provided = 0;
        // Only the thread that calls into the team makes MPI calls.
        MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
        MPI_Comm_rank(MPI_COMM_WORLD, &t->rank_);
        MPI_Comm_size(MPI_COMM_WORLD, &t->size_);
        t->mpi_ = true;
        gCurrent = t;
        t->windows_ = new Windows();
        Windows& w = *t->windows_;
        const bool root = t->rank_ == 0;
        MPI_Win_allocate(root ? sizeof(int64_t) : 0, sizeof(int64_t), MPI_INFO_NULL, MPI_COMM_WORLD,
                         &w.counter, &w.counterWin);
        // The displacement unit is 1 byte here and 8 for the counter, but each access uses
        // displacement 0, the start of the root's memory.
        MPI_Win_allocate(root ? sizeof(TeamBest) : 0, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &w.best,
                         &w.bestWin);
        if (root)
            *w.counter = 0;
        t->resetBest();
        if (!root) {
            // Descriptor 1 itself goes to /dev/null: the stream that writes it may be no plain
            // file stream, which freopen would refuse.
            std::fflush(stdout);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0)
                std::perror("/dev/null");
            // If descriptor 1 was closed beforehand, open() may return 1 itself; closing it then
            // would undo the redirection.
            if (null > STDOUT_FILENO)
                ::close(null);
        }
        // Launchers bind a process to one core by default for small runs: its threads then
        // take turns on that core.
        const int cores = usableCores();
        if (root && cores < static_cast<int>(std::thread::hardware_concurrency()))
            std::fprintf(stderr,
                         "Warning: the MPI launcher bound this process to %d of the machine's %u "
                         "cores; its threads share them (mpirun --bind-to none spreads them)\n",
                         cores, std::thread::hardware_concurrency());
        return t;
    }();
    return *team;
}

Team* Team::current() {
    return gCurrent;
}

// Answers whether the caller should do the next unit, so each member must ask once for every unit,
// in the same order. Tickets are distinct and only grow, which gives each unit to one member.
bool Team::Share::take() {
    if (!team_ || !team_->mpi_ || team_->size_ == 1)
        return ++unit_, true;
    // A new ticket is drawn only once the old one is passed. A member at unit 3 that draws ticket
    // 5 gets false for units 3 and 4, true for 5, and draws again at 6.
    if (ticket_ < unit_)
        ticket_ = team_->nextTicket();
    return unit_++ == ticket_;
}

int64_t Team::nextTicket() {
    const int64_t one = 1;
    int64_t got = 0;
    // A shared lock suffices because the fetch-and-add is atomic by itself, so members need not
    // queue for the window. `got` may be read only after the unlock completes the operation.
    MPI_Win_lock(MPI_LOCK_SHARED, 0, 0, windows_->counterWin);
    MPI_Fetch_and_op(&one, &got, MPI_INT64_T, 0, 0, MPI_SUM, windows_->counterWin);
    MPI_Win_unlock(0, windows_->counterWin);
    ++tickets_;
    bytes_ += 2 * sizeof(int64_t);
    return got;
}

Team::Share Team::share() {
    if (distributed()) {
        MPI_Barrier(MPI_COMM_WORLD);  // every member is done with the previous share
        if (root()) {
            MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, windows_->counterWin);
            *windows_->counter = 0;
            MPI_Win_unlock(0, windows_->counterWin);
        }
        // Holds everyone until the counter is back at 0; a member drawing earlier would get a
        // ticket of the previous share.
        MPI_Barrier(MPI_COMM_WORLD);
    }
    return Share(this);
}

void Team::resetBest() {
    if (!distributed())
        return;
    // The first barrier keeps a late exchange() of the previous search from landing after the
    // reset, the second keeps an early one of the next search from being wiped by it.
    MPI_Barrier(MPI_COMM_WORLD);
    if (root()) {
        MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, windows_->bestWin);
        *windows_->best = TeamBest{1e300, 0, 0};
        MPI_Win_unlock(0, windows_->bestWin);
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

TeamBest Team::exchange(const TeamBest& mine) {
    if (!distributed())
        return mine;
    TeamBest team{};
    // The exclusive lock makes reading, comparing and writing one step. Otherwise two members
    // could both read the old pair and the worse of their two could be written last.
    MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, windows_->bestWin);
    MPI_Get(&team, 1, bestType(), 0, 0, 1, bestType(), windows_->bestWin);
    // Completes the read while keeping the lock; without it `team` might still hold its zeros when
    // it is compared.
    MPI_Win_flush(0, windows_->bestWin);
    if (betterPair(mine, team)) {
        MPI_Put(&mine, 1, bestType(), 0, 0, 1, bestType(), windows_->bestWin);
        team = mine;
        bytes_ += sizeof(TeamBest);
    }
    MPI_Win_unlock(0, windows_->bestWin);
    ++exchanges_;
    bytes_ += sizeof(TeamBest);
    return team;
}

// Gives the best pair over all members once each has contributed, whereas exchange() sees only
// what has been written to the root so far.
TeamBest Team::agree(const TeamBest& mine) {
    if (!distributed())
        return mine;
    std::vector<TeamBest> all(size_);
    MPI_Allgather(&mine, 1, bestType(), all.data(), 1, bestType(), MPI_COMM_WORLD);
    ++collectives_;
    bytes_ += static_cast<int64_t>(sizeof(TeamBest)) * (size_ + 1);
    TeamBest best = mine;
    for (const TeamBest& b : all)
        if (betterPair(b, best))
            best = b;
    return best;
}

int64_t Team::sum(int64_t v) {
    if (distributed())
        allReduce(v, MPI_INT64_T, MPI_SUM, collectives_, bytes_);
    return v;
}

double Team::max(double v) {
    if (distributed())
        allReduce(v, MPI_DOUBLE, MPI_MAX, collectives_, bytes_);
    return v;
}

uint64_t Team::broadcast(uint64_t v) {
    if (!distributed())
        return v;
    MPI_Bcast(&v, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    ++collectives_;
    bytes_ += sizeof v;
    return v;
}

std::string Team::broadcast(const std::string& s) {
    if (!distributed())
        return s;
    // The length goes first because the other members must size their buffer before the characters
    // arrive; their own `s` is ignored.
    uint64_t n = broadcast(static_cast<uint64_t>(s.size()));
    std::string out = root() ? s : std::string(n, '\0');
    MPI_Bcast(out.data(), static_cast<int>(n), MPI_CHAR, 0, MPI_COMM_WORLD);
    ++collectives_;
    bytes_ += static_cast<int64_t>(n);
    return out;
}

// Member r must already have filled items n*r/size_ up to n*(r+1)/size_. For 10 items and 4
// members the bounds are 0, 2, 5, 7, 10, so parts differ by at most one item.
void Team::shareParts(void* data, size_t itemBytes, int64_t n) {
    std::vector<int64_t> bounds(size_ + 1);
    for (int r = 0; r <= size_; ++r)
        bounds[r] = n * r / size_;
    shareRanges(data, itemBytes, bounds);
}

// `bounds` needs size_ + 1 ascending entries, the same on every member. Each member's own range is
// taken from its place in `data`, and the others' ranges are filled in around it.
void Team::shareRanges(void* data, size_t itemBytes, const std::vector<int64_t>& bounds) {
    const int64_t n = bounds[size_] - bounds[0];
    if (!distributed() || n == 0)
        return;
    std::vector<int> counts(size_), offsets(size_);
    for (int r = 0; r < size_; ++r) {
        offsets[r] = static_cast<int>(bounds[r]);
        counts[r] = static_cast<int>(bounds[r + 1] - bounds[r]);
    }
    MPI_Datatype item;
    MPI_Type_contiguous(static_cast<int>(itemBytes), MPI_BYTE, &item);
    MPI_Type_commit(&item);
    // Displacements count items, so parts of a large array stay within an int.
    MPI_Allgatherv(MPI_IN_PLACE, 0, item, data, counts.data(), offsets.data(), item,
                   MPI_COMM_WORLD);
    MPI_Type_free(&item);
    ++collectives_;
    bytes_ += static_cast<int64_t>(itemBytes) * n;
}

namespace {

// `n` values reduced in place over the team in pieces whose counts fit an int.
void allReduceArray(void* v, size_t n, size_t itemBytes, MPI_Datatype type, MPI_Op op,
                    int64_t& calls, int64_t& bytes) {
    // Every member must pass the same n, as n decides the number of collective calls: 2^28 + 10
    // values take two, the second for 10 values.
    constexpr size_t kPiece = size_t{1} << 28;
    for (size_t at = 0; at < n; at += kPiece) {
        const size_t m = std::min(kPiece, n - at);
        MPI_Allreduce(MPI_IN_PLACE, static_cast<char*>(v) + at * itemBytes, static_cast<int>(m),
                      type, op, MPI_COMM_WORLD);
        ++calls;
        bytes += static_cast<int64_t>(2 * m * itemBytes);
    }
}

}  // namespace

void Team::sumAll(uint64_t* v, size_t n) {
    if (distributed())
        allReduceArray(v, n, sizeof *v, MPI_UINT64_T, MPI_SUM, collectives_, bytes_);
}

void Team::sumAll(double* v, size_t n) {
    if (distributed())
        allReduceArray(v, n, sizeof *v, MPI_DOUBLE, MPI_SUM, collectives_, bytes_);
}

void Team::maxAll(double* v, size_t n) {
    if (distributed())
        allReduceArray(v, n, sizeof *v, MPI_DOUBLE, MPI_MAX, collectives_, bytes_);
}

std::vector<char> Team::gather(const std::vector<char>& mine) {
    if (!distributed())
        return mine;
    int n = static_cast<int>(mine.size());
    std::vector<int> counts(size_), offsets(size_);
    MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
    int total = 0;
    // Places the parts in rank order without gaps: sizes 3, 0 and 2 give offsets 0, 3 and 3 and a
    // total of 5.
    for (int r = 0; r < size_; ++r) {
        offsets[r] = total;
        total += counts[r];
    }
    std::vector<char> all(total);
    MPI_Allgatherv(mine.data(), n, MPI_BYTE, all.data(), counts.data(), offsets.data(), MPI_BYTE,
                   MPI_COMM_WORLD);
    collectives_ += 2;
    bytes_ += n + total + static_cast<int64_t>(sizeof(int)) * (size_ + 1);
    return all;
}

void Team::barrier() {
    if (distributed())
        MPI_Barrier(MPI_COMM_WORLD);
}

void Team::abort(int status) {
    // Comes first because MPI_Abort may end the process without flushing its streams.
    std::fflush(nullptr);
    if (mpi_)
        MPI_Abort(MPI_COMM_WORLD, status);
    std::exit(status);
}

void Team::finish() {
    if (!mpi_)
        return;
    if (std::getenv("MOTIF_TEAM_STATS"))
        std::fprintf(stderr,
                     "Process %d of %d: %lld work tickets, %lld best-pair exchanges, %lld "
                     "collective calls, %lld bytes sent and received, %lld bytes of shared files "
                     "written and %lld read, peak memory %lld kB\n",
                     rank_, size_, static_cast<long long>(tickets_),
                     static_cast<long long>(exchanges_), static_cast<long long>(collectives_),
                     static_cast<long long>(bytes_), static_cast<long long>(fileWritten_),
                     static_cast<long long>(fileRead_), peakMemoryKb());
    // Freeing a window is collective and must precede MPI_Finalize, so every member has to call
    // finish().
    MPI_Win_free(&windows_->counterWin);
    MPI_Win_free(&windows_->bestWin);
    MPI_Finalize();
    // From here take() follows its single-process path and a second finish() returns at once.
    mpi_ = false;
    size_ = 1;
    gCurrent = nullptr;
}

#else  // built without MPI: always a team of one

struct Team::Windows {};

Team* Team::current() {
    return nullptr;
}

Team& Team::world() {
    return solo();
}

bool Team::Share::take() {
    ++unit_;
    return true;
}

int64_t Team::nextTicket() {
    return 0;
}

Team::Share Team::share() {
    return Share(this);
}

void Team::resetBest() {}

TeamBest Team::exchange(const TeamBest& mine) {
    return mine;
}

TeamBest Team::agree(const TeamBest& mine) {
    return mine;
}

int64_t Team::sum(int64_t v) {
    return v;
}

double Team::max(double v) {
    return v;
}

uint64_t Team::broadcast(uint64_t v) {
    return v;
}

std::string Team::broadcast(const std::string& s) {
    return s;
}

void Team::shareParts(void*, size_t, int64_t) {}

void Team::shareRanges(void*, size_t, const std::vector<int64_t>&) {}

void Team::sumAll(uint64_t*, size_t) {}

void Team::sumAll(double*, size_t) {}

void Team::maxAll(double*, size_t) {}

std::vector<char> Team::gather(const std::vector<char>& mine) {
    return mine;
}

void Team::barrier() {}

void Team::abort(int status) {
    std::fflush(nullptr);
    std::exit(status);
}

void Team::finish() {}

#endif

// A separate object from the one world() makes under MPI; it never starts MPI itself.
Team& Team::solo() {
    static Team team;
    return team;
}

}  // namespace motif
