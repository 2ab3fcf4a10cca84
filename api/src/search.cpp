#include "motif/search.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "motif/clock.h"
#include "motif/engine.h"
#include "motif/error.h"
#include "motif/page_files.h"
#include "motif/program.h"
#include "motif/sources.h"

namespace motif {

SearchStats statsOf(const RunResult& r) {
    SearchStats st;
    st.found = r.motif.found();
    st.pageLoads = r.totalLoads;
    st.distances = r.totalDists;
    for (const PassStats& p : r.passes) {
        if (r.fast) {
            (p.phase == Phase::kFirstPass ? st.prepare : st.searching) += p.seconds;
            if (p.phase == Phase::kSearching) {
                (p.bruteForce ? st.bruteForcePairs : st.boundTests) += p.boundTests;
                st.cellReads += p.loads;
                for (const auto& [name, seconds] : p.phases)
                    if (seconds > 0)
                        st.phases.emplace_back(name, seconds);
            }
            continue;
        }
        (p.phase == Phase::kFirstPass ? st.firstPass
         : p.phase == Phase::kMerging ? st.merging
                                      : st.searching) += p.seconds;
    }
    st.seconds = r.seconds;
    return st;
}

namespace {

// Values held in memory, or read from a file, `chunk` values at a time.
void forEachChunk(const ValueFile& file, const double* held, int64_t count,
                  const std::function<void(const double*, int64_t)>& use) {
    if (held) {
        use(held, count);
        return;
    }
    ValueReader reader(file);
    std::vector<double> chunk(std::min<int64_t>(count, int64_t{1} << 17));
    for (int64_t at = 0; at < count; at += static_cast<int64_t>(chunk.size())) {
        const int64_t n = std::min<int64_t>(count - at, chunk.size());
        reader.read(chunk.data(), n);
        use(chunk.data(), n);
    }
}

}  // namespace

SearchValues::SearchValues(const SearchData& data, int64_t secondCount, bool mapped, Team& team) {
    const ValueFile& v = data.values;
    const bool join = secondCount > 0;
    if (data.held && !join) {
        x_ = data.held;
        return;
    }
    // The parts: the input, and a join's second input after it.
    auto parts = [&](const std::function<void(const double*, int64_t)>& use) {
        forEachChunk(v, data.held, v.count, use);
        if (join)
            forEachChunk(data.second, data.secondHeld, secondCount, use);
    };
    const int64_t count = v.count + secondCount;
    if (!mapped) {
        held_.reserve(count);
        parts([&](const double* x, int64_t n) { held_.insert(held_.end(), x, x + n); });
        x_ = held_.data();
        return;
    }
    mapped_ = true;
    // float64 values in a file (the staged copy, raw f64, .npy) are mapped where they are: a
    // staged copy checked against the sums taken as it was written, any other file summed now,
    // so that what the search reads of it later is checked against them.
    if (!join && !data.held && v.itemSize == 8 && v.offset % sizeof(double) == 0) {
        offset_ = v.offset;
        const char* base = static_cast<const char*>(
            map_.mapChecked(v.path, v.offset + sizeof(double) * count, v.sums));
        x_ = reinterpret_cast<const double*>(base + v.offset);
        pauseForTest("mapped");
        return;
    }
    // Anything else is copied once, by the first member of a team into its copy path, which
    // every member then maps and checks against the block sums its writer took.
    const std::string path = team.broadcast(data.copyPath);
    std::string sums;
    if (team.root()) {
        RecordWriter out(1, kErrOutputFile, true);
        out.open(path);
        parts([&](const double* x, int64_t n) {
            for (int64_t k = 0; k < n; ++k)
                out.write(&x[k]);
        });
        out.close();
        sums = out.blockSums()->encode();
    }
    sums = team.broadcast(sums);
    x_ = static_cast<const double*>(map_.mapChecked(
        path, sizeof(double) * count, std::make_shared<const BlockSums>(BlockSums::decode(sums))));
    pauseForTest("mapped");
}

void SearchValues::check() const {
    if (mapped_)
        map_.check();
}

std::function<void()> SearchValues::release() const {
    if (!mapped_)
        return nullptr;
    return [this] { map_.release(); };
}

namespace {

// Reads of at least this many bytes (the ranges the search on disk produces its objects from)
// are checked block by block. Shorter ones, one object's values for an exact distance, are read
// as they are: checking each would read and hash a few times its bytes for every pair measured
// (a sixth more time on a search on disk of 10^7 windows); check() after the search covers them,
// and a copy cut short stops them too.
constexpr size_t kCheckedReadBytes = size_t{64} << 10;

}  // namespace

std::function<void(int64_t, int64_t, double*)> SearchValues::read() const {
    if (!mapped_)
        return nullptr;
    return [this](int64_t first, int64_t n, double* out) {
        const size_t bytes = sizeof(double) * static_cast<size_t>(n);
        const uint64_t at = offset_ + sizeof(double) * static_cast<uint64_t>(first);
        if (bytes >= kCheckedReadBytes)
            map_.readChecked(out, bytes, at);
        else
            map_.read(out, bytes, at);
    };
}

ObjectSet SearchValues::objects(const SearchRequest& s) const {
    const int64_t first = s.values - s.joinValues;
    ObjectSet set = s.series()
                        ? (s.join() ? ObjectSet::joinedWindows(x_, first, s.joinValues, s.length)
                                    : ObjectSet::windows(x_, s.values, s.length))
                        : (s.join() ? ObjectSet::joinedRows(x_, first / s.length,
                                                            s.joinValues / s.length, s.length)
                                    : ObjectSet::rows(x_, s.objects(), s.length));
    // Windows of one series pair when at least the exclusion zone apart; a join's windows of
    // either side are apart by their seam already.
    if (s.series() && !s.join())
        set.pairs.separation = s.zone();
    set.raw = !s.normalize;
    set.release = release();
    set.read = read();
    return set;
}

namespace {

// Values held in memory written once as raw float64 for the classic engine's page sources,
// with the block sums its reads are checked against.
ValueFile writeHeld(const double* x, int64_t count, const std::string& path) {
    std::FILE* f = createScratchStream(path);
    const bool ok = std::fwrite(x, sizeof(double), count, f) == static_cast<size_t>(count);
    const int err = errno;
    if (std::fclose(f) != 0 || !ok)
        error(kErrOutputFile, "Cannot write " + path + ": " + std::strerror(ok ? errno : err));
    auto sums = std::make_shared<BlockSums>();
    sums->add(x, sizeof(double) * static_cast<size_t>(count));
    sums->finish();
    ValueFile v;
    v.path = path;
    v.count = count;
    v.sums = std::move(sums);
    return v;
}

}  // namespace

TopMotifs findMotifs(const SearchRequest& s, const SearchPlan& plan, const SearchData& data,
                     RunObserver& observer, const std::function<void(int)>& beforeSearch) {
    const bool series = s.series();
    const int64_t objects = s.objects();
    Team& team = s.members();
    TopMotifs top;
    // A join leaves out objects of each input apart: the second's counted from its start.
    Exclusion exclusion, secondExclusion;
    std::unique_ptr<SearchValues> values;
    ValueFile file = data.values;
    FastPreparation prep;
    if (plan.fast()) {
        const double t = nowMs();
        values = std::make_unique<SearchValues>(data, s.joinValues, plan.mapValues, team);
        prep.loads = 1;
        prep.diskSeconds = prep.seconds = (nowMs() - t) / 1000;
    } else if (data.held) {
        file = writeHeld(data.held, s.values, data.copyPath);
    }
    for (int j = 1; j <= s.top; ++j) {
        if (beforeSearch)
            beforeSearch(j);
        const double t0 = nowMs();
        RunResult r;
        if (plan.fast()) {
            ObjectSet set = values->objects(s);
            set.seeds = s.seeds;
            const int64_t split = set.pairs.split;
            if (!exclusion.empty())
                set.leftOut = [&, split](int64_t p) {
                    return split > 0 && p >= split ? secondExclusion.excluded(p - split)
                                                   : exclusion.excluded(p);
                };
            r = runPlannedFast(set, plan, s.budget, s.scratchDir, s.threads, s.seed, observer, t0,
                               j == 1 ? prep : FastPreparation{}, team);
            // What the search read through a mapping is what the copy held when mapped.
            values->check();
        } else {
            EngineConfig config;
            config.LENGTH = s.length;
            config.maxPageSizeTS = plan.capacity;
            config.numOfPages = plan.pages;
            config.setting = series ? subsequenceSetting() : databaseSetting();
            config.separation = s.zone();
            config.scratchDir = s.scratchDir;
            config.scratchHeld = true;  // the caller's scratch directory, locked by the caller
            config.seed = s.seed;
            config.threads = s.threads;
            config.observer = &observer;
            config.team = s.team;
            Engine engine(config);
            if (series) {
                SeriesPages source(file, s.length, plan.capacity, exclusion, s.threads);
                r = engine.run(source, t0);
            } else {
                DatabasePages source(file, s.length, objects, plan.capacity, exclusion, s.threads);
                r = engine.run(source, t0);
            }
        }
        const SearchStats st = statsOf(r);
        top.searches.push_back(st);
        if (!st.found)
            break;
        FoundMotif m{r.motif.distance, std::min(r.motif.loc1, r.motif.loc2),
                     std::max(r.motif.loc1, r.motif.loc2)};
        if (s.maxDistance >= 0 && m.distance > s.maxDistance)
            break;  // every later motif lies farther still
        if (s.join()) {
            m.j -= s.series() ? s.values - s.joinValues : (s.values - s.joinValues) / s.length;
            secondExclusion.add(m.j, s.zone());
            exclusion.add(m.i, s.zone());
        } else {
            exclusion.add(m.i, s.zone());
            exclusion.add(m.j, s.zone());
        }
        top.motifs.push_back(m);
    }
    return top;
}

}  // namespace motif
