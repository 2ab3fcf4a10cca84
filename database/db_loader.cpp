/*
 * Reads the text file of a database page into z-normalised rows, whole or through a small buffer
 * that is flushed as it fills. pageLoad is pageStream with a buffer of full page capacity and no
 * flush; pageCount reads the same values but keeps only their number.
 */
#include "db_loader.h"

#include "motif/error.h"
#include "motif/number_reader.h"
#include "motif/znorm.h"

namespace motif {

std::string pageFileName(const std::string& prefix, int64_t p) {
    return prefix + std::to_string(p) + ".txt";
}

int64_t pageLoad(const std::string& prefix, int64_t p, int length, int64_t maxPageSizeTS,
                 double* data, int64_t* ind, bool warn) {
    // With no flush the rows simply pile up, so `data` must have room for maxPageSizeTS * length
    // values.
    const int64_t n = pageStream(prefix, p, length, maxPageSizeTS, data, maxPageSizeTS, {}, warn);
    if (ind)
        for (int64_t i = 0; i < n; ++i)
            ind[i] = i;
    return n;
}

int64_t pageStream(const std::string& prefix, int64_t p, int length, int64_t maxPageSizeTS,
                   double* buffer, int64_t bufferRows,
                   const std::function<void(int64_t first, int64_t rows)>& flush, bool warn) {
    const std::string name = pageFileName(prefix, p);
    NumberReader reader(name);
    requireOpen(reader, "database file " + name);
    int64_t i = 0, held = 0;  // series read, and of them those in the buffer
    int j = 0;
    double d;
    const std::string source = "Database file " + name;
    // Capacity is tested first, so no value beyond it is parsed or can fail the run.
    while (i < maxPageSizeTS && readNumber(reader, d, source)) {
        double* row = buffer + held * length;
        row[j] = d;
        if (j == length - 1) {
            // The result is not needed: a series without shape becomes NaN but still counts, which
            // keeps series numbers in step with the file.
            normalizeInPlace(row, length);
            ++i;
            j = 0;
            // With 5 series and 2 rows the calls are flush(0, 2), flush(2, 2) and, after the loop,
            // flush(4, 1).
            if (++held == bufferRows && flush) {
                flush(i - held, held);
                held = 0;
            }
        } else {
            ++j;
        }
    }
    if (held > 0 && flush)
        flush(i - held, held);
    if (!warn)
        return i;
    // What the page holds beyond its whole series is dropped; say so once.
    int64_t beyond = 0;
    // At most one of j and beyond is positive, as j is 0 once the page is full. With length 4 and
    // capacity 2, 11 values give i = 2 and beyond = 3.
    if (i == maxPageSizeTS)
        while (reader.skip())
            ++beyond;
    if (beyond > 0 || j > 0) {
        const int64_t values = i * length + j + beyond;
        std::string text = name + " holds " + std::to_string(values) + " values";
        if (values % length != 0)
            text += ", not a multiple of the series length " + std::to_string(length);
        if (j > 0)
            text += "; its last " + std::to_string(j) + " values are no whole series";
        if (beyond > 0)
            text += "; " + std::to_string(beyond) + " values beyond its capacity of " +
                    std::to_string(maxPageSizeTS) + " series";
        warning(text + " (ignored)");
    }
    return i;
}

int64_t pageCount(const std::string& prefix, int64_t p, int length, int64_t maxPageSizeTS) {
    const std::string name = pageFileName(prefix, p);
    NumberReader reader(name);
    requireOpen(reader, "database file " + name);
    const std::string source = "Database file " + name;
    int64_t values = 0;
    double d;
    while (values < maxPageSizeTS * length && readNumber(reader, d, source))
        ++values;
    // Integer division drops an unfinished series, as pageStream does: 10 values of length 4 are 2
    // series.
    return values / length;
}

}  // namespace motif
