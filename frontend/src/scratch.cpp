#include "frontend/scratch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "motif/error.h"
#include "motif/output_files.h"
#include "motif/page_files.h"
#include "motif/program.h"

namespace motif::frontend {
namespace {

// A scratch directory the clean-up acts on.
struct Armed {
    std::string dir;
    bool keep = false;
    bool root = false;             // this process made or locked the directory for the whole run
    bool created = false;          // ... and made it: every file in it is the run's
    std::set<std::string> before;  // names in the directory when the run took it
    std::set<std::string> kept;    // ... of them, what a kept run listed in the lock file
};
// The armed directories, by path: one a run, and one for each search running at once in the
// Python module. Changed only while the record of files is held (ScratchFiles::hold), so a
// signal never finds one half made or half removed.
std::map<std::string, Armed> gArmed;
std::atomic<bool> gLineOpen{false};
int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gSignal = 0;  // the signal the clean-up thread is handling

bool isLock(const std::string& name) {
    return name == "lock" || name == "motif.lock";
}

// Removes what the run made in the armed directory `a`: this process's files and, for the process
// that took the directory, the files the other processes of the run made there (scratch names
// that were not there when it took it; in a directory the run made, every name), then the
// directory when the run made it. Only regular files of this user go, and only in the directory
// the run holds, wherever it is now. With `wait`, other processes may still be writing (an
// interrupted run over several processes): it repeats for up to a second while files appear.
// The caller holds the record of files.
void removeArmed(const Armed& a, bool wait) {
    ScratchFiles& files = ScratchFiles::process();
    if (!a.root) {
        files.remove(a.dir);
        return;
    }
    for (int round = 0; round < (wait ? 20 : 1); ++round) {
        if (round > 0)
            ::usleep(50'000);
        bool removed = false;
        for (const std::string& name : files.names(a.dir)) {
            if (isLock(name) ||
                (!a.created && (a.before.count(name) || !isScratchFile(name.c_str()))))
                continue;
            if (files.removeOwn(a.dir + "/" + name))
                removed = true;
        }
        const bool gone = files.remove(a.dir);
        if (!wait || (a.created ? gone : !removed))
            break;
    }
    // The lock files a kept run left go once none of the files it listed is left.
    if (a.kept.count("lock"))
        files.removeOwn(a.dir + "/lock");
    struct stat st;
    if (!a.kept.empty() && std::none_of(a.kept.begin(), a.kept.end(), [&](const std::string& name) {
            return files.stat(a.dir + "/" + name, st);
        }))
        files.removeOwn(a.dir + "/motif.lock");
}

// The lock file of a kept run lists the scratch files it left, after this first line.
constexpr char kManifestHead[] = "# scratch files a kept run left here\n";

// The names a kept run listed in the lock file open as `fd` (none when it lists nothing). Only a
// list in a regular file of this user with no other link is trusted: another user's lock file in
// a shared directory lists nothing of this user's to replace or remove.
std::set<std::string> readManifest(int fd) {
    std::set<std::string> names;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1 || st.st_size <= 0 || st.st_size > (64 << 20))
        return names;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    if (n <= 0)
        return names;
    text.resize(static_cast<size_t>(n));
    if (text.compare(0, sizeof kManifestHead - 1, kManifestHead) != 0)
        return names;
    for (size_t at = sizeof kManifestHead - 1; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string name = text.substr(at, end - at);
        if (isScratchFile(name.c_str()) && name != "motif.lock")
            names.insert(name);
        at = end + 1;
    }
    return names;
}

// Writes `names` into the lock file `path` (locked through `fd`), when it is empty or a list of
// this kind, a regular file of this user with no other link; otherwise it is left as it is.
void writeManifest(int fd, const std::string& path, const std::set<std::string>& names) {
    struct stat locked;
    if (fd < 0 || ::fstat(fd, &locked) != 0)
        return;
    const int out = ScratchFiles::process().open(path, O_WRONLY | O_NONBLOCK);
    if (out < 0)
        return;
    struct stat st;
    char head[sizeof kManifestHead - 1];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    const bool ours = ::fstat(out, &st) == 0 && st.st_ino == locked.st_ino &&
                      st.st_dev == locked.st_dev && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                      st.st_uid == ::geteuid() &&
                      (got == 0 || (got == static_cast<ssize_t>(sizeof head) &&
                                    std::memcmp(head, kManifestHead, sizeof head) == 0));
    if (ours) {
        std::string text = kManifestHead;
        for (const std::string& name : names)
            text += name + "\n";
        if (::ftruncate(out, 0) != 0 ||
            ::pwrite(out, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
            warning("Cannot list the kept scratch files in " + path + ": " + std::strerror(errno));
    }
    ::close(out);
}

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
    for (const auto& [dir, a] : gArmed)
        if (!a.keep) {
            removeArmed(a, true);
            removed = true;
        }
    if (removed)
        say("motif: interrupted; scratch directory removed\n");
    for (const auto& [dir, a] : gArmed)
        if (a.keep) {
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
    for (const auto& [dir, a] : gArmed)
        if (!a.keep)
            removeArmed(a, false);
    gArmed.clear();
    reportError(MotifError(kErrMemory, "The run was ended by a resource failure (see above)"));
}

}  // namespace

Scratch::Scratch(const std::string& dir, bool keep) : keep_(keep) {
    ScratchFiles& files = ScratchFiles::process();
    // Made, locked and armed in one step: a signal meanwhile waits, then finds it armed.
    auto hold = files.hold();
    // Held open from here on: the clean-up removes this directory's files wherever it is moved.
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        dir_ = files.makeTemporaryDirectory(tmp && *tmp ? tmp : "/tmp");
        created_ = true;
    } else {
        dir_ = dir;
        created_ = files.openDirectory(dir_, true);
    }
    pauseForTest("lock");
    try {
        lockFd_ = files.lock(path("motif.lock"), dir_);
    } catch (const MotifError&) {
        if (created_)
            files.remove(dir_);
        files.closeDirectory(dir_);
        throw;
    }
    Armed a;
    a.dir = dir_;
    a.keep = keep_;
    a.root = true;
    a.created = created_;
    a.before = created_ ? std::set<std::string>() : files.names(dir_);
    // What was there is the user's, never replaced, but for what a kept run of this program left.
    a.kept = readManifest(lockFd_);
    for (const std::string& name : a.before)
        if (!a.kept.count(name))
            protected_.insert(name);
    files.protect(dir_, protected_);
    gArmed[dir_] = std::move(a);
}

Scratch::Scratch(const std::string& dir, bool keep, int member, const std::string& protectedNames)
    : dir_(dir), keep_(keep), joined_(true), member_(member) {
    if (member_ == 0)
        return;  // the process that took the directory: its own Scratch cleans up
    ScratchFiles& files = ScratchFiles::process();
    auto hold = files.hold();
    files.openDirectory(dir_, false);
    for (size_t at = 0; at < protectedNames.size();) {
        const size_t end = std::min(protectedNames.find('\n', at), protectedNames.size());
        protected_.insert(protectedNames.substr(at, end - at));
        at = end + 1;
    }
    files.protect(dir_, protected_);
    Armed a;
    a.dir = dir_;
    a.keep = keep_;
    gArmed[dir_] = std::move(a);
}

std::string Scratch::stagePath(const std::string& base) const {
    return member_ == 0 ? path(base + ".f64") : path(base + "." + std::to_string(member_) + ".f64");
}

std::string Scratch::protectedNames() const {
    std::string list;
    for (const std::string& name : protected_)
        list += name + "\n";
    return list;
}

Scratch::~Scratch() {
    if (joined_ && member_ == 0)
        return;
    ScratchFiles& files = ScratchFiles::process();
    auto hold = files.hold();
    pauseForTest("clean");
    if (const auto it = gArmed.find(dir_); it != gArmed.end()) {
        const Armed& a = it->second;
        if (!keep_) {
            removeArmed(a, false);
        } else if (!joined_) {
            // The scratch files this run made, and those a kept run left that are still there: a
            // later run in this directory may replace them.
            std::set<std::string> mine;
            for (const std::string& name : files.names(dir_))
                if (name != "motif.lock" && isScratchFile(name.c_str()) &&
                    (!a.before.count(name) || a.kept.count(name)))
                    mine.insert(name);
            writeManifest(lockFd_, path("motif.lock"), mine);
        }
        gArmed.erase(it);
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
    files.closeDirectory(dir_);
    hold.unlock();
    // A signal that came during the clean-up ends the process as it would have without it: its
    // thread, now free to act, exits with 128 + its number.
    while (gSignal)
        ::pause();
}

void Scratch::refuseInput(const std::string& input) const {
    namespace fs = std::filesystem;
    if (input.empty() || input == "-")
        return;
    std::error_code ec1, ec2;
    const fs::path dir = fs::canonical(dir_, ec1);
    const fs::path file = fs::weakly_canonical(input, ec2);
    if (ec1 || ec2)
        return;
    if (std::mismatch(dir.begin(), dir.end(), file.begin(), file.end()).first == dir.end())
        error(kErrOutputFile, "Input file " + input + " lies inside the scratch directory " + dir_ +
                                  ", whose files the run writes");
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
