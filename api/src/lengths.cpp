/*
 * Parses a MIN:MAX:STEP range and runs one motif search for each of its lengths over the same
 * series, then ranks the lengths by their closest motif. All lengths are planned before the first
 * search starts, because the plans together decide how the values are shared: one read into
 * memory, the given file as it is, or one float64 copy. The searches then run in order of length,
 * each after the first seeded with the motifs of the one before. Cancellation is looked at between
 * lengths, and a cancelled run returns nothing.
 */
#include "motif/lengths.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <memory>

#include "motif/collector.h"
#include "motif/error.h"
#include "motif/page_files.h"

namespace motif {

// The counter is 64-bit, so the last `L += step` cannot overflow when max is near INT_MAX. Max
// itself appears only if a step lands on it: 10:20:4 gives 10, 14, 18. A step below 1 would never
// end, which is why checkLengthRange has to come first.
std::vector<int> LengthRange::lengths() const {
    std::vector<int> out;
    for (int64_t L = min; L <= max; L += step)
        out.push_back(static_cast<int>(L));
    return out;
}

namespace {

std::string rangeText(const LengthRange& r) {
    return std::to_string(r.min) + ":" + std::to_string(r.max) + ":" + std::to_string(r.step);
}

}  // namespace

// False means only that the text has no colon, so the caller may read it as something else, and
// `range` is then untouched. Text with a colon is taken as a range, and a malformed one is an
// error, not false.
bool parseLengthRange(const std::string& text, LengthRange& range) {
    if (text.find(':') == std::string::npos)
        return false;
    // The third part starts at 1, so "8:64" means every length from 8 to 64. The parts are 64-bit
    // so that a number just above INT_MAX is seen and refused instead of wrapping.
    int64_t parts[3] = {0, 0, 1};
    size_t count = 0;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    bool ok = true;
    while (ok) {
        // Stops a fourth part, as in "8:64:8:2", before it is written past the end of `parts`.
        if (count == 3) {
            ok = false;
            break;
        }
        const auto [ptr, ec] = std::from_chars(at, end, parts[count]);
        // An empty part, as in "8:" or ":64", fails in from_chars. A minus sign parses, so the
        // sign needs its own test.
        ok = ec == std::errc() && ptr != at && parts[count] >= 0 && parts[count] <= INT_MAX;
        ++count;
        if (!ok || ptr == end)
            break;
        ok = *ptr == ':';
        at = ptr + 1;
    }
    if (!ok || count < 2)
        error(kErrInvalidArgument, "Invalid range of lengths '" + text +
                                       "': expected MIN:MAX or MIN:MAX:STEP, whole numbers up "
                                       "to " +
                                       std::to_string(INT_MAX));
    // The casts lose nothing: each part was held to 0..INT_MAX above. Order and least values are
    // left to checkLengthRange.
    range = {static_cast<int>(parts[0]), static_cast<int>(parts[1]), static_cast<int>(parts[2])};
    checkLengthRange(range);
    return true;
}

// Reports the first rule broken. MAX may equal MIN, which gives a range of one length.
void checkLengthRange(const LengthRange& r) {
    if (r.min < 2)
        error(kErrInvalidArgument, "Invalid range of lengths " + rangeText(r) + ": MIN " +
                                       std::to_string(r.min) + " is below 2, the least LENGTH");
    if (r.max < r.min)
        error(kErrInvalidArgument, "Invalid range of lengths " + rangeText(r) + ": MAX " +
                                       std::to_string(r.max) + " is below MIN " +
                                       std::to_string(r.min));
    if (r.step < 1)
        error(kErrInvalidArgument, "Invalid range of lengths " + rangeText(r) + ": STEP " +
                                       std::to_string(r.step) + " is below 1");
}

// Only the length differs from `base`; budget, exclusion, count of motifs and the rest are shared
// by all lengths.
SearchRequest lengthRequest(const SearchRequest& base, int length) {
    SearchRequest r = base;
    r.length = length;
    return r;
}

// The front motif stands for its length, since findMotifs lists motifs from the closest outwards.
// Dividing by the square root of the length makes lengths comparable: distance 4 at length 16
// gives 1, distance 5 at length 100 gives 0.5, so the longer one ranks first. A length without a
// motif gets no entry, so the result can be shorter than `found`.
std::vector<BestLength> bestLengths(const std::vector<LengthMotifs>& found) {
    std::vector<BestLength> best;
    for (const LengthMotifs& f : found) {
        if (f.top.motifs.empty())
            continue;
        const FoundMotif& m = f.top.motifs.front();
        best.push_back({f.length, m.distance, m.distance / std::sqrt(static_cast<double>(f.length)),
                        m.i, m.j});
    }
    // Equal normalised distances go to the shorter length.
    std::stable_sort(best.begin(), best.end(), [](const BestLength& a, const BestLength& b) {
        return a.normalized < b.normalized || (a.normalized == b.normalized && a.length < b.length);
    });
    return best;
}

namespace {

// The values of `data` as one float64 file in the scratch directory, written once by the first
// member of `team` with the block sums every read of it is checked against.
SearchData float64Copy(const SearchData& data, Team& team) {
    const std::string path = team.broadcast(data.copyPath);
    std::string sums;
    if (team.root()) {
        RecordWriter out(1, kErrOutputFile, true);
        out.open(path);
        const int64_t count = data.values.count;
        if (data.held) {
            for (int64_t k = 0; k < count; ++k)
                out.write(&data.held[k]);
        } else {
            ValueReader reader(data.values);
            // Reads at most 131072 values (1 MiB) at a time, so the series need not fit in memory.
            // 300000 values take three reads, the last of 37856.
            std::vector<double> chunk(std::min<int64_t>(count, int64_t{1} << 17));
            for (int64_t at = 0; at < count; at += static_cast<int64_t>(chunk.size())) {
                const int64_t n = std::min<int64_t>(count - at, chunk.size());
                reader.read(chunk.data(), n);
                for (int64_t k = 0; k < n; ++k)
                    out.write(&chunk[k]);
            }
        }
        out.close();
        // Taken after close(), when the whole file has been written.
        sums = out.blockSums()->encode();
    }
    // Every member gets the writer's sums, so its reads are checked against what was written, not
    // against what the file holds later.
    sums = team.broadcast(sums);
    SearchData copy;
    copy.values.path = path;
    copy.values.count = data.values.count;
    copy.values.sums = std::make_shared<const BlockSums>(BlockSums::decode(sums));
    copy.staged = true;
    // Never copied again: the file is float64 already.
    copy.copyPath = path;
    return copy;
}

// The motifs found at one length as seeds of the search at `length`: each expected within a
// tenth above its distance scaled to the new length (normalised distances change slowly with
// the length).
std::vector<SeedPair> seedsFrom(const LengthMotifs& found, int length) {
    std::vector<SeedPair> seeds;
    // A motif at distance 4 and length 100 seeds length 121 with scale 1.1, so its expected
    // distance is 1.1 * 4 * 1.1 = 4.84.
    const double scale = std::sqrt(static_cast<double>(length) / found.length);
    for (const FoundMotif& m : found.top.motifs)
        seeds.push_back({m.i, m.j, 1.1 * m.distance * scale});
    return seeds;
}

// An observer without a flag cannot cancel. Relaxed order is enough, as no other data is read on
// the strength of the flag.
void stopIfCancelled(RunObserver& observer) {
    const std::atomic<bool>* cancel = observer.cancelFlag();
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw Cancelled();
}

}  // namespace

LengthsFound findLengths(const SearchRequest& base, const LengthRange& range,
                         const SearchData& data, RunObserver& observer, const LengthsHooks& hooks) {
    if (!base.series() || base.join())
        error(kErrArgCount, "A range of lengths applies to the windows of one series");
    const std::vector<int> lengths = range.lengths();
    std::vector<SearchRequest> requests;
    std::vector<SearchPlan> plans;
    // A length that is invalid or does not fit the budget fails here, before time is spent on the
    // others.
    for (const int L : lengths) {
        requests.push_back(lengthRequest(base, L));
        plans.push_back(plan(requests.back()));
    }
    const auto inMemory = [](const SearchPlan& p) { return p.fast() && !p.mapValues; };
    // Values the fast search holds in memory: read once for every length.
    std::vector<double> read;
    SearchData held = data;
    // Worth doing only for several lengths that all hold their values in memory. Otherwise `held`
    // stays as given and each in-memory search reads the file itself. `read` must outlive the loop
    // and keep its size, as `held` points into it.
    if (!data.held && lengths.size() > 1 && std::all_of(plans.begin(), plans.end(), inMemory)) {
        read.resize(data.values.count);
        ValueReader reader(data.values);
        reader.read(read.data(), data.values.count);
        held.held = read.data();
    }
    // Values a search maps (or the classic engine reads from a file): the file itself when it
    // holds float64 values, else one copy for all lengths.
    const bool float64File =
        !data.held && data.values.itemSize == 8 && data.values.offset % sizeof(double) == 0;
    SearchData onFile = data;
    // Starting as true for an aligned float64 file means that no copy is made.
    bool copied = float64File;
    LengthsFound found;
    Team& team = base.members();
    for (size_t k = 0; k < lengths.size(); ++k) {
        stopIfCancelled(observer);
        const SearchPlan& p = plans[k];
        const bool memory = inMemory(p);
        // The classic engine reads a file it is given as it is, whatever its type.
        if (!memory && !copied && (data.held || p.fast())) {
            onFile = float64Copy(data, team);
            copied = true;
        }
        if (hooks.beforeLength)
            hooks.beforeLength(k, p);
        // Searches are numbered through all lengths, with `top` numbers kept for each even if it
        // stops early: with top 3, the first search of the third length is 2 * 3 + 1 = 7.
        const int first = static_cast<int>(k) * base.top;
        // The first length keeps the seeds of `base`. If the length before found nothing, the list
        // is empty.
        if (k > 0)
            requests[k].seeds = seedsFrom(found.lengths.back(), lengths[k]);
        TopMotifs top = findMotifs(requests[k], p, memory ? held : onFile, observer, [&](int j) {
            if (hooks.beforeSearch)
                hooks.beforeSearch(first + j);
        });
        found.lengths.push_back({lengths[k], p, std::move(top)});
    }
    found.best = bestLengths(found.lengths);
    return found;
}

}  // namespace motif
