#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motif/request.h"
#include "motif/values.h"

namespace motif::frontend {

// Formats of the input data.
enum class Format { kText, kCsv, kNpy, kF64, kF32 };

const char* formatName(Format f);
// The format named on the command line (text, csv, npy, f64, f32); kErrInvalidArgument for any
// other name.
Format parseFormat(const std::string& name);
// The format a file's extension names: .csv, .npy, .f64, .f32; anything else (and "-") is text.
Format formatOf(const std::string& path);

using ::motif::Kind;

using ::motif::ValueFile;
using ::motif::ValueReader;

// How the input is named on the command line.
struct InputRequest {
    Kind kind = Kind::kSeries;
    std::string path;              // "-" for standard input; empty when pagesPrefix is set
    std::optional<Format> format;  // from --format; else from the extension
    std::string column;            // CSV series: a column name or a number from 1
    bool header = false;           // CSV: the first line is a header, whatever it holds
    char delimiter = 0;            // CSV: ',', ';', '\t' or ' ' (blanks); 0: from the first line
    int length = 0;                // -L, 0 when not given
    std::string pagesPrefix;       // database pages PREFIX1.txt ... PREFIX<pagesCount>.txt
    int64_t pagesCount = 0;
};

// The input ready for the search.
struct Input {
    ValueFile values;
    Format format = Format::kText;
    int64_t rows = 1;     // database: number of series; series: 1
    int length = 0;       // database: values per series; series: 0
    bool staged = false;  // values were converted into the staging file
    uint64_t bytes = 0;   // bytes of input read
    double seconds = 0;   // time spent reading (and converting)
};

// Checks the input and finds its number of values. Text and CSV (and database page files) are
// converted once, streaming, into little-endian float64 values at `stagePath`; .npy and raw
// binary files are read where they are. `progress`, when set, is called now and then with the
// number of values read so far. Errors stop with the suite's codes: 2 a file that cannot be
// opened, 3 a staging file that cannot be written, 8 a wrong choice of column, format or stdin,
// 9 input that does not hold what its format says.
Input prepareInput(const InputRequest& request, const std::string& stagePath,
                   const std::function<void(int64_t)>& progress = {});

// Splits one CSV line at the delimiters outside double quotes (' ': at runs of blanks and tabs).
// Fields are trimmed of blanks, a quoted field loses its outer quotes (doubled quotes inside
// stay doubled). A final '\r' is dropped.
void splitCsv(std::string_view line, std::vector<std::string_view>& fields, char delimiter = ',');

// The delimiter of a CSV file from its first line: the most frequent of ',', ';' and tab outside
// quotes (in that order on a tie), else blanks when the line holds several fields, else ','.
char detectDelimiter(std::string_view line);

// The delimiter named on the command line: ',', ';', "tab" (or a tab), "space"; kErrInvalidArgument
// else.
char parseDelimiter(const std::string& name);

// Parses a whole field as a number (what the suite's number reader accepts); an empty field and
// NA, NaN, nan and null are missing values, NaN. False when the field is not a number, or is
// longer than the text reader's longest token (NumberReader::kMaxToken characters).
bool csvValue(std::string_view field, double& value);

}  // namespace motif::frontend
