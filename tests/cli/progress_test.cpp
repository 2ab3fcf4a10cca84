// The motif program's progress line on a terminal (a pseudo-terminal for standard error) while a
// profile runs, and Ctrl-C in the middle of one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

using testsupport::ScratchDir;

// White noise: the profile's pairs barely prune, so its kernel runs for a while.
void writeNoise(const std::string& path, int64_t n) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    std::vector<double> v(n);
    for (double& x : v)
        x = normal(rng);
    testsupport::writeSeries(path, v);
}

// What a run with standard error on a pseudo-terminal wrote there, and how it ended.
struct PtyRun {
    std::string err;
    int status = -1;
};

// Runs `args` of the motif program in `dir`, standard error on a pseudo-terminal, standard output
// to /dev/null. `watch` sees what came so far as it comes and may act on the run (its pid),
// once: it returns true when it did. A run silent for 60 s, or still going 60 s after `watch`
// acted, is killed, so that a hang fails instead of stalling the suite.
PtyRun runOnPty(const ScratchDir& dir, std::vector<std::string> args,
                const std::function<bool(const std::string&, pid_t)>& watch) {
    PtyRun r;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return r;
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    args.insert(args.begin(), MOTIF_BIN);
    const pid_t pid = testsupport::startProgram(args, dir.str(), out, slave);
    close(slave);
    close(out);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    bool acted = false;
    for (;;) {
        char buf[4096];
        const ssize_t got = read(master, buf, sizeof buf);
        if (got > 0) {
            r.err.append(buf, static_cast<size_t>(got));
            if (!acted)
                deadline = Clock::now() + std::chrono::seconds(60);
            acted = acted || watch(r.err, pid);
            continue;
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            break;  // EIO: the program closed the terminal, it has ended
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "the run did not end; it wrote:\n" << r.err;
            kill(pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(master);
    r.status = testsupport::waitProgram(pid);
    return r;
}

// The lines drawn over each other on the terminal: the text between carriage returns.
std::vector<std::string> drawn(const std::string& err) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : err) {
        if (c == '\r' || c == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

TEST(MotifProgress, AProfileShowsItsStagesOnATerminal) {
    ScratchDir dir;
    writeNoise(dir.str("noise.txt"), 100000);
    const PtyRun r =
        runOnPty(dir, {"series", "noise.txt", "-L", "64", "--profile", "p", "--threads", "1"},
                 [](const std::string&, pid_t) { return false; });
    ASSERT_EQ(r.status, 0) << r.err;
    // The profile's kernel is drawn as it goes: its share on at least one line of its own.
    int profileLines = 0;
    for (const std::string& line : drawn(r.err))
        if (line.find("profile: diagonals ") != std::string::npos &&
            line.find("%, ") != std::string::npos && line.find(" elapsed") != std::string::npos)
            ++profileLines;
    EXPECT_GE(profileLines, 1) << r.err;
}

TEST(MotifProgress, CtrlCStopsAProfileWithTheInterruptedStatus) {
    ScratchDir dir;
    writeNoise(dir.str("noise.txt"), 300000);
    const PtyRun r =
        runOnPty(dir, {"series", "noise.txt", "-L", "128", "--profile", "p", "--threads", "2"},
                 [](const std::string& err, pid_t pid) {
                     if (err.find("profile: diagonals") == std::string::npos)
                         return false;
                     kill(pid, SIGINT);  // in the middle of the profile's kernel
                     return true;
                 });
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("motif: interrupted"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.str("p_distance.npy")));
}

}  // namespace
