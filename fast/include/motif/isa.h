#pragma once

namespace motif {

// The instruction sets the vector kernels (the lane scan and box test of the grid, the diagonal
// kernel) are built for, narrowest first, and kBest: the widest the processor runs, chosen when
// a search starts.
enum class Isa { kSse2, kAvx2, kAvx512, kBest };

// Whether the processor runs every kernel built for `isa` (the features are read once): SSE2
// always; AVX2 with FMA; AVX-512F and DQ with AVX2 and FMA (the lane kernels use AVX-512F, the
// diagonal kernel AVX-512F and DQ, both with FMA). kBest is always supported.
bool isaSupported(Isa isa);

// The widest instruction set the processor runs.
Isa widestIsa();

// The version of a kernel built for `isa` among its three, narrowest first (kBest: the widest
// the processor runs). A named instruction set must be supported.
template <class T>
T pickIsa(Isa isa, T sse2, T avx2, T avx512) {
    switch (isa == Isa::kBest ? widestIsa() : isa) {
        case Isa::kAvx512:
            return avx512;
        case Isa::kAvx2:
            return avx2;
        default:
            return sse2;
    }
}

}  // namespace motif
