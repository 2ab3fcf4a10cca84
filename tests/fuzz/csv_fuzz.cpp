// The CSV input on arbitrary bytes: the field splitter on each line, then the whole path of
// prepareInput that converts a CSV (or text) file into float64 values. The first byte picks how
// the file is named on the command line:
//   bit 0     a database (one series per record) rather than one series
//   bit 1     --header
//   bits 2-3  --column: none, "1", "2" or the name "b"
//   bit 4     a database in text format (white-space separated) rather than CSV
//   bits 5-7  -L of a database, 0 for none
// the rest is the file.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/input.h"
#include "fuzz_support.h"
#include "motif/error.h"
#include "motif/number_reader.h"

namespace {

using namespace motif::frontend;

// splitCsv on one line: as many fields as commas outside quotes, plus one, each a part of the
// line; csvValue of each is NaN for a missing value (empty, NA, NaN, nan, null), refuses a field
// longer than the number reader's longest token, and otherwise agrees with parseNumber.
void checkSplit(std::string_view line) {
    std::vector<std::string_view> fields;
    splitCsv(line, fields);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    size_t commas = 0;
    bool quoted = false;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            ++commas;
    }
    fuzz::check(fields.size() == commas + 1, "splitCsv returns a wrong number of fields");
    const char* lo = line.data();
    const char* hi = line.data() + line.size();
    for (std::string_view f : fields) {
        fuzz::check(f.empty() || (f.data() >= lo && f.data() + f.size() <= hi),
                    "a field of splitCsv lies outside its line");
        double v = 0, w = 0;
        const bool ok = csvValue(f, v);
        if (f.empty() || f == "NA" || f == "NaN" || f == "nan" || f == "null")
            fuzz::check(ok && std::isnan(v), "a missing value is not read as NaN");
        else if (f.size() > motif::NumberReader::kMaxToken)
            fuzz::check(!ok, "a field longer than the longest token is read");
        else
            fuzz::check(ok == motif::parseNumber(f.data(), f.data() + f.size(), w),
                        "csvValue and parseNumber disagree");
    }
}

uint64_t sizeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : ~uint64_t{0};
}

// Runs one input; LLVMFuzzerTestOneInput checks afterwards that it left no file open.
void run(const uint8_t* data, size_t size) {
    if (size == 0)
        return;
    const uint8_t mode = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        checkSplit(text.substr(start, end - start));
        start = end + 1;
    }

    const fuzz::Scratch& scratch = fuzz::Scratch::get();
    InputRequest rq;
    rq.kind = mode & 1 ? Kind::kDatabase : Kind::kSeries;
    rq.header = (mode & 2) != 0;
    const char* columns[] = {"", "1", "2", "b"};
    rq.column = columns[(mode >> 2) & 3];
    rq.format = (mode & 16) && rq.kind == Kind::kDatabase ? Format::kText : Format::kCsv;
    rq.length = rq.kind == Kind::kDatabase ? mode >> 5 : 0;
    rq.path = scratch.write("input", data + 1, size - 1);
    const std::string stage = scratch.path("stage.f64");
    try {
        const Input in = prepareInput(rq, stage);
        fuzz::check(in.staged && in.values.path == stage && in.values.itemSize == 8 &&
                        in.values.offset == 0,
                    "CSV input is not staged as float64");
        fuzz::check(in.values.count > 0, "an input without values is accepted");
        fuzz::check(sizeOf(stage) == static_cast<uint64_t>(in.values.count) * 8,
                    "the staging file does not hold the values counted");
        fuzz::check(in.bytes == size - 1, "the bytes read are not the file's size");
        if (rq.kind == Kind::kDatabase) {
            fuzz::check(in.length > 0 && in.rows > 0 && in.rows * in.length == in.values.count,
                        "the database's rows and length do not make its values");
            fuzz::check(rq.length == 0 || in.length == rq.length, "-L is not the series length");
        } else {
            fuzz::check(in.rows == 1 && in.length == 0, "a series is read as a database");
        }
    } catch (const motif::MotifError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::runInput(run, data, size);
}
