#include "fast_db.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "db_loader.h"
#include "motif/clock.h"
#include "motif/error.h"
#include "motif/page_files.h"

namespace motif {
namespace {

// Runs `read(p)` for the pages of this member, in parallel; the first failure in page order is
// the one reported.
template <class Read>
void readPages(int64_t pages, int threads, Team& team, const Read& read) {
    std::vector<std::exception_ptr> failure(pages);
    const std::pair<int64_t, int64_t> part = team.part(pages);
    const int64_t p0 = part.first, p1 = part.second;  // named, for the parallel loop
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int64_t p = p0; p < p1; ++p) {
        try {
            read(p);
        } catch (...) {
            failure[p] = std::current_exception();
        }
    }
    for (const auto& f : failure)
        if (f)
            std::rethrow_exception(f);
}

// The rows of every page held in memory, in page order; in a team each member reads its part
// of the pages and the members share the rows.
std::vector<double> rowsInMemory(const std::string& prefix, int64_t pages, int length,
                                 int64_t capacity, int threads, Team& team, int64_t& number) {
    std::vector<std::vector<double>> page(pages);
    std::vector<int64_t> count(pages, 0);
    readPages(pages, threads, team, [&](int64_t p) {
        page[p].resize(blockSize(capacity, length));
        count[p] = pageLoad(prefix, p + 1, length, capacity, page[p].data(), nullptr, true);
        page[p].resize(static_cast<size_t>(count[p]) * length);
        page[p].shrink_to_fit();
    });
    team.shareParts(count.data(), sizeof(int64_t), pages);
    std::vector<int64_t> first(pages + 1, 0);  // number of the first series of each page
    for (int64_t p = 0; p < pages; ++p)
        first[p + 1] = first[p] + count[p];
    number = first[pages];
    std::vector<double> all(static_cast<size_t>(number) * length);
    const auto [p0, p1] = team.part(pages);
    for (int64_t p = p0; p < p1; ++p) {
        std::copy(page[p].begin(), page[p].end(), all.begin() + first[p] * length);
        page[p] = {};
    }
    std::vector<int64_t> bounds(team.size() + 1);
    for (int r = 0; r <= team.size(); ++r)
        bounds[r] = first[pages * r / team.size()];
    team.shareRanges(all.data(), sizeof(double) * length, bounds);
    return all;
}

// The rows of every page written to the store's binary copy in page order and mapped: each page
// streamed through a small buffer into a file of its own (in parallel; in a team each member
// its part), then the files appended in page order by the first member and removed.
const double* rowsOnDisk(const std::string& prefix, int64_t pages, int length, int64_t capacity,
                         PageStore& store, int threads, Team& team, int64_t& number) {
    std::vector<int64_t> count(pages, 0);
    std::vector<uint64_t> pageSum(pages, 0);  // each page file's checksum, as written
    const auto pageCopy = [&](int64_t p) {
        return store.path(scratchName(ScratchName::kRowCopy, p + 1));
    };
    const int64_t bufferRows = std::max<int64_t>(1, (int64_t{1} << 17) / length);  // 1 MiB
    readPages(pages, threads, team, [&](int64_t p) {
        RecordWriter out(length, kErrOutputFile);
        out.open(pageCopy(p));
        std::vector<double> buffer(static_cast<size_t>(bufferRows) * length);
        count[p] = pageStream(
            prefix, p + 1, length, capacity, buffer.data(), bufferRows,
            [&](int64_t, int64_t rows) {
                for (int64_t r = 0; r < rows; ++r)
                    out.write(buffer.data() + r * length);
            },
            true);
        pageSum[p] = out.close();
    });
    team.shareParts(count.data(), sizeof(int64_t), pages);
    team.shareParts(pageSum.data(), sizeof(uint64_t), pages);
    number = 0;
    for (int64_t p = 0; p < pages; ++p)
        number += count[p];
    team.barrier();  // every page's file is complete
    if (team.root()) {
        store.beginSeriesCopy();
        for (int64_t p = 0; p < pages; ++p) {
            const std::string path = pageCopy(p);
            const size_t bytes = sizeof(double) * static_cast<size_t>(count[p]) * length;
            // Appended as it is read back, and checked against its writer's checksum: a page
            // altered meanwhile stops the run before the copy is used.
            MappedFile file;
            file.map(path, bytes);
            const uint64_t sum = file.readPieces(bytes, [&](const char* piece, size_t len) {
                for (size_t k = 0; k < len; k += sizeof(double)) {
                    double v;
                    std::memcpy(&v, piece + k, sizeof v);
                    store.writeValue(v);
                }
            });
            if (sum != pageSum[p])
                error(kErrCorruptPage,
                      "Row copy " + path + " no longer holds what was written to it");
            ScratchFiles::process().removeOwn(path);
        }
    }
    const double* x = nullptr;
    if (team.root())
        x = store.mapSeriesCopy(number * length);
    // Every member checks the copy it maps against its writer's checksum.
    const uint64_t sum = team.broadcast(store.seriesCopyChecksum());
    if (!team.root())
        x = store.mapSeriesCopy(number * length);
    store.checkSeriesCopy(number * length, sum);
    return x;
}

}  // namespace

RunResult runFastDatabase(const std::string& prefix, int64_t pages, int length, int64_t capacity,
                          PageStore& store, int threads, uint64_t seed, RunObserver& observer,
                          double startMs, const SearchPlan& plan, uint64_t budget, Team& team) {
    const double t1 = nowMs();
    FastPreparation prep;
    int64_t number = 0;
    std::vector<double> held;
    const double* x = nullptr;
    if (plan.onDisk()) {
        x = rowsOnDisk(prefix, pages, length, capacity, store, threads, team, number);
    } else {
        held = rowsInMemory(prefix, pages, length, capacity, threads, team, number);
        x = held.data();
    }
    if (number == 0)
        error(kErrInvalidInput, "Page 1 holds no series to draw the references from");
    prep.loads = pages;  // every page read once by the run
    prep.diskSeconds = (nowMs() - t1) / 1000;
    prep.seconds = prep.diskSeconds;
    ObjectSet set = ObjectSet::rows(x, number, length, true);
    if (plan.onDisk()) {
        set.release = [&store] { store.releaseSeriesCopy(); };
        set.read = [&store](int64_t first, int64_t n, double* out) {
            store.readSeriesCopy(first, n, out);
        };
    }
    const RunResult r = runPlannedFast(set, plan, budget, store.dir(), threads, seed, observer,
                                       startMs, prep, team);
    if (plan.onDisk())
        store.recheckSeriesCopy();  // what the search read through the mapping is what was written
    return r;
}

}  // namespace motif
