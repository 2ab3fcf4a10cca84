#include "motif/error.h"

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
namespace {

ErrorStyle gStyle;

const char* messageOf(int id) {
    switch (id) {
        case kErrMemory:
            return "ERROR : Memory can't be allocated!!!\n\n";
        case kErrFileNotFound:
            return "ERROR : File not Found!!!\n\n";
        case kErrOutputFile:
            return "ERROR : Can't create Output File!!!\n\n";
        case kErrArgCount:
            return "ERROR : Invalid Number of Arguments!!!\n\n";
        case kErrDescriptor:
            return "ERROR : Can't create page descriptors!!!\n\n";
        case kErrCorruptPage:
            return "ERROR : Page has been corrupted!!!\n\n";
        case kErrInvalidArgument:
            return "ERROR : Invalid Argument!!!\n\n";
        case kErrInvalidInput:
            return "ERROR : Invalid Input File!!!\n\n";
        case kErrNoMotif:
            return "ERROR : No Motif Found!!!\n\n";
        default:
            return nullptr;
    }
}

}  // namespace

void setErrorStyle(ErrorStyle style) {
    gStyle = style;
}

void pauseIfInteractive() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return;
    std::fputs("Press Enter to continue . . .\n", stdout);
    std::fflush(stdout);
    int c;
    do {
        c = std::getchar();
    } while (c != '\n' && c != EOF);
}

MotifError::MotifError(int c, std::string d, bool has)
    : std::runtime_error(has ? d : "error " + std::to_string(c)),
      code(c),
      detail(std::move(d)),
      hasDetail(has) {}

void error(int id) {
    throw MotifError(id, "", false);
}

void error(int id, const std::string& detail) {
    throw MotifError(id, detail);
}

void reportError(const MotifError& e) {
    const char* msg = messageOf(e.code);
    // A redirected run must never fail silently: the lines go to standard error as well.
    const bool copy = !isatty(STDOUT_FILENO);
    for (std::FILE* f : {stdout, stderr}) {
        if (f == stderr && !copy)
            break;
        if (e.hasDetail)
            std::fprintf(f, "%s\n", e.detail.c_str());
        if (msg)
            std::fputs(msg, f);
        std::fflush(f);
    }
    if (gStyle.pause)
        pauseIfInteractive();
}

void warning(const std::string& text) {
    std::fprintf(stderr, "Warning: %s\n", text.c_str());
}

void preferSleepingThreads(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY"))
        return;
    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv);
}

int runProgram(int argc, char** argv, ErrorStyle style, int (*body)(int, char**)) {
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
