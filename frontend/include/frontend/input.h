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
    char decimal = 0;              // text and CSV: '.' or ','; 0: ',' when CSV is ';'-delimited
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

// The channels of one series, each read whole into memory.
struct ChannelsInput {
    std::vector<std::vector<double>> channels;  // of equal lengths
    std::vector<std::string> names;  // CSV: the header's names, else the columns' numbers
    Format format = Format::kCsv;
    uint64_t bytes = 0;
    double seconds = 0;
};

// The columns `columns` of a CSV file (header names or numbers from 1; {"all"}: every column) as
// channels, or with `columns` empty the rows of a 2-D .npy array (channels, values). The errors
// of prepareInput, and kErrInvalidArgument for a column that is not there or named twice.
ChannelsInput readChannels(const InputRequest& request, const std::vector<std::string>& columns);

// Splits one CSV line at the delimiters outside double quotes (' ': at runs of blanks and tabs).
// Fields are trimmed of blanks, a quoted field loses its outer quotes (doubled quotes inside
// stay doubled). A final '\r' is dropped.
void splitCsv(std::string_view line, std::vector<std::string_view>& fields, char delimiter = ',');

// The delimiter of a CSV file from its first line: the most frequent of ',', ';' and tab outside
// quotes (in that order on a tie), else blanks when the line holds several fields, else ','.
char detectDelimiter(std::string_view line);

// The delimiter of a CSV file from its first line and the decimal mark asked for (0, '.' or
// ','). With ',' commas separate nothing: the most frequent of ';' and tab, else blanks when the
// line holds several fields, else ';'. Otherwise detectDelimiter's, except that a line it would
// split at commas is split at semicolons when that makes each field a number with a decimal
// comma ("1,5;2,5") and no mark was asked for.
char csvDelimiter(std::string_view line, char decimal);

// The decimal mark of a CSV file: the one asked for, else ',' when `delimiter` is ';', else '.'.
char csvDecimal(char asked, char delimiter);

// The delimiter named on the command line: ',', ';', "tab" (or a tab), "space"; kErrInvalidArgument
// else.
char parseDelimiter(const std::string& name);

// Parses a whole field as a number (what the suite's number reader accepts; with `decimal` ','
// also a number whose one comma is its decimal mark); an empty field and NA, NaN, nan and null
// are missing values, NaN. False when the field is not a number, or is longer than the text
// reader's longest token (NumberReader::kMaxToken characters).
bool csvValue(std::string_view field, double& value, char decimal = '.');

}  // namespace motif::frontend
