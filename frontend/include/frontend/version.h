#pragma once

namespace motif::frontend {

// The version of the motif program, printed by --version and written in its JSON.
inline constexpr const char* kVersion = "0.3.0";

}  // namespace motif::frontend
