#include "motif/search.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "motif/clock.h"
#include "motif/engine.h"
#include "motif/error.h"
#include "motif/page_files.h"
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

// The values of a search, where the fast search reads them: in memory (held by the caller, or
// read once from the file), or mapped from a float64 file in the scratch directory (the staged
// copy of text or CSV, or a copy made here), whose pages are let go as the search goes.
class Values {
  public:
    Values(const SearchData& data, bool mapped) {
        if (data.held) {
            x_ = data.held;
            return;
        }
        const ValueFile& v = data.values;
        if (!mapped) {
            held_.resize(v.count);
            ValueReader reader(v);
            reader.read(held_.data(), v.count);
            x_ = held_.data();
            return;
        }
        std::string path = v.path;
        uint64_t sum = 0;
        bool copied = false;
        if (!data.staged || v.itemSize != 8 || v.offset != 0) {
            path = data.copyPath;
            RecordWriter out(1, kErrOutputFile);
            out.open(path);
            ValueReader reader(v);
            std::vector<double> chunk(std::min<int64_t>(v.count, int64_t{1} << 17));
            for (int64_t at = 0; at < v.count; at += static_cast<int64_t>(chunk.size())) {
                const int64_t n = std::min<int64_t>(v.count - at, chunk.size());
                reader.read(chunk.data(), n);
                for (int64_t k = 0; k < n; ++k)
                    out.write(&chunk[k]);
            }
            sum = out.close();
            copied = true;
        }
        x_ = static_cast<const double*>(map_.map(path, sizeof(double) * v.count));
        mapped_ = true;
        if (copied && map_.readPieces(sizeof(double) * v.count) != sum)
            error(kErrCorruptPage, "Copy " + path +
                                       " of the values no longer holds what was "
                                       "written to it");
    }
    const double* x() const { return x_; }
    // For values mapped from a file: lets go of their pages, reads them without mapping.
    std::function<void()> release() {
        if (!mapped_)
            return nullptr;
        return [this] { map_.release(); };
    }
    std::function<void(int64_t, int64_t, double*)> read() const {
        if (!mapped_)
            return nullptr;
        return [this](int64_t first, int64_t n, double* out) {
            map_.read(out, sizeof(double) * static_cast<size_t>(n),
                      sizeof(double) * static_cast<uint64_t>(first));
        };
    }

  private:
    const double* x_ = nullptr;
    bool mapped_ = false;
    std::vector<double> held_;
    MappedFile map_;
};

// Values held in memory written once as raw float64 for the classic engine's page sources.
ValueFile writeHeld(const double* x, int64_t count, const std::string& path) {
    std::FILE* f = createScratchStream(path);
    const bool ok = std::fwrite(x, sizeof(double), count, f) == static_cast<size_t>(count);
    const int err = errno;
    if (std::fclose(f) != 0 || !ok)
        error(kErrOutputFile, "Cannot write " + path + ": " + std::strerror(ok ? errno : err));
    ValueFile v;
    v.path = path;
    v.count = count;
    return v;
}

}  // namespace

TopMotifs findMotifs(const SearchRequest& s, const SearchPlan& plan, const SearchData& data,
                     RunObserver& observer, const std::function<void(int)>& beforeSearch) {
    const bool series = s.series();
    const int64_t objects = s.objects();
    Team& team = s.members();
    TopMotifs top;
    Exclusion exclusion;
    std::unique_ptr<Values> values;
    ValueFile file = data.values;
    FastPreparation prep;
    if (plan.fast()) {
        const double t = nowMs();
        values = std::make_unique<Values>(data, plan.onDisk());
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
            ObjectSet set = series ? ObjectSet::windows(values->x(), s.values, s.length)
                                   : ObjectSet::rows(values->x(), objects, s.length);
            if (!exclusion.empty())
                set.leftOut = [&](int64_t p) { return exclusion.excluded(p); };
            set.release = values->release();
            set.read = values->read();
            r = runPlannedFast(set, plan, s.budget, s.scratchDir, s.threads, s.seed, observer, t0,
                               j == 1 ? prep : FastPreparation{}, team);
        } else {
            EngineConfig config;
            config.LENGTH = s.length;
            config.maxPageSizeTS = plan.capacity;
            config.numOfPages = plan.pages;
            config.setting = series ? subsequenceSetting() : databaseSetting();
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
        const FoundMotif m{r.motif.distance, std::min(r.motif.loc1, r.motif.loc2),
                           std::max(r.motif.loc1, r.motif.loc2)};
        top.motifs.push_back(m);
        exclusion.add(m.i, s.zone());
        exclusion.add(m.j, s.zone());
    }
    return top;
}

}  // namespace motif
