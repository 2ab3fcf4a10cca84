/*
 * Reads command-line numbers strictly, throwing an invalid-argument error that quotes the text,
 * and prints the usage text on request.
 */
#include "motif/args.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "motif/error.h"

namespace motif {
namespace {

[[noreturn]] void reject(const char* text, const char* what, const char* why) {
    error(kErrInvalidArgument, std::string("Invalid ") + what + ": '" + text + "' (" + why + ")");
}

}  // namespace

int64_t positiveArg(const char* text, const char* what) {
    const char* end = text + std::strlen(text);
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec == std::errc::result_out_of_range)
        reject(text, what, "too large");
    // from_chars takes no leading space or plus sign and stops at the first character it cannot
    // use, so " 12", "+5", "12x" and an empty text are all refused here.
    if (ec != std::errc() || ptr != end || value < 1)
        reject(text, what, "expected a whole number of at least 1");
    return value;
}

int intArg(const char* text, const char* what) {
    const int64_t value = positiveArg(text, what);
    if (value > INT_MAX)
        reject(text, what, "too large");
    return static_cast<int>(value);
}

bool wantsHelp(int argc, char** argv, const char* usage) {
    // Looks at the first argument alone; without one the answer is false.
    if (argc < 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0))
        return false;
    std::fputs(usage, stdout);
    return true;
}

}  // namespace motif
