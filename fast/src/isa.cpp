/*
 * Asks the processor once which vector instruction sets it runs, keeps the answer, and from it
 * tells callers whether a given set is usable and which is the widest.
 */
#include "motif/isa.h"

namespace motif {
namespace {

// The instruction sets the processor runs, read once.
struct Supported {
    bool avx2, avx512;
};

const Supported& supported() {
    static const Supported s = [] {
        __builtin_cpu_init();
        const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        // Requires AVX2 and FMA too, so wherever kAvx512 is supported, kAvx2 is as well.
        const bool avx512 =
            avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
        return Supported{avx2, avx512};
    }();
    return s;
}

}  // namespace

bool isaSupported(Isa isa) {
    switch (isa) {
        case Isa::kAvx512:
            return supported().avx512;
        case Isa::kAvx2:
            return supported().avx2;
        default:
            return true;
    }
}

Isa widestIsa() {
    return supported().avx512 ? Isa::kAvx512 : supported().avx2 ? Isa::kAvx2 : Isa::kSse2;
}

}  // namespace motif
