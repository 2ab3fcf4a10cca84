/*
 * Turns the command line of a program into checked values and works out how much memory and how
 * many threads the run can have. parseDriverOptions walks the arguments and hands numbers to
 * intArg and parseSize; a value that fails its check ends in error() with the offending text
 * quoted. Thread counts go on to resolveThreads, which picks a number and has probeThreads start
 * that many before the count is returned. In a run of several processes the options must be parsed
 * by every member, because the seed is agreed through a collective broadcast.
 */
#include "motif/args.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "motif/clock.h"
#include "motif/error.h"
#include "motif/program.h"
#include "motif/team.h"

namespace motif {
namespace {

// Does not return, so callers carry on below a failed check without an else.
[[noreturn]] void reject(const char* text, const char* what, const char* why) {
    error(kErrInvalidArgument,
          std::string("Invalid ") + what + ": " + quoteInput(text) + " (" + why + ")");
}

}  // namespace

int64_t positiveArg(const char* text, const char* what) {
    const char* end = text + std::strlen(text);
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text, end, value);
    // Tested first because from_chars leaves value at 0 on overflow, and the next check would then
    // report a huge number as not being a whole number of at least 1.
    if (ec == std::errc::result_out_of_range)
        reject(text, what, "too large");
    // ptr must reach the end of the text, so "12x" is refused although 12 was parsed; "0" and "-5"
    // parse fully and fail on value < 1.
    if (ec != std::errc() || ptr != end || value < 1)
        reject(text, what, "expected a whole number of at least 1");
    return value;
}

int intArg(const char* text, const char* what) {
    const int64_t value = positiveArg(text, what);
    if (value > INT_MAX)
        reject(text, what, "too large");
    return static_cast<int>(value);
}

// Options come first: the loop stops at the first argument that is not one, and everything from
// there on is positional, even if it starts with "--". A bare "--" also ends the options and is
// itself kept as a positional.
DriverOptions parseDriverOptions(int argc, char** argv, const char* usage, size_t positional,
                                 bool memoryOption) {
    DriverOptions o;
    bool haveSeed = false;
    int a = 1;
    for (; a < argc; ++a) {
        const std::string opt = argv[a];
        if (opt == "--help" || opt == "-h") {
            std::fputs(usage, stdout);
            std::exit(finishStdout(0));
        }
        if (opt == "--fast") {
            o.fast = true;
            continue;
        }
        // Without memoryOption, "--memory" falls through to the unknown-option error below.
        if (opt == "--temp" || opt == "--seed" || opt == "--threads" ||
            (opt == "--memory" && memoryOption)) {
            if (a + 1 >= argc)
                error(kErrArgCount, "Option " + opt + " needs a value");
            const char* value = argv[++a];
            if (opt == "--temp") {
                o.scratchDir = value;
            } else if (opt == "--memory") {
                o.memory = parseSize(value);
            } else if (opt == "--threads") {
                const std::string v = value;
                // "0" asks for the automatic count and is compared as text, since intArg refuses
                // anything below 1.
                o.threads = v == "0" ? resolveThreads(0)
                                     : resolveThreads(intArg(value, "number of threads"));
            } else {
                char* endp = nullptr;
                // strtoull reports overflow only through errno and never clears it, so an older
                // error would otherwise reject a good seed.
                errno = 0;
                o.seed = std::strtoull(value, &endp, 10);
                // strtoull accepts a minus sign and wraps the value, turning "-1" into 2^64 - 1,
                // hence the explicit test for '-'.
                if (*value == '\0' || *value == '-' || *endp != '\0' || errno != 0)
                    error(kErrInvalidArgument, "Invalid seed: " + quoteInput(value));
                haveSeed = true;
            }
        } else if (opt.size() > 2 && opt.compare(0, 2, "--") == 0) {
            error(kErrArgCount, "Unknown option " + opt);
        } else {
            break;
        }
    }
    for (; a < argc; ++a)
        o.positional.push_back(argv[a]);
    if (o.positional.size() != positional) {
        std::fputs(usage, stderr);
        error(kErrArgCount);
    }
    if (!haveSeed)
        o.seed = clockSeed();
    // The processes of one run draw the same references: the first one's seed.
    Team* team = Team::current();
    // Collective, so it runs whether or not this member was given a seed; the value drawn or
    // parsed above is replaced by the first member's.
    if (team)
        o.seed = team->broadcast(o.seed);
    if (!team || team->root())
        std::fprintf(stderr, "Reference seed: %" PRIu64 " (repeat with --seed %" PRIu64 ")\n",
                     o.seed, o.seed);
    return o;
}

void checkSubsequenceLength(int64_t values, int64_t length, bool pairsWithin) {
    if (length > values)
        error(kErrInvalidArgument, "Invalid subsequence length: " + std::to_string(length) +
                                       " is above the number of values " + std::to_string(values));
    // Two windows a full length apart need 2 * length values: length 5 fits in 10 values (starts 0
    // and 5) but not in 9, where 9 / 2 = 4. Halving values avoids overflow from doubling length.
    if (pairsWithin && values / 2 < length)
        error(kErrInvalidArgument, "Invalid subsequence length: " + std::to_string(length) +
                                       " leaves no two windows " + std::to_string(length) +
                                       " apart in " + std::to_string(values) + " values");
}

uint64_t parseSize(const std::string& text) {
    const auto bad = [&]() -> uint64_t {
        error(kErrInvalidArgument, "Invalid memory size: " + quoteInput(text) +
                                       " (expected bytes or a size such as 512M or 2G)");
    };
    size_t i = 0;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
        ++i;
    if (i == 0)
        return bad();
    double number = 0;
    try {
        size_t used = 0;
        number = std::stod(text.substr(0, i), &used);
        // stod stops at a second point: of "1.2.3" it uses 3 characters out of 5.
        if (used != i)
            return bad();
    } catch (const std::exception&) {
        return bad();
    }
    std::string suffix = text.substr(i);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    int shift = 0;
    if (!suffix.empty() && suffix != "B") {
        const std::string units = "KMGT";
        const size_t u = units.find(suffix[0]);
        const std::string rest = suffix.substr(1);
        if (u == std::string::npos || !(rest.empty() || rest == "B" || rest == "IB"))
            return bad();
        // K, M, G and T are powers of 1024: "512M" finds u = 1, so shift is 20 and the result 512
        // * 2^20 = 536870912.
        shift = 10 * static_cast<int>(u + 1);
    }
    const double bytes = std::ldexp(number, shift);
    // The negated comparison also refuses NaN. The upper limit lies below 2^63, so the conversion
    // to an integer cannot overflow.
    if (!(bytes >= 1) || bytes > 9.0e18)
        return bad();
    return static_cast<uint64_t>(bytes);
}

// Returns 0 when the figure cannot be read, so callers must treat 0 as unknown.
uint64_t availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream in(line);
        std::string key;
        uint64_t kb = 0;
        if (in >> key >> kb && key == "MemAvailable:")
            return kb * 1024;
    }
    return 0;
}

int usableCores() {
    // The affinity mask counts only the cores this process may run on, which can be fewer than the
    // machine has.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// Starts `count` threads that all wait until the last one is up, then lets them go: the thread
// runtime ends the process when it cannot start a thread, so a count the system cannot give
// is found here first. Code 1 when a thread cannot be started.
void probeThreads(int count) {
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    struct Probe {
        std::mutex* mu;
        std::condition_variable* cv;
        bool* go;
    } probe{&mu, &cv, &go};
    const auto wait = [](void* arg) -> void* {
        auto* p = static_cast<Probe*>(arg);
        std::unique_lock<std::mutex> lock(*p->mu);
        p->cv->wait(lock, [p] { return *p->go; });
        return nullptr;
    };
    std::vector<pthread_t> started;
    int rc = 0;
    for (int k = 0; k < count; ++k) {
        pthread_t t;
        rc = ::pthread_create(&t, nullptr, wait, &probe);
        if (rc != 0)
            break;
        started.push_back(t);
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        // Set even when a start failed, so that the threads already waiting can finish. They use
        // this function's locals and must be joined before it returns or reports.
        go = true;
    }
    cv.notify_all();
    for (pthread_t t : started)
        ::pthread_join(t, nullptr);
    // Both figures add one for the calling thread, which count leaves out.
    if (rc != 0)
        error(kErrMemory, "Cannot start " + std::to_string(count + 1) + " threads (" +
                              std::to_string(started.size() + 1) +
                              " could be): " + std::strerror(rc) + "; give fewer with --threads");
}

}  // namespace

int resolveThreads(int64_t n) {
    int threads = 1;
    if (n > 0) {
        threads = static_cast<int>(std::min<int64_t>(n, 4096));
    } else {
        const int machine = std::max(1u, std::thread::hardware_concurrency());
        const int mine = usableCores();
        // Processes an MPI launcher started on this machine, free to run on any core, share them.
        int local = 1;
        // A mask smaller than the machine means this process already has its own cores, so they
        // are not divided again. With 16 free cores and 4 local processes each gets 4 threads;
        // with 2 cores, 2 / 4 = 0 is raised to 1.
        if (const char* v = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE"); v && mine >= machine)
            local = std::max(1, std::atoi(v));
        threads = std::max(1, mine / local);
    }
    // The calling thread is one of the team, so only the others are tried.
    probeThreads(threads - 1);
    return threads;
}

// Looks at the first argument only, and leaves ending the program to the caller.
bool wantsHelp(int argc, char** argv, const char* usage) {
    if (argc < 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0))
        return false;
    std::fputs(usage, stdout);
    return true;
}

}  // namespace motif
