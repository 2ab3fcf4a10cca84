/*
 * Gives the tests scratch directories, child processes with captured output, and reference answers
 * to compare the programs' results with. A run goes through startProgram and waitProgram, and its
 * output is read back from a file once the child has ended. On the reference side, windows cuts a
 * series into normalized objects, which bruteForce and profile search exhaustively; topMotifs
 * repeats bruteForce, and discords picks from a profile's distances. Objects without a usable
 * shape are all NaN, and the searches depend on comparisons with NaN being false. The expect
 * functions check a run's exit status and its text.
 */
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "motif/distance.h"
#include "motif/random_walk.h"

namespace testsupport {

// The process id keeps parallel test processes apart, and the atomic counter separates directories
// within one process. create_directory returns false when the directory already exists, for
// example one left by an earlier process with the same id, and the loop then tries the next
// number.
ScratchDir::ScratchDir() {
    static std::atomic<int> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("motif_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        if (std::filesystem::create_directory(path_))
            break;
    }
}

ScratchDir::~ScratchDir() {
    // With an error_code, a failed removal is ignored instead of throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

pid_t startProgram(const std::vector<std::string>& argv, const std::string& cwd, int outFd,
                   int errFd) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // The directory changes before execv, so a relative argv[0] is resolved against cwd. A
        // failure here exits with 126 and a failed execv with 127, which tells both apart from a
        // test failure in the parent. _exit skips the exit handlers and stdio buffers copied from
        // the parent, which would otherwise run or be flushed twice.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int waitProgram(pid_t pid) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) != pid)
        return -1;
    // A child ended by signal 6, for example, gives 134.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Output goes to files, not pipes, so a child that writes a lot can't block while the parent is
// only waiting for it. Reading by name opens each file afresh at its start, whereas the shared
// descriptors stand where the child stopped writing.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd) {
    char outName[] = "/tmp/motif_out_XXXXXX";
    char errName[] = "/tmp/motif_err_XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0)
        throw std::runtime_error("mkstemp failed");
    RunResult r;
    r.status = waitProgram(startProgram(argv, cwd, outFd, errFd));
    close(outFd);
    close(errFd);
    r.out = readText(outName);
    r.err = readText(errName);
    unlink(outName);
    unlink(errName);
    return r;
}

RunResult runProgramTo(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::string& outPath) {
    char errName[] = "/tmp/motif_err_XXXXXX";
    // Opened in the calling process, so a relative outPath is resolved against its directory and
    // not against cwd.
    const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0)
        throw std::runtime_error("cannot open " + outPath + " or a temporary file");
    RunResult r;
    r.status = waitProgram(startProgram(argv, cwd, outFd, errFd));
    close(outFd);
    close(errFd);
    r.err = readText(errName);
    unlink(errName);
    return r;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void writeSeries(const std::string& path, const std::vector<double>& values) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    for (double v : values)
        std::fprintf(f, "%.17g\n", v);
    std::fclose(f);
}

std::vector<double> randomWalk(int64_t n, uint64_t seed) {
    return motif::randomWalk(n, seed);
}

std::vector<double> normalized(const double* v, int n) {
    // In long double, apart from the programs' own kernel: the residuals from the first value
    // (exact for doubles), their mean, then the squared deviations with the mean corrected by
    // the deviations' sum. Its range holds the squares of any double, so no rescaling is needed.
    std::vector<double> s(n, std::numeric_limits<double>::quiet_NaN());
    bool shaped = false;
    for (int k = 0; k < n; ++k) {
        if (!std::isfinite(v[k]))
            return s;
        shaped |= v[k] != v[0];
    }
    // Flat input has a deviation of zero, so it leaves here as NaN before the division below.
    if (!shaped)
        return s;
    std::vector<long double> r(n);
    long double mean = 0;
    for (int k = 0; k < n; ++k) {
        r[k] = static_cast<long double>(v[k]) - v[0];
        mean += r[k];
    }
    mean /= n;
    long double ds = 0, ss = 0;
    for (int k = 0; k < n; ++k) {
        ds += r[k] - mean;
        ss += (r[k] - mean) * (r[k] - mean);
    }
    // In exact arithmetic ds is zero; what it holds is the rounding error of the mean, removed
    // here from the mean and below from the variance. For 1, 2, 3 the residuals are 0, 1, 2, the
    // mean 1 and the variance 2/3, giving about -1.2247, 0, 1.2247.
    mean += ds / n;
    const long double sd = std::sqrt((ss - ds * ds / n) / n);
    for (int k = 0; k < n; ++k)
        s[k] = static_cast<double>((r[k] - mean) / sd);
    return s;
}

double exactDistance(const std::vector<double>& a, const std::vector<double>& b) {
    return motif::distance(a.data(), b.data(), static_cast<int>(a.size()), motif::kSentinel);
}

// Each pair is tried once with i before j, and the strict comparison keeps the first of equal
// pairs. A clear of 0 would pair every object with itself.
Motif bruteForce(const std::vector<std::vector<double>>& objects, int64_t clear) {
    Motif best{motif::kSentinel, 0, 0};
    const int64_t n = static_cast<int64_t>(objects.size());
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = i + clear; j < n; ++j) {
            const double d = exactDistance(objects[i], objects[j]);
            if (d < best.distance)
                best = {d, i, j};
        }
    }
    return best;
}

std::vector<Motif> topMotifs(std::vector<std::vector<double>> objects, int64_t zone, int k) {
    std::vector<Motif> out;
    for (int j = 0; j < k; ++j) {
        const Motif m = bruteForce(objects, zone);
        if (m.distance >= motif::kSentinel)
            break;
        out.push_back(m);
        // Blanking objects instead of erasing them keeps their indices, so later motifs still
        // report original locations. With zone 3, a motif at 10 blanks 8 to 12.
        for (int64_t x = 0; x < static_cast<int64_t>(objects.size()); ++x)
            if (std::llabs(x - m.loc1) < zone || std::llabs(x - m.loc2) < zone)
                std::fill(objects[x].begin(), objects[x].end(),
                          std::numeric_limits<double>::quiet_NaN());
    }
    return out;
}

Neighbours profile(const std::vector<std::vector<double>>& a,
                   const std::vector<std::vector<double>>& b, int64_t clear, bool self) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Neighbours out{std::vector<double>(a.size(), kInf), std::vector<int64_t>(a.size(), -1)};
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) {
            // With clear 2, object 5 skips 4 to 6. Without self, clear has no effect.
            if (self && std::llabs(static_cast<int64_t>(i) - static_cast<int64_t>(j)) < clear)
                continue;
            double s = 0;
            for (size_t k = 0; k < a[i].size(); ++k)
                s += (a[i][k] - b[j][k]) * (a[i][k] - b[j][k]);
            const double d = std::sqrt(s);  // NaN for an object without shape
            if (d < out.distance[i]) {
                out.distance[i] = d;
                out.index[i] = static_cast<int64_t>(j);
            }
        }
    return out;
}

// Infinite distances, which mark objects without a neighbour, are passed over; otherwise they
// would win as the largest. For distances 3, 9, 8, 5 with zone 2 and k 2, index 1 is taken first
// and rules out 0 to 2, so index 3 follows.
std::vector<int64_t> discords(const std::vector<double>& distance, int k, int64_t zone) {
    std::vector<int64_t> taken;
    while (static_cast<int>(taken.size()) < k) {
        int64_t best = -1;
        for (int64_t i = 0; i < static_cast<int64_t>(distance.size()); ++i) {
            const bool near = std::any_of(taken.begin(), taken.end(),
                                          [&](int64_t t) { return std::llabs(t - i) < zone; });
            if (!near && std::isfinite(distance[i]) && (best < 0 || distance[i] > distance[best]))
                best = i;
        }
        if (best < 0)
            break;
        taken.push_back(best);
    }
    return taken;
}

std::vector<std::pair<int64_t, double>> greedyMatches(const std::vector<double>& d, int limit,
                                                      int64_t E, double radius, int64_t own) {
    std::vector<int64_t> taken;
    // The query's own window blocks its surroundings but isn't a match, so it doesn't count
    // towards limit.
    if (own >= 0)
        taken.push_back(own);
    std::vector<std::pair<int64_t, double>> out;
    while (static_cast<int>(out.size()) < limit) {
        int64_t best = -1;
        for (int64_t p = 0; p < static_cast<int64_t>(d.size()); ++p) {
            bool free = std::isfinite(d[p]) && (radius < 0 || d[p] <= radius);
            for (int64_t t : taken)
                free = free && std::llabs(p - t) >= E;
            if (free && (best < 0 || d[p] < d[best]))
                best = p;
        }
        if (best < 0)
            break;
        taken.push_back(best);
        out.emplace_back(best, d[best]);
    }
    return out;
}

std::vector<std::vector<double>> windows(const std::vector<double>& series, int len) {
    std::vector<std::vector<double>> w;
    // Adding len to s, rather than subtracting it from the unsigned size, avoids wrapping when the
    // series is shorter than a window; the result is then empty. Ten values with len 4 give seven
    // windows, and a window's index is its start in the series.
    for (size_t s = 0; s + len <= series.size(); ++s)
        w.push_back(normalized(&series[s], len));
    return w;
}

std::string baselineMotifLine(const Motif& m) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "Motif is the pair ( %lld , %lld ) and the distance is %lf\n",
                  static_cast<long long>(m.loc1), static_cast<long long>(m.loc2), m.distance);
    return buf;
}

void expectBaselineReport(const RunResult& r, const std::string& firstLine) {
    static const std::regex timeLine(R"(^Execution Time : \d+\.\d{6}\n$)");
    ASSERT_EQ(r.status, 0) << r.out;
    const size_t cut = r.out.find('\n');
    // Must stop here without a newline, since npos + 1 would wrap to 0 below.
    ASSERT_NE(cut, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, cut + 1), firstLine);
    // regex_match has to cover the whole remainder, so extra output after the time line fails too.
    EXPECT_TRUE(std::regex_match(r.out.substr(cut + 1), timeLine)) << r.out;
}

void expectNoMotif(const RunResult& r) {
    const std::string tail = "ERROR : No Motif Found!!!\n\n";
    EXPECT_EQ(r.status, 1) << r.out;
    // Guards the unsigned subtraction below against output shorter than the message.
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.out.find("Motif Distance"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Motif is the pair"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("bsf "), std::string::npos) << r.out;
}

}  // namespace testsupport
