// The one body of the lane kernels, included by each kernel's source inside its target region
// (after its own includes of <cstring> and lane_scan.h, so these stay generic), with LANE_WIDTH
// objects a block and lane_mask(acc, limit2) the bit mask of the lanes of `acc` within `limit2`.
#include <cstring>

#include "lane_scan.h"

namespace motif::lanes {
namespace {

typedef float Lanes __attribute__((vector_size(4 * LANE_WIDTH)));

inline Lanes load(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

int64_t scanBody(const float* soa, int64_t p, const Run* runs, int64_t count, const Admit& admit,
                 float& limit2, Hit hit, void* context) {
    constexpr int W = LANE_WIDTH;
    const float* own = at(soa, p, W);
    Lanes b[kBoundDims];
    for (int k = 0; k < kBoundDims; ++k)
        b[k] = Lanes{} + own[k * W];
    int64_t tests = 0;
    for (int64_t r = 0; r < count; ++r) {
        const int64_t end = runs[r].end;
        for (int64_t q = runs[r].begin; q < end;) {
            const int64_t base = q / W * W;
            const float* s = soa + base * kBoundDims;
            Lanes acc = Lanes{};
            for (int k = 0; k < kBoundDims; ++k) {
                const Lanes d = load(s + k * W) - b[k];
                acc += d * d;
            }
            const int lo = static_cast<int>(q - base);
            const int hi = static_cast<int>(end - base < W ? end - base : W);
            uint32_t m = lane_mask(acc, limit2);
            m &= ((hi == 32 ? 0u : (1u << hi)) - 1u) & ~((1u << lo) - 1u);
            tests += hi - lo;
            while (m) {
                const int j = __builtin_ctz(m);
                m &= m - 1;
                if (admit(p, base + j))
                    limit2 = hit(context, p, base + j);
            }
            q = base + W;
        }
    }
    return tests;
}

// The lanes of the block of positions [base, base + W) whose bound vectors lie within `limit2`
// of the box [lo, hi] (squared): each coordinate's gap to the box, in the operations of
// scanBody, is no more than its difference from any vector the box holds.
uint32_t boxBody(const float* soa, int64_t base, const float* lo, const float* hi, float limit2) {
    constexpr int W = LANE_WIDTH;
    const float* s = soa + base * kBoundDims;
    const Lanes zero = Lanes{};
    Lanes acc = Lanes{};
    for (int k = 0; k < kBoundDims; ++k) {
        const Lanes x = load(s + k * W);
        const Lanes a = (Lanes{} + lo[k]) - x, b = x - (Lanes{} + hi[k]);
        Lanes g = a > b ? a : b;
        g = g > zero ? g : zero;
        acc += g * g;
    }
    return lane_mask(acc, limit2);
}

}  // namespace
}  // namespace motif::lanes
