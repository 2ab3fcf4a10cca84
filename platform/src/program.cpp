#include "motif/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "motif/team.h"

namespace motif {

void preferSleepingThreads(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY"))
        return;
    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv);
}

void pauseForTest(const char* stage) {
    const char* want = std::getenv("MOTIF_TEST_PAUSE");
    if (!want || std::strcmp(want, stage) != 0)
        return;
    std::fprintf(stderr, "motif: pausing at %s\n", stage);
    std::fflush(stderr);
    ::usleep(2'000'000);
}

namespace {

// The cause of a failed allocation that has none of its own: a memory limit (ulimit -v) met
// anywhere.
constexpr const char* kMoreMemory = "The search needs more memory than the process may take";

// Standard output was closed when the program started (and is /dev/null since).
bool gStdoutClosed = false;
// errno of the first write to standard output that failed; 0 while none has.
int gStdoutError = 0;

// Descriptors 0 to 2 opened on /dev/null where they are closed, before anything else is opened:
// the next open would take a closed one (the signal pipe read as standard input, a scratch file
// written with the report).
void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        gStdoutClosed |= fd == STDOUT_FILENO;
        const int d = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (d >= 0 && d != fd) {
            ::dup2(d, fd);
            ::close(d);
        }
    }
}

// Every write of standard output goes here: the first failure is kept with its errno (a full
// disk, a file size limit), as the stream's error flag alone does not say why, and the writes
// after it are dropped.
ssize_t writeStdout(void*, const char* data, size_t size) {
    size_t done = 0;
    while (gStdoutError == 0 && done < size) {
        const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            gStdoutError = n < 0 ? errno : EIO;
    }
    return static_cast<ssize_t>(done);
}

// Makes stdout a stream over descriptor 1 that writes through writeStdout, line-buffered as a
// terminal's is, so that a log shows every line at once. Where that stream cannot be made, the
// plain one stays.
void watchStdout() {
    const cookie_io_functions_t io{nullptr, writeStdout, nullptr, nullptr};
    std::FILE* f = ::fopencookie(nullptr, "w", io);
    if (!f) {
        if (!isatty(STDOUT_FILENO))
            std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
        return;
    }
    std::setvbuf(f, nullptr, _IOLBF, 1 << 16);
    stdout = f;
}

}  // namespace

int finishStdout(int status) {
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    const int err = errno;
    if (!failed && !gStdoutClosed)
        return status;
    const std::string why = gStdoutClosed ? std::string("standard output is closed")
                                          : std::strerror(gStdoutError ? gStdoutError
                                                          : err        ? err
                                                                       : EIO);
    std::fprintf(stderr, "Cannot write the report to standard output: %s\n%s\n\n", why.c_str(),
                 numberedMessage(kErrOutputFile).c_str());
    std::fflush(stderr);
    return 1;
}

int runProgram(int argc, char** argv, ErrorStyle style, int (*body)(int, char**)) {
    openStandardDescriptors();
    setErrorStyle(style);
    std::signal(SIGXFSZ, SIG_IGN);
    watchStdout();
    int status = 0;
    // In a team of processes, a member that fails ends every member: no partial answer. That no
    // pair has a motif is every member's finding, reported once by the first.
    auto fail = [](const MotifError& e) {
        Team* team = Team::current();
        const bool shared = team && team->distributed() && e.code == kErrNoMotif;
        if (!shared || team->root())
            reportError(e);
        if (team && team->distributed() && !shared)
            team->abort(1);
    };
    try {
        status = body(argc, argv);
    } catch (const MotifError& e) {
        fail(e);
        status = 1;
    } catch (const std::bad_alloc&) {
        fail(MotifError(kErrMemory, kMoreMemory));
        status = 1;
    } catch (const std::length_error&) {
        fail(MotifError(kErrMemory, kMoreMemory));
        status = 1;
    }
    if (finishStdout(0) != 0) {
        if (Team* team = Team::current(); team && team->distributed())
            team->abort(1);
        return 1;
    }
    if (Team* team = Team::current())
        team->finish();
    return status;
}

}  // namespace motif
