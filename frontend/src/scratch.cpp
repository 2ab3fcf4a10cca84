#include "frontend/scratch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <thread>

#include "motif/error.h"
#include "motif/output_files.h"
#include "motif/program.h"

namespace motif::frontend {
namespace {

// The armed scratch directories, by path: one a run, and one for each search running at once in
// the Python module. Changed only while the record of files is held (ScratchFiles::hold), so a
// signal never finds one half made or half removed.
std::map<std::string, const ScratchDir*> gArmed;
std::atomic<bool> gLineOpen{false};
int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gSignal = 0;  // the signal the clean-up thread is handling

void say(const char* text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// The handler only passes the signal on; the clean-up runs on its own thread, where it may take
// locks and wait for a file being made to be recorded.
void onSignal(int sig) {
    gSignal = sig;
    const unsigned char c = static_cast<unsigned char>(sig);
    ssize_t ignored = ::write(gSignalPipe[1], &c, 1);
    (void)ignored;
}

[[noreturn]] void cleanUpAndExit(int sig) {
    auto hold = ScratchFiles::process().hold();
    // Outputs being written go: the old ones stay as they were.
    OutputFiles::removeAll();
    std::fflush(stdout);  // what the report printed so far
    if (gLineOpen)
        say("\n");
    bool removed = false;
    for (const auto& [dir, d] : gArmed)
        if (!d->kept()) {
            d->removeFiles(true);
            removed = true;
        }
    if (removed)
        say("motif: interrupted; scratch directory removed\n");
    for (const auto& [dir, d] : gArmed)
        if (d->kept()) {
            say("motif: interrupted; scratch directory kept: ");
            say(dir.c_str());
            say("\n");
        }
    if (gArmed.empty())
        say("motif: interrupted\n");
    ::_exit(128 + sig);
}

// Leaving through exit() with the directory armed means a library ended the process (as the
// thread runtime does when it cannot start a thread): the files go, and the message says so.
void onExit() {
    auto hold = ScratchFiles::process().hold();
    OutputFiles::removeAll();
    if (gArmed.empty())
        return;
    for (const auto& [dir, d] : gArmed)
        if (!d->kept())
            d->removeFiles(false);
    gArmed.clear();
    reportError(MotifError(kErrMemory, "The run was ended by a resource failure (see above)"));
}

}  // namespace

Scratch::Scratch(const std::string& dir, bool keep) : keep_(keep) {
    // Made, locked and armed in one step: a signal meanwhile waits, then finds it armed.
    auto hold = ScratchFiles::process().hold();
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::make_unique<ScratchDir>(
        dir.empty() ? (tmp && *tmp ? tmp : "/tmp") : dir,
        ScratchDirOptions{.fresh = dir.empty(), .cleanUp = true, .keep = keep});
    path_ = dir_->dir();
    gArmed[path_] = dir_.get();
}

Scratch::Scratch(const std::string& dir, bool keep, int member, const std::string& protectedNames,
                 const std::string& identity)
    : path_(dir), keep_(keep), member_(member) {
    if (member_ == 0)
        return;  // the process that took the directory: its own Scratch cleans up
    ScratchDirOptions options{.join = true, .cleanUp = true, .keep = keep, .identity = identity};
    for (size_t at = 0; at < protectedNames.size();) {
        const size_t end = std::min(protectedNames.find('\n', at), protectedNames.size());
        options.protectedNames.insert(protectedNames.substr(at, end - at));
        at = end + 1;
    }
    auto hold = ScratchFiles::process().hold();
    dir_ = std::make_unique<ScratchDir>(dir, options);
    gArmed[path_] = dir_.get();
}

std::string Scratch::stagePath(const std::string& base) const {
    return path(stagedCopyName(base, member_));
}

std::string Scratch::protectedNames() const {
    std::string list;
    if (dir_)
        for (const std::string& name : dir_->protectedNames())
            list += name + "\n";
    return list;
}

Scratch::~Scratch() {
    if (!dir_)
        return;
    auto hold = ScratchFiles::process().hold();
    pauseForTest("clean");
    if (const auto it = gArmed.find(path_); it != gArmed.end() && it->second == dir_.get()) {
        dir_->cleanUp();
        gArmed.erase(it);
    }
    dir_.reset();  // lets go of the lock and of the directory
    hold.unlock();
    // A signal that came during the clean-up ends the process as it would have without it: its
    // thread, now free to act, exits with 128 + its number.
    while (gSignal)
        ::pause();
}

void Scratch::refuseInput(const std::string& input) const {
    if (input.empty() || input == "-")
        return;
    refuseInputIn(path_, input);
}

void installInterruptHandler() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    if (::pipe2(gSignalPipe, O_CLOEXEC) != 0)
        error(kErrMemory,
              std::string("Cannot set up the interrupt handler: ") + std::strerror(errno));
    try {
        std::thread([] {
            // What this thread writes (the rest of the report, its message) to a pipe whose
            // reader is gone, as a closed session's, fails instead of ending the process before
            // the clean-up.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            unsigned char c = 0;
            while (::read(gSignalPipe[0], &c, 1) < 0 && errno == EINTR) {
            }
            cleanUpAndExit(c);
        }).detach();
    } catch (const std::system_error& e) {
        error(kErrMemory, std::string("Cannot start the interrupt handler's thread: ") + e.what());
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART;
    sigfillset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed terminal or session (SIGHUP) ends the run as SIGTERM does, unless the run was
    // started to outlive it (nohup: SIGHUP ignored), which it then does.
    // So does a reader of the report that went away (SIGPIPE: `motif ... | head`), unless the
    // run was started with it ignored.
    for (const int sig : {SIGHUP, SIGPIPE}) {
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
            sigaction(sig, &sa, nullptr);
    }
    ScratchFiles::process();  // made before the exit handler is registered, so it outlives it
    std::atexit(onExit);
}

void setProgressLineOpen(bool open) {
    gLineOpen = open;
}

}  // namespace motif::frontend
