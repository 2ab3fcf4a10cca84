// The lane kernel for AVX-512: 16 objects a block.
#include <immintrin.h>

#include <cstring>

#include "lane_scan.h"

// The functions defined from here on are compiled for AVX-512F, AVX2 and FMA; those of the
// headers above stay generic, so no copy of a shared inline function needs the wider
// instructions.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx512f,avx2,fma"))), apply_to = function)
#else
#pragma GCC target("avx512f,avx2,fma")
#endif

#define LANE_WIDTH 16
#define lane_mask(acc, limit2) \
    static_cast<uint32_t>(_mm512_cmp_ps_mask((__m512)(acc), _mm512_set1_ps(limit2), _CMP_LE_OQ))
#include "lane_scan_body.h"

namespace motif::lanes {
int64_t scanAvx512(const float* soa, int64_t p, const Run* runs, int64_t count, const Admit& admit,
                   float& limit2, Hit hit, void* context) {
    return scanBody(soa, p, runs, count, admit, limit2, hit, context);
}
uint32_t boxAvx512(const float* soa, int64_t base, const float* lo, const float* hi, float limit2) {
    return boxBody(soa, base, lo, hi, limit2);
}
}  // namespace motif::lanes

#ifdef __clang__
#pragma clang attribute pop
#endif
