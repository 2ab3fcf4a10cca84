// The .npy header parser on arbitrary bytes, then prepareInput on the same bytes as a .npy
// file, read as a series and as a database. What either accepts must describe the file: its
// header length, its shape and, for prepareInput, exactly the values the file holds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/input.h"
#include "frontend/npy.h"
#include "fuzz_support.h"
#include "motif/error.h"

namespace {

using namespace motif::frontend;

// The values a header describes, or -1 when the product overflows.
int64_t product(const std::vector<int64_t>& shape) {
    __int128 n = 1;
    for (int64_t d : shape) {
        fuzz::check(d >= 0, "a dimension of the shape is negative");
        n *= d;
        if (n > INT64_MAX)
            return -1;
    }
    return static_cast<int64_t>(n);
}

void readAs(Kind kind, const std::string& path, size_t size) {
    InputRequest rq;
    rq.kind = kind;
    rq.path = path;
    rq.format = Format::kNpy;
    try {
        const Input in = prepareInput(rq, fuzz::Scratch::get().path("unused.f64"));
        fuzz::check(!in.staged && in.values.path == path, "a .npy file is staged");
        fuzz::check(in.values.itemSize == 8 || in.values.itemSize == 4, "a wrong item size");
        fuzz::check(in.values.count > 0, "a .npy file without values is accepted");
        const unsigned __int128 want =
            static_cast<unsigned __int128>(in.values.offset) +
            static_cast<unsigned __int128>(in.values.count) * in.values.itemSize;
        fuzz::check(want == size, "the values accepted are not the bytes the file holds");
        if (kind == Kind::kDatabase)
            fuzz::check(in.rows > 0 && in.length > 0 &&
                            static_cast<__int128>(in.rows) * in.length == in.values.count,
                        "the database's rows and length do not make its values");
        // The first and last values can be read.
        ValueReader reader(in.values);
        double v[2];
        reader.read(v, 1);
        reader.seek(in.values.count - 1);
        reader.read(v + 1, 1);
    } catch (const motif::MotifError&) {
    }
}

// Runs one input; LLVMFuzzerTestOneInput checks afterwards that it left no file open.
void run(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const NpyHeader h = parseNpyHeader(bytes, "fuzz.npy");
        fuzz::check(h.dataOffset <= size, "the header ends past the bytes given");
        fuzz::check(h.dataOffset == npyHeaderLength(bytes.substr(0, kNpyPrefixBytes), "fuzz.npy"),
                    "the data offset is not the header length");
        const int64_t n = product(h.shape);
        fuzz::check(n >= 0, "a shape whose product overflows is accepted");
        fuzz::check(h.count() == n, "count() is not the product of the shape");
        try {
            const int item = npyItemSize(h, "fuzz.npy");
            fuzz::check(item == 8 || item == 4, "a wrong item size");
        } catch (const motif::MotifError&) {
        }
    } catch (const motif::MotifError&) {
    }
    const std::string path = fuzz::Scratch::get().write("input.npy", data, size);
    readAs(Kind::kSeries, path, size);
    readAs(Kind::kDatabase, path, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::runInput(run, data, size);
}
