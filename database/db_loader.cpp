#include "db_loader.h"

#include "motif/error.h"
#include "motif/number_reader.h"
#include "motif/znorm.h"

namespace motif {

std::string pageFileName(const std::string& prefix, int64_t p) {
    return prefix + std::to_string(p) + ".txt";
}

int64_t pageLoad(const std::string& prefix, int64_t p, int length, int64_t maxPageSizeTS,
                 double* data, int64_t* ind) {
    const std::string name = pageFileName(prefix, p);
    NumberReader reader(name);
    if (!reader.ok())
        error(kErrFileNotFound, "Cannot open database file " + name);
    int64_t i = 0;
    int j = 0;
    double ex = 0, ex2 = 0, d;
    const std::string source = "Database file " + name;
    while (i < maxPageSizeTS && readNumber(reader, d, source)) {
        double* row = data + i * length;
        row[j] = d;
        ex += d;
        ex2 += d * d;
        if (j == length - 1) {
            normalizeInPlace(row, length, ex, ex2, isFlat(row, length));
            ex = ex2 = 0;
            if (ind)
                ind[i] = i;
            ++i;
            j = 0;
        } else {
            ++j;
        }
    }
    return i;
}

}  // namespace motif
