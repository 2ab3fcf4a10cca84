// The lane kernel every x86-64 runs (SSE2, 4 objects a block) and the choice among the kernels
// the processor runs.
#include <xmmintrin.h>

#include <vector>

#define LANE_WIDTH 4
// Bit j is set when lane j of acc is at most limit2: lanes {1, 5, 2, 9} against 4 give binary
// 0101. A NaN lane compares false and leaves its bit clear.
#define lane_mask(acc, limit2) \
    static_cast<uint32_t>(_mm_movemask_ps(_mm_cmple_ps((__m128)(acc), _mm_set1_ps(limit2))))
#include "lane_scan_body.h"

namespace motif::lanes {

int64_t scanAvx512(const float*, int64_t, const Run*, int64_t, const Admit&, float&, Hit, void*);
int64_t scanAvx2(const float*, int64_t, const Run*, int64_t, const Admit&, float&, Hit, void*);
uint32_t boxAvx512(const float*, int64_t, const float*, const float*, float);
uint32_t boxAvx2(const float*, int64_t, const float*, const float*, float);

const Kernel& kernel(Isa isa) {
    static constexpr Kernel kSse2{4, scanBody, boxBody, Isa::kSse2};
    static constexpr Kernel kAvx2{8, scanAvx2, boxAvx2, Isa::kAvx2};
    static constexpr Kernel kAvx512{16, scanAvx512, boxAvx512, Isa::kAvx512};
    return *pickIsa(isa, &kSse2, &kAvx2, &kAvx512);
}

// A width that no supported kernel has, such as 0, falls back to the kernel picked for kBest.
const Kernel& kernel(int width) {
    for (const Isa isa : {Isa::kSse2, Isa::kAvx2, Isa::kAvx512})
        if (isaSupported(isa) && kernel(isa).width == width)
            return kernel(isa);
    return kernel(Isa::kBest);
}

}  // namespace motif::lanes

namespace motif {

// Narrowest first, and never empty, since isaSupported accepts kSse2 on every processor.
std::vector<int> laneWidths() {
    std::vector<int> w;
    for (const Isa isa : {Isa::kSse2, Isa::kAvx2, Isa::kAvx512})
        if (isaSupported(isa))
            w.push_back(lanes::kernel(isa).width);
    return w;
}

std::vector<int64_t> lanesWithin(const float* v, const float* others, int64_t count, float limit2,
                                 int width) {
    const lanes::Kernel& k = lanes::kernel(width);
    // v at position 0, the others after it, in the kernel's blocks.
    const int64_t n = count + 1, w = k.width;
    // Rounds n up to whole blocks: 6 objects at width 4 take 8 places. The spare lanes keep 1e30f,
    // whose squared distance from ordinary values overflows to infinity.
    std::vector<float> soa(static_cast<size_t>((n + w - 1) / w * w) * kBoundDims, 1e30f);
    std::vector<int64_t> loc(n);
    for (int64_t p = 0; p < n; ++p) {
        const float* x = p == 0 ? v : others + (p - 1) * kBoundDims;
        // Within a block, the w values of one coordinate lie together: at width 4, position 6 is
        // lane 2 of block 1, so its coordinate c is at 4 * kBoundDims + 4 * c + 2.
        for (int c = 0; c < kBoundDims; ++c)
            soa[(p / w) * w * kBoundDims + c * w + p % w] = x[c];
        loc[p] = p;
    }
    struct Found {
        std::vector<int64_t> q;
        float limit2;
    } found{{}, limit2};
    const lanes::Run run{1, n};
    const lanes::Admit admit{loc.data(), {1, 0}};
    // The scan takes its limit by reference, so it gets a copy; the callback hands back the
    // original limit, so that a hit does not narrow the search.
    float l2 = limit2;
    k.scan(
        soa.data(), 0, &run, 1, admit, l2,
        [](void* c, int64_t, int64_t q) {
            Found& f = *static_cast<Found*>(c);
            // Position 0 is v, so position q is index q - 1 of the others.
            f.q.push_back(q - 1);
            return f.limit2;
        },
        &found);
    return found.q;
}

}  // namespace motif

namespace motif {

bool laneNearBox(const float* v, const float* lo, const float* hi, float limit2, int width) {
    const lanes::Kernel& k = lanes::kernel(width);
    // v in lane 0 of one block, the other lanes far away.
    std::vector<float> soa(static_cast<size_t>(k.width) * kBoundDims, 1e30f);
    for (int c = 0; c < kBoundDims; ++c)
        soa[static_cast<size_t>(c) * k.width] = v[c];
    // Keeps bit 0 alone, the lane that holds v.
    return (k.box(soa.data(), 0, lo, hi, boxLimit(limit2)) & 1u) != 0;
}

}  // namespace motif
