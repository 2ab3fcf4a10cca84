#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "motif/discords.h"
#include "motif/object_set.h"
#include "motif/random_walk.h"

namespace {

constexpr int kLength = 256;

const std::vector<double>& walkOf(int64_t n) {
    static int64_t made = -1;
    static std::vector<double> w;
    if (made != n) {
        w = motif::randomWalk(n, 5);
        made = n;
    }
    return w;
}

// The 3 discords (the path as findDiscords chooses, pruned, from the profile) of the windows of 256
// values of a walk of n values, on the given threads: the share of the candidates that left on
// their estimate, or later, before every neighbour.
void BM_Discords(benchmark::State& state) {
    const int64_t n = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    const std::vector<double>& x = walkOf(n);
    const motif::ObjectSet set = motif::ObjectSet::windows(x.data(), n, kLength);
    motif::DiscordStats stats;
    for (auto _ : state) {
        motif::Collector collector;
        const std::vector<motif::Discord> d =
            motif::findDiscords(set, 3, kLength, collector, threads, motif::Team::solo(), &stats,
                                static_cast<motif::DiscordPath>(state.range(2)));
        benchmark::DoNotOptimize(d.data());
    }
    const double objects = static_cast<double>(stats.objects);
    state.counters["onEstimate"] = stats.probed / objects;
    state.counters["abandoned"] = stats.abandoned / objects;
    state.counters["distsPerObject"] = stats.distances / objects;
    state.counters["viaProfile"] = stats.viaProfile;
}

void discordCases(benchmark::internal::Benchmark* b) {
    for (const int64_t n : {int64_t{100000}, int64_t{1000000}})
        for (const motif::DiscordPath path :
             {motif::DiscordPath::kAuto, motif::DiscordPath::kPruned, motif::DiscordPath::kProfile})
            b->Args({n, 15, static_cast<int64_t>(path)});
    b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}
BENCHMARK(BM_Discords)->Apply(discordCases);

}  // namespace
