#pragma once

namespace motif {

// The version of the motif program and the Python module, printed by --version and written in
// their reports.
inline constexpr const char* kVersion = "0.3.0";

}  // namespace motif
