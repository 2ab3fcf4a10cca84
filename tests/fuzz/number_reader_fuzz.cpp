// The number reader on arbitrary bytes. The first byte picks the reader's buffer size (small
// ones make tokens straddle refills); the rest is the file. Every token the reader returns is
// checked against the same file split at white space here, and each whole token's verdict
// against strtod, whose syntax parseNumber follows.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "motif/error.h"
#include "motif/number_reader.h"

namespace {

using Status = motif::NumberReader::Status;

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool sameValue(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// What parseNumber makes of `token`, checked against strtod on the same characters.
bool parseChecked(std::string_view token, double& value) {
    const bool ok = motif::parseNumber(token.data(), token.data() + token.size(), value);
    // strtod skips leading white space and stops at a NUL; neither is in a token, but a NUL is.
    if (token.find('\0') != std::string_view::npos) {
        fuzz::check(!ok, "parseNumber accepts a token holding a NUL byte");
        return ok;
    }
    const std::string copy(token);
    char* end = nullptr;
    const double want = std::strtod(copy.c_str(), &end);
    const bool whole = !copy.empty() && end == copy.c_str() + copy.size();
    if (ok != whole || (ok && !sameValue(value, want)))
        std::fprintf(stderr, "token '%.80s': parseNumber %s, strtod %s\n", copy.c_str(),
                     ok ? "accepts it" : "rejects it", whole ? "accepts it" : "rejects it");
    fuzz::check(ok == whole, "parseNumber and strtod disagree on whether a token is a number");
    if (ok)
        fuzz::check(sameValue(value, want), "parseNumber and strtod give different values");
    return ok;
}

// Runs one input; LLVMFuzzerTestOneInput checks afterwards that it left no file open.
void run(const uint8_t* data, size_t size) {
    if (size == 0)
        return;
    const size_t bufferBytes = (size_t{64} << (data[0] % 8)) + (data[0] >> 3);
    const uint8_t* text = data + 1;
    const size_t textSize = size - 1;
    const std::string path = fuzz::Scratch::get().write("numbers.txt", text, textSize);

    motif::NumberReader reader(path, bufferBytes);
    fuzz::check(reader.ok(), "the reader cannot open its file");
    const std::string_view all(reinterpret_cast<const char*>(text), textSize);
    int64_t numbers = 0;
    size_t i = 0;
    for (;;) {
        while (i < all.size() && isSpace(all[i]))
            ++i;
        double got = 0;
        const Status s = reader.next(got);
        if (i == all.size()) {
            fuzz::check(s == Status::kEnd, "the reader does not end where the file does");
            break;
        }
        const size_t start = i;
        while (i < all.size() && !isSpace(all[i]))
            ++i;
        const std::string_view token = all.substr(start, i - start);
        double want = 0;
        if (token.size() > motif::NumberReader::kMaxToken) {
            fuzz::check(s == Status::kTooLong, "a token above the limit is not kTooLong");
        } else if (parseChecked(token, want)) {
            fuzz::check(s == Status::kNumber, "a number is not read as one");
            fuzz::check(sameValue(got, want), "the reader's value differs from parseNumber's");
            ++numbers;
        } else {
            fuzz::check(s == Status::kInvalid, "a token that is no number is not kInvalid");
        }
        fuzz::check(reader.count() == numbers, "the reader's count is wrong");
        // The reader stays at a bad token: reading it again says the same, skip() passes it.
        if (s != Status::kNumber) {
            double again = 0;
            fuzz::check(reader.next(again) == s, "a bad token reads differently the second time");
            fuzz::check(reader.skip(), "skip() fails on a token");
        }
    }
    double v = 0;
    fuzz::check(reader.next(v) == Status::kEnd, "the reader goes on after its end");
    fuzz::check(!reader.skip(), "skip() succeeds after the end");

    // readNumber turns the statuses into errors: it may only throw MotifError.
    motif::NumberReader again(path, bufferBytes);
    try {
        while (motif::readNumber(again, v, "fuzz input")) {
        }
    } catch (const motif::MotifError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::runInput(run, data, size);
}
