#pragma once

// The distance kernels, distance and distanceAtMost, are declared in bounds.h with the bound
// kernels.
#include "motif/bounds.h"

namespace motif {

// The sentinel: the starting best-so-far and the threshold that asks for an exact distance.
inline constexpr double kSentinel = 999999999999.0;

}  // namespace motif
