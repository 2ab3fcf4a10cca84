/*
 * Turns a series, a database or a set of channels given by the user into numbers the search can
 * read, and stops with a precise message when the input does not fit. prepareInput settles the
 * format first. Text, CSV and page files are then parsed value by value and pass through
 * StageWriter into a float64 staging file, while .npy and raw files are only checked and described
 * where they lie. Both ways end in an Input naming a file, an offset, an item size and a count.
 * readChannels shares the CSV and .npy helpers but loads its values into memory. For CSV, the
 * first line that is not blank fixes the delimiter, the decimal mark and the header for the lines
 * after it, so it must be handled before them.
 */
#include "frontend/input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "frontend/npy.h"
#include "motif/clock.h"
#include "motif/error.h"
#include "motif/number_reader.h"
#include "motif/page_files.h"

namespace motif::frontend {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Values between two progress calls: 1,048,576, which is 8 MiB of the staged copy.
constexpr int64_t kProgressEvery = 1 << 20;

std::string shown(const std::string& path) {
    return path == "-" ? "standard input" : path;
}

// Being noreturn, it lets callers end a branch or a function here without a value to return.
[[noreturn]] void invalid(const std::string& text) {
    error(kErrInvalidInput, text);
}

// Returns 0 for standard input and also when stat fails, so 0 does not tell an empty file from a
// missing one; prepareInput opens the file after asking, to find that out.
uint64_t fileSize(const std::string& path) {
    struct stat st;
    if (path == "-" || ::stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

// For "-" the caller gets the process's own stdin, which it must not close; any other stream is
// the caller's to close. The two functions here that close without checking are reached only after
// requireRegularFile has refused "-".
std::FILE* openInput(const std::string& path, const char* what) {
    std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!f)
        error(kErrFileNotFound,
              std::string("Cannot open ") + what + " " + path + ": " + std::strerror(errno));
    return f;
}

// Float64 values written one by one into the staging file through a large buffer, taking the
// checksums of its blocks that every later read of the copy is checked against.
class StageWriter {
  public:
    // The buffer has its full size of 524,288 values (4 MiB) from the start; used_, not its size,
    // tells how much of it is filled.
    explicit StageWriter(std::string path)
        : path_(std::move(path)), buf_(1 << 19), sums_(std::make_shared<BlockSums>()) {
        f_ = createScratchStream(path_);
    }
    // Closes the stream when finish() did not. Values still in buf_ are dropped then, so the copy
    // is complete only after finish().
    ~StageWriter() {
        if (f_)
            std::fclose(f_);
    }
    // Flushing as soon as the buffer is full keeps used_ below its size between calls, so there is
    // room for the next value without a check first.
    void put(double v) {
        buf_[used_++] = v;
        if (used_ == buf_.size())
            flush();
    }
    // Counts the values still in the buffer too: after 524,298 calls of put, written_ is 524,288
    // and used_ is 10. Progress and row counts can therefore be taken at any moment.
    int64_t count() const { return written_ + static_cast<int64_t>(used_); }
    // Flushes and closes the file; returns the number of values written.
    int64_t finish() {
        // The last, partly filled buffer goes out first; without this up to 524,287 values would
        // be missing from the copy.
        flush();
        std::FILE* f = f_;
        // Cleared before fclose, because the stream is gone even when fclose fails, and the
        // destructor must not close it a second time.
        f_ = nullptr;
        // stdio may hold back bytes until the close, so a full disk can show only here.
        if (std::fclose(f) != 0)
            fail("Cannot write");
        sums_->finish();
        return written_;
    }
    // The block sums of the copy, once finished.
    std::shared_ptr<const BlockSums> sums() const { return sums_; }

  private:
    // Reads errno, so it must be called right after the call that failed.
    [[noreturn]] void fail(const char* what) {
        error(kErrOutputFile, std::string(what) + " " + path_ + ": " + std::strerror(errno));
    }
    void flush() {
        if (used_ && std::fwrite(buf_.data(), sizeof(double), used_, f_) != used_)
            fail("Cannot write");
        // The sums take the same bytes in the same order as the file, and only after the write
        // succeeded.
        sums_->add(buf_.data(), sizeof(double) * used_);
        written_ += static_cast<int64_t>(used_);
        used_ = 0;
    }

    std::string path_;
    std::FILE* f_ = nullptr;
    std::vector<double> buf_;
    size_t used_ = 0;
    int64_t written_ = 0;
    // Shared, since the Input that names the copy holds on to the sums after this writer is gone.
    std::shared_ptr<BlockSums> sums_;
};

// The lines of a text file (or standard input), of any length, numbered from 1. A line ends at
// LF, at CR LF or at a lone CR (as old Mac files end them).
class LineReader {
  public:
    // openInput does not return without a stream, so the other methods use f_ unchecked. The
    // buffer holds 1 MiB, but lines may be longer.
    LineReader(const std::string& path, const char* what)
        : path_(path), f_(openInput(path, what)), buf_(1 << 20) {}
    // Standard input belongs to the process and stays open.
    ~LineReader() {
        if (f_ && f_ != stdin)
            std::fclose(f_);
    }
    // A copy would close the same stream twice.
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Puts the next line, without its line end, into `line` and returns false when nothing is
    // left. The view points into line_, so it and all fields split from it are valid only until
    // the next call. The bytes "a\r\nb" give "a", then "b", then false: a last line needs no line
    // end.
    bool next(std::string_view& line) {
        line_.clear();
        // Tells an empty line from the end of the input: it is set once the loop has looked at a
        // byte of this line, even if that byte is the line end.
        bool any = false;
        for (;;) {
            if (pos_ == len_ && !fill()) {
                if (!any)
                    return false;
                break;
            }
            // The LF is looked for at the start of the next line and not right after the CR,
            // because the two may fall into different buffers, and on a terminal or pipe the read
            // could wait for more input.
            if (afterCr_) {
                afterCr_ = false;
                if (buf_[pos_] == '\n') {  // the LF of a CR LF ends no line of its own
                    ++pos_;
                    ++bytes_;
                    // Back to the top, since the LF may have been the last byte of the buffer. If
                    // it was the last of the input, `any` is still false and no extra empty line
                    // is returned.
                    continue;
                }
            }
            const char* from = buf_.data() + pos_;
            const char* to = buf_.data() + len_;
            const char* end = std::find_if(from, to, [](char c) { return c == '\n' || c == '\r'; });
            // Appended and not assigned, as a line that crosses the end of the buffer is put
            // together from several pieces.
            line_.append(from, end);
            any = true;
            pos_ = static_cast<size_t>(end - buf_.data());
            bytes_ += static_cast<uint64_t>(end - from);
            // When no line end was found the buffer is used up, and the loop fills it again and
            // goes on with the same line.
            if (end != to) {
                afterCr_ = *end == '\r';
                ++pos_;
                ++bytes_;
                break;
            }
        }
        // Blank lines are counted as well, so the numbers in messages match those of a text
        // editor.
        ++number_;
        line = line_;
        // A byte-order mark, as some spreadsheets write, does not belong to the first field.
        if (number_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3);
        return true;
    }
    int64_t number() const { return number_; }
    // Counts line ends too, and so gives the size of an input that has none to ask for, such as a
    // pipe.
    uint64_t bytes() const { return bytes_; }

  private:
    // Replaces the whole buffer, so it may be called only when pos_ has reached len_. A read of
    // nothing is the end of the input unless ferror says it failed, in which case the run stops
    // and does not take the data as complete.
    bool fill() {
        pos_ = 0;
        len_ = std::fread(buf_.data(), 1, buf_.size(), f_);
        if (len_ == 0 && std::ferror(f_))
            invalid("Cannot read " + shown(path_) + ": " + std::strerror(errno));
        return len_ > 0;
    }

    std::string path_;
    std::FILE* f_;
    std::vector<char> buf_;
    // The bytes not yet handed out are those from pos_ up to, but not including, len_.
    size_t pos_ = 0, len_ = 0;
    bool afterCr_ = false;  // the last line ended at a CR
    // Cleared but not freed between lines, so its memory is used again.
    std::string line_;
    int64_t number_ = 0;
    uint64_t bytes_ = 0;
};

// True for an empty line as well. The readers of lines skip such lines, so they add neither a
// value nor a row.
bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    });
}

// Splits at runs of white space.
void splitSpace(std::string_view line, std::vector<std::string_view>& out) {
    // The fields are views into the line's own storage and must not outlive it.
    out.clear();
    size_t i = 0;
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    while (i < line.size()) {
        while (i < line.size() && space(line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && !space(line[i]))
            ++i;
        // After trailing white space nothing is left and start equals i, so " 1  2 " gives two
        // fields and no empty one.
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
}

// Turns each doubled quote into one, so a""b becomes a"b. The enclosing quotes are already gone,
// taken off by splitCsv.
std::string unquote(std::string_view field) {
    std::string s;
    for (size_t i = 0; i < field.size(); ++i) {
        s += field[i];
        if (field[i] == '"' && i + 1 < field.size() && field[i + 1] == '"')
            ++i;
    }
    return s;
}

// Lists at most 20 names, so that a file with hundreds of columns still gives a readable message.
std::string joinNames(const std::vector<std::string>& names) {
    std::string s;
    for (size_t k = 0; k < names.size() && k < 20; ++k)
        s += (k ? ", " : "") + quoteInput(names[k], 40);
    if (names.size() > 20)
        s += ", ...";
    return s;
}

// A field longer than the text reader's longest token is refused as that token is, rather than
// read as an overflow (inf) or cut short.
bool tooLong(std::string_view field) {
    return field.size() > NumberReader::kMaxToken;
}

const std::string kTooLongReason =
    " (a token longer than " + std::to_string(NumberReader::kMaxToken) + " characters)";

// Whether a field is written as a number, whatever its length: a first line of numbers too long
// to read is data that is refused, not a header.
bool isNumberField(std::string_view field, char decimal) {
    double v;
    // csvValue would take an empty field as a missing value; here it is no evidence of a number.
    if (field.empty())
        return false;
    // Words such as NA count as numbers here, so a first line "1,NA,3" is data and not a header.
    if (!tooLong(field))
        return csvValue(field, v, decimal);
    // Only the way the field is written matters here; the parsed value is thrown away.
    const char* last = field.data() + field.size();
    return parseNumber(field.data(), last, v) ||
           (decimal == ',' && parseDecimalComma(field.data(), last, v));
}

// The first line of a CSV file is a header when asked, or when a field of it is no number.
bool headerLine(std::string_view line, bool forced, char delimiter, char decimal,
                std::vector<std::string_view>& fields) {
    // Split before `forced` is looked at, because the callers need the fields of a header line as
    // well.
    splitCsv(line, fields, delimiter);
    if (forced)
        return true;
    // One field that is neither empty nor a number makes the line a header: "time,1,2" is one,
    // "1,,2" is not.
    return std::any_of(fields.begin(), fields.end(), [&](std::string_view f) {
        return !f.empty() && !isNumberField(f, decimal);
    });
}

// The first line of a CSV file: the delimiter (found from it unless one was asked for), the
// decimal mark and whether the line is a header, its fields split into `fields`.
bool firstCsvLine(std::string_view line, const InputRequest& rq, char& delimiter, char& decimal,
                  std::vector<std::string_view>& fields) {
    // 0 means that no delimiter was asked for. The choice is written to the caller's variable,
    // which then splits the later lines.
    if (delimiter == 0)
        delimiter = csvDelimiter(line, rq.decimal);
    // Must come after the delimiter is settled: when no decimal mark was asked for, it depends on
    // the delimiter.
    decimal = csvDecimal(rq.decimal, delimiter);
    return headerLine(line, rq.header, delimiter, decimal, fields);
}

// Standard input, a pipe or a device: read as text or CSV only, the binary formats need a file.
bool streamed(const std::string& path) {
    // A path that stat cannot find is not counted as streamed; opening it reports the failure.
    struct stat st;
    return path == "-" || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
}

// What a token of a text file that is no number may be, and what reads it; "" when nothing fits.
std::string textHint(std::string_view token, const std::string& path, int64_t line, char decimal) {
    // The tests run from the most telling to the weakest, and the first that fits wins. The .npy
    // test comes before the one for control characters, since both can fit the start of such a
    // file.
    const std::string source = path == "-" ? "standard input" : "a pipe";
    if (token.substr(0, 6) == "\x93NUMPY")
        return streamed(path) ? " (.npy bytes: " + source +
                                    " is read as text or CSV only, so give the .npy file's name)"
                              : " (a .npy file? --format npy reads it)";
    if (std::any_of(token.begin(), token.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return streamed(path) ? " (binary data? " + source +
                                    " is read as text or CSV only, so give the file's name)"
                              : " (binary data? --format npy, f64 or f32 reads it)";
    double v;
    // Comes before the CSV test, because a token like "1,5" contains a comma and would fit both.
    if (decimal != ',' && parseDecimalComma(token.data(), token.data() + token.size(), v))
        return " (a decimal comma? --decimal , reads it)";
    // With decimal commas asked for, a comma separates no fields.
    if (token.find_first_of(decimal == ',' ? ";" : ",;") != std::string_view::npos)
        return " (CSV? --format csv reads it)";
    if (line == 1)
        return " (a header? --format csv reads it)";
    return "";
}

// The next number of text file `path` into `v`; false at its end. A token that is no number
// stops the run naming it, its line and what it may be; the rest as readNumber says it.
bool textNumber(NumberReader& reader, double& v, const std::string& source, const std::string& path,
                char decimal) {
    const NumberReader::Status status = reader.next(v);
    if (status == NumberReader::Status::kNumber)
        return true;
    if (status == NumberReader::Status::kInvalid) {
        const std::string_view token = reader.refused();
        invalid(source + " line " + std::to_string(reader.line()) + ": " + quoteInput(token) +
                " is not a number" + textHint(token, path, reader.line(), decimal));
    }
    return readNumber(reader, v, source);
}

// What a stage function wrote to the copy. A series leaves rows at 1 and length at 0; for a
// database, values is rows times length.
struct Staged {
    int64_t values = 0;
    int64_t rows = 1;
    int length = 0;
    // Size of the source, not of the staged copy; 0 for a text series from standard input.
    uint64_t bytes = 0;
};

// Takes the numbers in reading order whatever the line breaks, so any number of values may stand
// on a line.
Staged stageTextSeries(const InputRequest& rq, StageWriter& out,
                       const std::function<void(int64_t)>& progress) {
    const std::string name = shown(rq.path);
    // NumberReader is opened by path, so standard input is given to it as a device name.
    NumberReader reader(rq.path == "-" ? "/dev/stdin" : rq.path);
    requireOpen(reader, "series file " + rq.path);
    // Must be set before the first number is read.
    reader.readDecimalComma(rq.decimal == ',');
    const std::string source = "Series file " + name;
    double v;
    while (textNumber(reader, v, source, rq.path, rq.decimal)) {
        out.put(v);
        // put adds one value at a time, so the count meets each multiple of kProgressEvery
        // exactly.
        if (progress && out.count() % kProgressEvery == 0)
            progress(out.count());
    }
    return {out.count(), 1, 0, fileSize(rq.path)};
}

// Column index of a CSV series from --column, the header and the first line's fields.
size_t chooseColumn(const InputRequest& rq, const std::string& name, bool header,
                    const std::vector<std::string_view>& first) {
    std::vector<std::string> names;
    // The names are copied out of the line, with their doubled quotes undone, so that they compare
    // with what the user typed.
    if (header)
        for (std::string_view f : first)
            names.push_back(unquote(f));
    const std::string& c = rq.column;
    // With no column asked for, a file of one column needs no choice; with more, the run stops
    // instead of guessing.
    if (c.empty()) {
        if (first.size() == 1)
            return 0;
        error(kErrInvalidArgument,
              "CSV file " + name + " has " + std::to_string(first.size()) +
                  " columns: choose one with --column NAME or --column NUMBER (from 1)" +
                  (header ? "; its columns are: " + joinNames(names) : std::string()));
    }
    // A request made only of digits is a column number, even when a header has such a name. It
    // cannot be empty here, so the test does not pass for want of characters.
    if (std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        // A number too big for the type comes back as the largest one, which the range check then
        // refuses.
        const unsigned long long n = std::strtoull(c.c_str(), nullptr, 10);
        if (n == 0 || n > first.size())
            error(kErrInvalidArgument, "Column " + c + " is not in CSV file " + name + ", whose " +
                                           std::to_string(first.size()) +
                                           " columns are numbered from 1");
        // Users count from 1 and the code from 0: "3" gives index 2.
        return static_cast<size_t>(n - 1);
    }
    if (!header)
        error(kErrInvalidArgument, "Column " + quoteInput(c) +
                                       " needs a header line, and CSV file " + name +
                                       " has none (name the column by its number from 1, or "
                                       "give --header)");
    // The match is exact, including upper and lower case; of two columns with the same name the
    // first is taken.
    const auto it = std::find(names.begin(), names.end(), c);
    if (it == names.end())
        error(kErrInvalidArgument, "Column " + quoteInput(c) + " is not in CSV file " + name +
                                       "; its columns are: " + joinNames(names));
    return static_cast<size_t>(it - names.begin());
}

// Puts the field's value into `v` or stops the run. `col` counts from 0 and is printed from 1.
void fieldValue(std::string_view field, const std::string& name, int64_t line, size_t col,
                char decimal, double& v) {
    if (csvValue(field, v, decimal))
        return;
    // Parsed only to choose the hint; this value is never used as data.
    double comma;
    const bool decimalComma =
        decimal != ',' && parseDecimalComma(field.data(), field.data() + field.size(), comma);
    invalid("CSV file " + name + " line " + std::to_string(line) + ", column " +
            std::to_string(col + 1) + ": " + quoteInput(field) + " is not a number" +
            (tooLong(field) ? kTooLongReason
             : decimalComma ? std::string(" (a decimal comma? --decimal , reads it)")
                            : std::string()));
}

Staged stageCsvSeries(const InputRequest& rq, StageWriter& out,
                      const std::function<void(int64_t)>& progress) {
    const std::string name = shown(rq.path);
    LineReader lines(rq.path, "CSV file");
    std::vector<std::string_view> fields;
    std::string_view line;
    size_t col = 0;
    bool first = true;
    // The decimal mark set here is replaced by firstCsvLine before a value is read.
    char delimiter = rq.delimiter, decimal = '.';
    while (lines.next(line)) {
        if (blank(line))
            continue;
        if (first) {
            first = false;
            // A first line that is no header is the first row of data, so it goes on to the value
            // below and is not split again.
            const bool header = firstCsvLine(line, rq, delimiter, decimal, fields);
            col = chooseColumn(rq, name, header, fields);
            if (header)
                continue;
        } else {
            splitCsv(line, fields, delimiter);
        }
        // Lines may differ in length as long as the chosen column is there: with the third column
        // chosen, "1,2" is refused and "1,2,3,4" is read.
        if (fields.size() <= col)
            invalid("CSV file " + name + " line " + std::to_string(lines.number()) + " holds " +
                    std::to_string(fields.size()) + " fields, so no column " +
                    std::to_string(col + 1));
        double v;
        fieldValue(fields[col], name, lines.number(), col, decimal, v);
        // A missing value is staged as NaN and not left out, so the values after it keep their
        // positions in the series.
        out.put(v);
        if (progress && out.count() % kProgressEvery == 0)
            progress(out.count());
    }
    return {out.count(), 1, 0, lines.bytes()};
}

// A database of one series per line: white-space separated (text) or comma separated (CSV).
Staged stageLineDatabase(const InputRequest& rq, bool csv, StageWriter& out,
                         const std::function<void(int64_t)>& progress) {
    const std::string name = shown(rq.path);
    const std::string what = csv ? "CSV file " + name : "Database file " + name;
    LineReader lines(rq.path, csv ? "CSV file" : "database file");
    std::vector<std::string_view> fields;
    std::string_view line;
    int64_t rows = 0, firstLine = 0;
    // 0 means not known yet: the length is then taken from the first line of data.
    size_t length = rq.length > 0 ? static_cast<size_t>(rq.length) : 0;
    bool first = true;
    char delimiter = rq.delimiter;
    char decimal = rq.decimal ? rq.decimal : '.';
    while (lines.next(line)) {
        if (blank(line))
            continue;
        if (csv) {
            // firstCsvLine runs for the first line only, and `header` is false for the later ones.
            // `first` is cleared after the next test, which still needs its old value.
            const bool header = first && firstCsvLine(line, rq, delimiter, decimal, fields);
            if (!first)
                splitCsv(line, fields, delimiter);
            first = false;
            if (header)
                continue;
        } else {
            splitSpace(line, fields);
        }
        // A header never gets here, so it cannot set the length.
        if (length == 0)
            length = fields.size();
        // Kept for the message about a line of another length. Lines are numbered from 1, so 0
        // means not set.
        if (firstLine == 0)
            firstLine = lines.number();
        // The whole line is checked before its values are written, so each row adds exactly
        // `length` values. With a first row of 5 values, a later row of 4 stops the run.
        if (fields.size() != length)
            invalid(what + " line " + std::to_string(lines.number()) + " holds " +
                    std::to_string(fields.size()) + " values, " +
                    (rq.length > 0 ? "but -L is " + std::to_string(length)
                                   : "but line " + std::to_string(firstLine) + " holds " +
                                         std::to_string(length)) +
                    ": every series must have the same length");
        for (size_t k = 0; k < fields.size(); ++k) {
            double v;
            const char* last = fields[k].data() + fields[k].size();
            if (csv) {
                fieldValue(fields[k], name, lines.number(), k, decimal, v);
            } else if (tooLong(fields[k]) ||
                       !(parseNumber(fields[k].data(), last, v) ||
                         (decimal == ',' && parseDecimalComma(fields[k].data(), last, v)))) {
                invalid(what + " line " + std::to_string(lines.number()) + ", value " +
                        std::to_string(k + 1) + ": " + quoteInput(fields[k]) + " is not a number" +
                        (tooLong(fields[k])
                             ? kTooLongReason
                             : textHint(fields[k], rq.path, lines.number(), decimal)));
            }
            out.put(v);
        }
        ++rows;
        if (progress && rows % 1024 == 0)
            progress(out.count());
    }
    // Checked before the cast below, which would change a length that an int cannot hold.
    if (length > static_cast<size_t>(std::numeric_limits<int>::max()))
        invalid(what + " holds series of " + std::to_string(length) + " values, too long");
    return {out.count(), rows, static_cast<int>(length), lines.bytes()};
}

// Database page files PREFIX1.txt ..., their series taken in page order.
Staged stagePages(const InputRequest& rq, StageWriter& out,
                  const std::function<void(int64_t)>& progress) {
    Staged s;
    // Must be positive, as it divides below; prepareInput makes sure of it before any page is
    // read.
    const int64_t L = rq.length;
    for (int64_t p = 1; p <= rq.pagesCount; ++p) {
        // The prefix "db" gives db1.txt, db2.txt and so on.
        const std::string file = rq.pagesPrefix + std::to_string(p) + ".txt";
        NumberReader reader(file);
        requireOpen(reader, "database file " + file);
        reader.readDecimalComma(rq.decimal == ',');
        const std::string source = "Database file " + file;
        double v;
        int64_t n = 0;
        while (textNumber(reader, v, source, file, rq.decimal)) {
            out.put(v);
            ++n;
        }
        // No series may run over into the next page: with L = 100, a page of 250 values is refused
        // even if the next one holds 50.
        if (n % L != 0)
            invalid(source + " holds " + std::to_string(n) +
                    " values, not a whole number of series of " + std::to_string(L));
        s.bytes += fileSize(file);
        if (progress)
            progress(out.count());
    }
    s.values = out.count();
    // Divides without remainder, because each page held whole series.
    s.rows = s.values / L;
    s.length = static_cast<int>(L);
    return s;
}

// Raw binary files hold values only: refuse one that begins like a .npy file, or with a line
// of text (at least 4 printable characters, 2 of them letters, then a newline) or with nothing
// but text. Values seldom look so: 4 random bytes are all printable with odds of about 1 in 50.
void checkRawStart(const std::string& path, uint64_t size, int itemSize) {
    std::FILE* f = openInput(path, "binary file");
    unsigned char head[4096];
    // A file shorter than the buffer just gives a smaller n, and the tests below look at no more
    // than n bytes.
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    const char* fmt = itemSize == 8 ? "f64" : "f32";
    if (n >= 6 && std::memcmp(head, "\x93NUMPY", 6) == 0)
        invalid("Binary file " + path + " is a .npy file: read it with --format npy");
    const auto printable = [](unsigned char c) {
        return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\r';
    };
    // Measures the run of printable bytes at the start and counts the letters in it; the run ends
    // at the first newline or other byte.
    size_t line = 0, letters = 0;
    while (line < n && printable(head[line])) {
        letters += std::isalpha(head[line]) != 0;
        ++line;
    }
    // The newline must lie within the bytes read. "time\n" has 4 characters, 4 of them letters,
    // and is refused as a header.
    const bool textLine = line < n && head[line] == '\n' && line >= 4 && letters >= 2;
    // Catches files of numbers, which have no letters: "1.25\n3.5\n" is 9 bytes, all text. Fewer
    // than 8 bytes, one f64 or two f32 values, are too few to judge by.
    const bool allText = n >= 8 && std::all_of(head, head + n, [&](unsigned char c) {
                             return printable(c) || c == '\n';
                         });
    if (textLine || allText)
        invalid("Binary file " + path + " begins with text (a header?): raw " + fmt +
                " files hold little-endian values only; read text with --format text or csv");
    // Tested last, so that a text file gets the message about text and not one about its size. A
    // file of 20 bytes read as f64 leaves 4 over and is refused.
    if (size % itemSize != 0)
        invalid("Binary file " + path + " holds " + std::to_string(size) +
                " bytes, not a whole number of " + std::to_string(itemSize) + "-byte " + fmt +
                " values (a header?)");
}

}  // namespace

const char* formatName(Format f) {
    switch (f) {
        case Format::kText:
            return "text";
        case Format::kCsv:
            return "csv";
        case Format::kNpy:
            return "npy";
        case Format::kF64:
            return "f64";
        case Format::kF32:
            return "f32";
    }
    // Reached only by a value outside the enumeration.
    return "text";
}

// Compares with formatName, so the spellings are kept in one place. Case matters here, unlike in
// file extensions.
Format parseFormat(const std::string& name) {
    for (Format f : {Format::kText, Format::kCsv, Format::kNpy, Format::kF64, Format::kF32})
        if (name == formatName(f))
            return f;
    error(kErrInvalidArgument,
          "Invalid format: " + quoteInput(name) + " (text, csv, npy, f64 or f32)");
}

// Goes by the file's name alone and never opens it.
Format formatOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "data.v1/series" has no extension and is
    // read as text. So is "-".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return Format::kText;
    std::string ext = path.substr(dot + 1);
    // Through unsigned char, since tolower is undefined for negative values, which bytes above 127
    // can be as plain char. "A.CSV" is thus read as CSV.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "csv")
        return Format::kCsv;
    if (ext == "npy")
        return Format::kNpy;
    if (ext == "f64")
        return Format::kF64;
    if (ext == "f32")
        return Format::kF32;
    return Format::kText;
}

// The fields are views into `line`. At least one field comes out, so an empty line gives a single
// empty field; "1,,2" gives three.
void splitCsv(std::string_view line, std::vector<std::string_view>& fields, char delimiter) {
    fields.clear();
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const auto trim = [&](std::string_view f) {
        while (!f.empty() && isBlank(f.front()))
            f.remove_prefix(1);
        while (!f.empty() && isBlank(f.back()))
            f.remove_suffix(1);
        // The quotes are taken off after the outer blanks, so blanks inside the quotes stay.
        // Doubled quotes inside a field are left as they are, for unquote.
        if (f.size() >= 2 && f.front() == '"' && f.back() == '"')
            f = f.substr(1, f.size() - 2);
        return f;
    };
    if (delimiter == ' ') {
        // Runs of blanks separate the fields; blanks at the ends separate nothing.
        size_t start = 0;
        // A doubled quote inside a quoted field flips this twice and so leaves it as it was.
        bool quoted = false;
        // Runs one step past the last character, so that the last field is closed by the same code
        // as the others.
        for (size_t i = 0; i <= line.size(); ++i) {
            const bool end = i == line.size();
            if (!end && line[i] == '"')
                quoted = !quoted;
            if (end || (isBlank(line[i]) && !quoted)) {
                // Nothing lies between two blanks in a row, so no empty field is made of them.
                if (i > start)
                    fields.push_back(trim(line.substr(start, i - start)));
                start = i + 1;
            }
        }
        if (fields.empty())
            fields.push_back(std::string_view());
        return;
    }
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        // A delimiter between quotes is part of the field: "a,b",c gives two fields.
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == delimiter && !quoted) {
            fields.push_back(trim(line.substr(start, i - start)));
            start = i + 1;
        }
    }
    // The last field has no delimiter after it, so it is added here; "1,2," ends with an empty
    // third field.
    fields.push_back(trim(line.substr(start)));
}

// Counts the candidates outside quotes and takes the most frequent, so one stray comma among
// several semicolons does not decide.
char detectDelimiter(std::string_view line) {
    size_t comma = 0, semicolon = 0, tab = 0;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == ',')
            ++comma;
        else if (!quoted && c == ';')
            ++semicolon;
        else if (!quoted && c == '\t')
            ++tab;
    }
    // Ties go to the comma, then to the semicolon. "1;2;3,5" has two semicolons and one comma and
    // gives a semicolon.
    if (comma > 0 || semicolon > 0 || tab > 0)
        return comma >= semicolon && comma >= tab ? ',' : semicolon >= tab ? ';' : '\t';
    std::vector<std::string_view> fields;
    splitCsv(line, fields, ' ');
    // Blanks count as the delimiter only if they cut the line into more than one field; a line of
    // one field gets the comma.
    return fields.size() > 1 ? ' ' : ',';
}

char csvDelimiter(std::string_view line, char decimal) {
    // With decimal commas asked for, a comma is never the answer: the choice is between semicolon,
    // tab and space, with the semicolon for a line of one field.
    if (decimal == ',') {
        size_t semicolon = 0, tab = 0;
        bool quoted = false;
        for (const char c : line) {
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && c == ';')
                ++semicolon;
            else if (!quoted && c == '\t')
                ++tab;
        }
        if (semicolon > 0 || tab > 0)
            return semicolon >= tab ? ';' : '\t';
        std::vector<std::string_view> fields;
        splitCsv(line, fields, ' ');
        return fields.size() > 1 ? ' ' : ';';
    }
    const char found = detectDelimiter(line);
    // Only a comma found while the decimal mark is left open is in doubt, as it may be a decimal
    // comma.
    if (found != ',' || decimal != 0)
        return found;
    std::vector<std::string_view> fields;
    splitCsv(line, fields, ';');
    double v;
    // "1,5;2,5;3,5" has more commas than semicolons, yet split at the semicolons each field is a
    // number with a decimal comma, so the semicolon wins. "1,5" alone gives just one field and
    // stays two columns split at a comma.
    const bool commaNumbers =
        fields.size() > 1 && std::all_of(fields.begin(), fields.end(),
                                         [&](std::string_view f) { return csvValue(f, v, ','); });
    return commaNumbers ? ';' : ',';
}

// A mark that was asked for wins. Otherwise a file split at semicolons is taken to use decimal
// commas, as spreadsheets in many countries write them.
char csvDecimal(char asked, char delimiter) {
    return asked ? asked : delimiter == ';' ? ',' : '.';
}

char parseDelimiter(const std::string& name) {
    if (name == "," || name == ";")
        return name[0];
    // Also takes a backslash followed by t, as a shell passes it on when it is typed in quotes.
    if (name == "tab" || name == "\t" || name == "\\t")
        return '\t';
    if (name == "space" || name == " ")
        return ' ';
    error(kErrInvalidArgument,
          "Invalid delimiter: " + quoteInput(name) + " (',', ';', tab or space)");
}

// Returns false for a field that is no number, and `value` is then not to be used.
bool csvValue(std::string_view field, double& value, char decimal) {
    // A missing value is read as NaN. Only these spellings count, with upper and lower case as
    // written.
    if (field.empty() || field == "NA" || field == "NaN" || field == "nan" || field == "null") {
        value = kNaN;
        return true;
    }
    const char* last = field.data() + field.size();
    // The decimal point is tried first, so "1.5" is read even when decimal commas are expected.
    return !tooLong(field) && (parseNumber(field.data(), last, value) ||
                               (decimal == ',' && parseDecimalComma(field.data(), last, value)));
}

namespace {

// Text or CSV (a series, a database of one series a line, or page files) converted to float64
// in the staging file at `stagePath`, which `in` then names.
void stageInput(const InputRequest& rq, const std::string& stagePath, bool pages, bool db,
                Input& in, const std::function<void(int64_t)>& progress) {
    StageWriter out(stagePath);
    Staged s;
    // Pages are tested first: they too are a database, but their series are cut by LENGTH and not
    // by lines.
    if (pages)
        s = stagePages(rq, out, progress);
    else if (db)
        s = stageLineDatabase(rq, in.format == Format::kCsv, out, progress);
    else if (in.format == Format::kCsv)
        s = stageCsvSeries(rq, out, progress);
    else
        s = stageTextSeries(rq, out, progress);
    // Must come before the next statement: until then values may still be in the buffer and the
    // block sums are not finished.
    out.finish();
    // The copy starts at offset 0 and holds 8-byte values, whatever the source looked like.
    in.values = {stagePath, 0, 8, s.values, out.sums()};
    in.rows = s.rows;
    in.length = s.length;
    in.staged = true;
    in.bytes = s.bytes;
}

// Stops unless the input of `format` (npy, f64 or f32) is a regular file, not standard input.
void requireRegularFile(const InputRequest& rq, Format format) {
    // A path that does not exist passes this function; opening the file reports it.
    if (rq.path == "-")
        error(kErrInvalidArgument, std::string("Standard input is read as text or CSV, not ") +
                                       formatName(format) + ": give a file name");
    // These formats are read where they are, by position: a pipe (/dev/stdin, <(...)) or a
    // device has no size and no positions, and would seem to hold no values. Checked before
    // opening: opening a named pipe waits for a writer.
    if (struct stat st; ::stat(rq.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        error(kErrInvalidArgument,
              "Input " + rq.path + " is " +
                  (S_ISFIFO(st.st_mode)  ? "a pipe"
                   : S_ISDIR(st.st_mode) ? "a directory"
                                         : "no regular file") +
                  ": " + formatName(format) +
                  " input is read where it lies, so it must be a regular file (save the "
                  "data to a file first; text and CSV can come from standard input)");
}

// The header of the .npy file at `path`, read whole: refused when too long or cut short.
NpyHeader readNpyHeader(const std::string& path) {
    // Closed however the header turns out, so that a process reading many files
    // (the Python module) never runs out of descriptors.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(openInput(path, ".npy file"),
                                                            std::fclose);
    // The header is read in two steps: a prefix of fixed size tells how long the whole is, then
    // the rest is read.
    std::string head(kNpyPrefixBytes, '\0');
    // Cut to what was really read, so a file shorter than the prefix is not judged by padding
    // bytes.
    head.resize(std::fread(head.data(), 1, head.size(), f.get()));
    const uint64_t total = npyHeaderLength(head, path);
    // The length comes from the file itself, so it is limited to 16 MiB before memory is taken for
    // it.
    if (total > (1u << 24))
        invalid("File " + path + " has a .npy header of " + std::to_string(total) +
                " bytes, too long");
    head.resize(total);
    // The sizes are unsigned, so the test keeps the difference from wrapping around to a huge
    // count.
    const size_t rest = total > kNpyPrefixBytes ? total - kNpyPrefixBytes : 0;
    const size_t got = std::fread(head.data() + kNpyPrefixBytes, 1, rest, f.get());
    if (got != rest)
        invalid("File " + path +
                " is no .npy file this program reads: the header "
                "is cut short");
    return parseNpyHeader(head, path);
}

// A .npy file of `size` bytes read where it lies: a 1-D series, or a 2-D database of rows of
// LENGTH values; its header must describe the file's bytes exactly.
void locateNpy(const InputRequest& rq, bool db, uint64_t size, Input& in) {
    const NpyHeader h = readNpyHeader(rq.path);
    const int item = npyItemSize(h, rq.path);
    const int64_t n = h.count();
    if (db) {
        if (h.shape.size() != 2)
            invalid("File " + rq.path + " holds an array of " + std::to_string(h.shape.size()) +
                    " dimensions; a database is a 2-D array (series, values)");
        in.rows = h.shape[0];
        // Checked before the cast to int, which would otherwise change the length without notice.
        if (h.shape[1] > std::numeric_limits<int>::max())
            invalid("File " + rq.path + " holds series too long to search");
        in.length = static_cast<int>(h.shape[1]);
        // The array's shape already gives the length, so -L is optional here but must agree when
        // given.
        if (rq.length > 0 && rq.length != in.length)
            invalid("File " + rq.path + " holds series of " + std::to_string(in.length) +
                    " values, but -L is " + std::to_string(rq.length));
    } else {
        // Counts the dimensions longer than 1, so a series stored as a single row or column is
        // accepted: shape (1, 1000) passes, (2, 500) does not.
        int longDims = 0;
        for (int64_t d : h.shape)
            longDims += d > 1;
        if (h.shape.empty() || longDims > 1)
            invalid("File " + rq.path + " holds an array of shape with " +
                    std::to_string(h.shape.size()) + " dimensions; a series is a 1-D array");
    }
    // A shape whose bytes pass 2^64 must not wrap around to the size of the file.
    uint64_t data = 0, want = 0;
    const bool fits =
        npyDataBytes(h, item, data) && !__builtin_add_overflow(h.dataOffset, data, &want);
    // The sizes must be equal: bytes after the data are refused as well as missing ones. 1000
    // float64 values behind a 128-byte header need a file of exactly 8128 bytes.
    if (!fits || size != want)
        invalid("File " + rq.path + " holds " + std::to_string(size) +
                " bytes, but its .npy header describes " +
                (fits ? std::to_string(want) : "more than 18446744073709551615") +
                " bytes (shape " + npyShapeText(h) + " of " + (item == 8 ? "float64" : "float32") +
                ")");
    // The file is the user's own and not a staged copy, so there are no block sums to check it
    // against.
    in.values = {rq.path, h.dataOffset, item, n, nullptr};
}

// Raw f64 or f32 values of a file of `size` bytes read where they lie, a database's cut into
// rows of LENGTH values.
void locateRaw(const InputRequest& rq, bool db, uint64_t size, Input& in) {
    const int item = in.format == Format::kF64 ? 8 : 4;
    // Runs before the division below, which would drop an incomplete last value without a word.
    checkRawStart(rq.path, size, item);
    const int64_t n = static_cast<int64_t>(size / item);
    in.values = {rq.path, 0, item, n, nullptr};
    if (db) {
        in.length = rq.length;
        // 1000 values cut into series of 300 would leave 100 over, so they are refused.
        // prepareInput has already made sure that the length is not 0.
        if (n % rq.length != 0)
            invalid("Binary file " + rq.path + " holds " + std::to_string(n) +
                    " values, not a whole number of series of " + std::to_string(rq.length));
        in.rows = n / rq.length;
    }
}

}  // namespace

Input prepareInput(const InputRequest& rq, const std::string& stagePath,
                   const std::function<void(int64_t)>& progress) {
    const double t0 = nowMs();
    Input in;
    const bool pages = !rq.pagesPrefix.empty();
    // Page files are text whatever else is asked; otherwise an explicit format wins over the
    // file's extension.
    in.format = pages ? Format::kText : rq.format ? *rq.format : formatOf(rq.path);
    const std::string name = shown(rq.path);
    const bool db = rq.kind == Kind::kDatabase;
    const bool raw = in.format == Format::kF64 || in.format == Format::kF32;
    // Page files and raw files do not show where a series ends, while lines and .npy shapes do.
    // The check also keeps a zero length from reaching the divisions further on.
    if (db && (pages || raw) && rq.length <= 0)
        error(kErrArgCount, "-L LENGTH is needed to cut " +
                                std::string(pages ? "page files" : "a raw binary file") +
                                " into series");

    if (in.format == Format::kText || in.format == Format::kCsv) {
        stageInput(rq, stagePath, pages, db, in, progress);
    } else {
        requireRegularFile(rq, in.format);
        const uint64_t size = fileSize(rq.path);
        // Opened once only to stop early on a file that is missing or may not be read. It must
        // follow requireRegularFile, since opening a named pipe could wait forever.
        std::FILE* probe = openInput(rq.path, "input file");
        std::fclose(probe);
        if (in.format == Format::kNpy)
            locateNpy(rq, db, size, in);
        else
            locateRaw(rq, db, size, in);
        in.bytes = size;
    }
    // One check for all formats, so the functions above may return empty results without stopping.
    if (in.values.count == 0)
        invalid(pages ? "Database files " + rq.pagesPrefix + "*.txt hold no values"
                      : "Input " + name + " holds no values");
    in.seconds = (nowMs() - t0) / 1000;
    return in;
}

// Reads all channels into memory, one vector each, without a staging file. names[k] belongs to
// channels[k].
ChannelsInput readChannels(const InputRequest& rq, const std::vector<std::string>& columns) {
    const double t0 = nowMs();
    ChannelsInput out;
    out.format = rq.format ? *rq.format : formatOf(rq.path);
    const std::string name = shown(rq.path);
    if (out.format == Format::kNpy) {
        requireRegularFile(rq, out.format);
        const NpyHeader h = readNpyHeader(rq.path);
        if (h.shape.size() != 2)
            invalid("File " + rq.path + " holds an array of shape " + npyShapeText(h) +
                    "; --channels reads a 2-D array (channels, values)");
        Input in;
        InputRequest whole = rq;
        // Cleared so that locateNpy does not compare -L with the length of the array's rows.
        whole.length = 0;
        locateNpy(whole, true, fileSize(rq.path), in);
        ValueReader reader(in.values);
        out.channels.resize(static_cast<size_t>(h.shape[0]));
        for (int64_t c = 0; c < h.shape[0]; ++c) {
            out.channels[c].resize(static_cast<size_t>(h.shape[1]));
            // The rows lie one after another in the file, so each read takes up where the last one
            // ended.
            reader.read(out.channels[c].data(), h.shape[1]);
            // Rows of an array are named from 0, whereas CSV columns without a header are named
            // from 1.
            out.names.push_back(std::to_string(c));
        }
        out.bytes = fileSize(rq.path);
    } else if (out.format == Format::kCsv) {
        LineReader lines(rq.path, "CSV file");
        std::vector<std::string_view> fields;
        std::string_view line;
        // Column indexes in the order they were asked for, which is also the order of the
        // channels.
        std::vector<size_t> cols;
        bool first = true;
        char delimiter = rq.delimiter, decimal = '.';
        while (lines.next(line)) {
            if (blank(line))
                continue;
            if (first) {
                first = false;
                const bool header = firstCsvLine(line, rq, delimiter, decimal, fields);
                // A lone "all" takes each column of the first line; next to other names, "all" is
                // looked up as a column name.
                for (size_t k = 0; columns.size() == 1 && columns[0] == "all" && k < fields.size();
                     ++k)
                    cols.push_back(k);
                for (const std::string& c : columns) {
                    if (c == "all" && columns.size() == 1)
                        break;
                    // chooseColumn reads a single request, so each name is tried in a copy of it.
                    InputRequest one = rq;
                    one.column = c;
                    cols.push_back(chooseColumn(one, name, header, fields));
                    // Compares the columns found and not the words typed, so a column given once
                    // by name and once by number is noticed. The entry just added is left out of
                    // the search.
                    if (std::find(cols.begin(), cols.end() - 1, cols.back()) != cols.end() - 1)
                        error(kErrInvalidArgument, "Column " + quoteInput(c) + " of CSV file " +
                                                       name + " is named twice in --columns");
                }
                for (size_t col : cols)
                    out.names.push_back(header ? unquote(fields[col]) : std::to_string(col + 1));
                out.channels.resize(cols.size());
                // The names are taken from the header before it is skipped; without a header this
                // line already holds the first values.
                if (header)
                    continue;
            } else {
                splitCsv(line, fields, delimiter);
            }
            // Each line adds one value to each channel or stops the run, so the channels keep the
            // same length.
            for (size_t k = 0; k < cols.size(); ++k) {
                if (fields.size() <= cols[k])
                    invalid("CSV file " + name + " line " + std::to_string(lines.number()) +
                            " holds " + std::to_string(fields.size()) + " fields, so no column " +
                            std::to_string(cols[k] + 1));
                double v;
                fieldValue(fields[cols[k]], name, lines.number(), cols[k], decimal, v);
                out.channels[k].push_back(v);
            }
        }
        out.bytes = lines.bytes();
    } else {
        error(kErrArgCount, std::string("Channels are the columns of a CSV file (--columns) or "
                                        "the rows of a 2-D .npy array (--channels), and the "
                                        "input is ") +
                                formatName(out.format));
    }
    // The channels are equally long, so the first one stands for all of them.
    if (out.channels.empty() || out.channels[0].empty())
        invalid("Input " + name + " holds no values");
    out.seconds = (nowMs() - t0) / 1000;
    return out;
}

}  // namespace motif::frontend
