/*
 * Formats byte counts by dividing by 1024 until the value is below 1024 or the unit is TiB.
 */
#include "motif/sizes.h"

#include <cstdio>

namespace motif {

std::string formatSize(uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    // 1536 gives 1.50 KiB; 2^50 stays in the last unit as 1024.00 TiB.
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.2f %s", v, units[u]);
    return buf;
}

}  // namespace motif
