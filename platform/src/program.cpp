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

#include "motif/team.h"

namespace motif {

void preferSleepingThreads(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY"))
        return;
    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv);
}

namespace {

// Descriptors 0 to 2 opened on /dev/null where they are closed, before anything else is opened:
// the next open would take a closed one (the signal pipe read as standard input, a scratch file
// written with the report).
void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int d = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (d >= 0 && d != fd) {
            ::dup2(d, fd);
            ::close(d);
        }
    }
}

}  // namespace

int runProgram(int argc, char** argv, ErrorStyle style, int (*body)(int, char**)) {
    openStandardDescriptors();
    setErrorStyle(style);
    std::signal(SIGXFSZ, SIG_IGN);
    if (!isatty(STDOUT_FILENO))
        std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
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
        fail(MotifError(kErrMemory, "", false));
        status = 1;
    } catch (const std::length_error&) {
        fail(MotifError(kErrMemory, "", false));
        status = 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Cannot write the report to standard output: %s\n",
                     std::strerror(errno ? errno : EIO));
        if (Team* team = Team::current(); team && team->distributed())
            team->abort(1);
        return 1;
    }
    if (Team* team = Team::current())
        team->finish();
    return status;
}

}  // namespace motif
