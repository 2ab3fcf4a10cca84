#pragma once

// Running the motif program from the tests, and reading what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support.h"

namespace testsupport {

// Runs the motif program with `args` in `dir`.
inline RunResult runMotif(const ScratchDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{MOTIF_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, dir.str());
}

// Runs motif with --json and returns the document; fails the test on any other outcome. One
// thread unless the arguments ask for more: on data this small more threads only cost time.
inline nlohmann::json runJson(const ScratchDir& dir, std::vector<std::string> args) {
    if (std::find(args.begin(), args.end(), "--threads") == args.end())
        args.insert(args.end(), {"--threads", "1"});
    args.insert(args.end(), {"--json", "--quiet"});
    const RunResult r = runMotif(dir, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    try {
        return nlohmann::json::parse(r.out);
    } catch (const nlohmann::json::exception& e) {
        ADD_FAILURE() << "no JSON: " << e.what() << "\n" << r.out << r.err;
        return nlohmann::json::object();
    }
}

// The values of a one-dimensional .npy file the program wrote.
template <class T>
std::vector<T> readNpy(const std::string& path) {
    const std::string bytes = readText(path);
    EXPECT_EQ(bytes.compare(0, 6, "\x93NUMPY"), 0) << path;
    if (bytes.size() < 10)
        return {};
    const size_t header =
        10 + static_cast<unsigned char>(bytes[8]) + 256 * static_cast<unsigned char>(bytes[9]);
    EXPECT_EQ(header % 64, 0u) << path;
    std::vector<T> v((bytes.size() - std::min(header, bytes.size())) / sizeof(T));
    std::memcpy(v.data(), bytes.data() + header, v.size() * sizeof(T));
    return v;
}

}  // namespace testsupport
