#pragma once

#include <cstdint>

namespace motif {

// Reads a whole decimal number of at least 1, or stops with code 8 after a line naming `what`.
int64_t positiveArg(const char* text, const char* what);

// As positiveArg, also bounded above by INT32_MAX (object lengths and page numbers are ints).
int intArg(const char* text, const char* what);

// True (after printing `usage` on standard output) when the first argument is --help or -h.
bool wantsHelp(int argc, char** argv, const char* usage);

}  // namespace motif
