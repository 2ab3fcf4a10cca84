#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory, removed with everything in it when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str(const std::string& name = "") const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Starts `argv` (argv[0] is the program path) in `cwd` without waiting: standard input from
// /dev/null, standard output and error to the given descriptors. Returns the child's pid.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& cwd, int outFd,
                   int errFd);

// Waits for a started program: its exit status, or 128 + signal number.
int waitProgram(pid_t pid);

// Runs `argv` (argv[0] is the program path) in `cwd` with standard input from /dev/null.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd);

// As runProgram, but standard output goes to the file `outPath` (e.g. /dev/full), so `out` of the
// result stays empty.
RunResult runProgramTo(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::string& outPath);

void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);
// Writes one value per line with 17 significant digits, so the values read back exactly.
void writeSeries(const std::string& path, const std::vector<double>& values);

// Deterministic random walk of `n` values.
std::vector<double> randomWalk(int64_t n, uint64_t seed);

struct Motif {
    double distance;
    int64_t loc1, loc2;
};

// The result line of the in-memory baselines for `m`.
std::string baselineMotifLine(const Motif& m);

// Checks a baseline's successful run: exit 0, `firstLine` exactly, then a well-formed time line.
void expectBaselineReport(const RunResult& r, const std::string& firstLine);

// Checks a run that found no admissible pair: exit 1, the no-motif message last, no motif line.
void expectNoMotif(const RunResult& r);

// Z-normalised copy of `n` values with their population mean and standard deviation, computed
// in long double from the residuals from the first value (accurate at any offset) independently
// of the programs; all NaN for an object that is flat
// or holds a value that is not finite (the suite's rule).
std::vector<double> normalized(const double* v, int n);

// Brute-force motif over all pairs of objects whose locations differ by at least `clear`;
// objects are rows of `len` values. Sentinel distance when no pair exists.
Motif bruteForce(const std::vector<std::vector<double>>& objects, int64_t clear);

// All z-normalised windows of `len` values of a series.
std::vector<std::vector<double>> windows(const std::vector<double>& series, int len);

// Exact distance of two z-normalised objects.
double exactDistance(const std::vector<double>& a, const std::vector<double>& b);

// The top-k motifs by repeated brute force: motif j is the closest pair (locations at least
// `zone` apart) among the objects left, and then the objects within `zone` of its two objects
// are left out.
std::vector<Motif> topMotifs(std::vector<std::vector<double>> objects, int64_t zone, int k);

// Every object's nearest neighbour: distance (inf where none) and index (-1 where none, ties
// to the smaller index).
struct Neighbours {
    std::vector<double> distance;
    std::vector<int64_t> index;
};
// Of every object of `a`, among those of `b`; with `self` (b is a), those at least `clear` away.
Neighbours profile(const std::vector<std::vector<double>>& a,
                   const std::vector<std::vector<double>>& b, int64_t clear, bool self);

// The discords of a profile's distances: greedily the largest finite one, each at least `zone`
// from the ones before; at most k of them.
std::vector<int64_t> discords(const std::vector<double>& distance, int k, int64_t zone);

// The matches of a query from every window's distance `d` (inf: no window): nearest first (ties
// to the smaller location), each at least E from the ones before and from the query's own window
// (-1: none), within `radius` (negative: any), at most `limit`; (location, distance) each.
std::vector<std::pair<int64_t, double>> greedyMatches(const std::vector<double>& d, int limit,
                                                      int64_t E, double radius, int64_t own);

}  // namespace testsupport
