#include "frontend/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "motif/error.h"

namespace motif::frontend {
namespace {

// What the handler needs, set before it is armed and read only by it.
char gDir[4096];
volatile sig_atomic_t gArmed = 0;
volatile sig_atomic_t gAll = 0;  // the run made the directory: every file in it is the run's
volatile sig_atomic_t gKeep = 0;
volatile sig_atomic_t gLineOpen = 0;

bool allDigits(const char* s, const char** end) {
    const char* p = s;
    while (*p >= '0' && *p <= '9')
        ++p;
    *end = p;
    return p != s;
}

// Removes the run's files from `dir`, and the directory itself when the run made it. Only
// async-signal-safe calls: open, getdents64 (a plain system call), unlinkat, close, rmdir.
// Removing entries while listing may hide others, so it lists again until a listing removes
// nothing.
void removeFiles(const char* dir, bool all) {
    alignas(8) char buf[8192];
    for (int round = 0; round < 1000; ++round) {
        const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        bool removed = false;
        for (;;) {
            const ssize_t n = ::getdents64(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t off = 0; off < n;) {
                const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
                off += d->d_reclen;
                const char* name = d->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                    continue;
                if ((all || isScratchFile(name)) && ::unlinkat(fd, name, 0) == 0)
                    removed = true;
            }
        }
        ::close(fd);
        if (!removed)
            break;
    }
    if (all)
        ::rmdir(dir);
}

void say(const char* text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void onInterrupt(int sig) {
    if (gLineOpen)
        say("\n");
    if (gArmed && !gKeep) {
        removeFiles(gDir, gAll);
        say("motif: interrupted; scratch directory removed\n");
    } else if (gArmed) {
        say("motif: interrupted; scratch directory kept: ");
        say(gDir);
        say("\n");
    } else {
        say("motif: interrupted\n");
    }
    ::_exit(128 + sig);
}

}  // namespace

bool isScratchFile(const char* name) {
    if (std::strcmp(name, "lock") == 0 || std::strcmp(name, "motif.lock") == 0 ||
        std::strcmp(name, "ref.txt") == 0 || std::strcmp(name, "motif-input.f64") == 0)
        return true;
    const char* end = nullptr;
    if (std::strncmp(name, "motif-input.", 12) == 0 && allDigits(name + 12, &end) &&
        std::strcmp(end, ".f64") == 0)
        return true;  // another process's copy of the input in a run of several
    if (std::strncmp(name, "p_", 2) != 0)
        return false;
    const char* p = name + 2;
    if (std::strncmp(p, "desc_", 5) == 0)
        p += 5;
    if (!allDigits(p, &end))
        return false;
    if (*end == '_' && !allDigits(end + 1, &end))
        return false;
    return *end == '\0';
}

Scratch::Scratch(const std::string& dir, bool keep) : keep_(keep) {
    const auto fail = [](const std::string& what, const std::string& path) {
        error(kErrOutputFile, what + " " + path + ": " + std::strerror(errno));
    };
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : "/tmp";
        std::string tmpl = base + "/motif-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            fail("Cannot create scratch directory in", base);
        dir_ = tmpl;
        created_ = true;
    } else {
        dir_ = dir;
        if (::mkdir(dir_.c_str(), 0777) == 0)
            created_ = true;
        else if (errno != EEXIST)
            fail("Cannot create scratch directory", dir_);
        struct stat st;
        if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (errno == 0)
                errno = ENOTDIR;
            fail("Cannot use scratch directory", dir_);
        }
    }
    const std::string lock = path("motif.lock");
    lockFd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lockFd_ < 0)
        fail("Cannot create lock file", lock);
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        created_ = false;  // the other run's files are not this run's to remove
        error(kErrOutputFile, "Scratch directory " + dir_ + " is in use by another run");
    }
    if (dir_.size() < sizeof gDir) {
        std::memcpy(gDir, dir_.c_str(), dir_.size() + 1);
        gAll = created_;
        gKeep = keep_;
        gArmed = 1;
    }
}

Scratch::Scratch(const std::string& dir, bool keep, int member)
    : dir_(dir), keep_(keep), joined_(true), member_(member) {}

std::string Scratch::stagePath() const {
    return member_ == 0 ? path("motif-input.f64")
                        : path("motif-input." + std::to_string(member_) + ".f64");
}

Scratch::~Scratch() {
    if (joined_) {
        if (!keep_)
            ::unlink(stagePath().c_str());
        return;
    }
    gArmed = 0;
    if (!keep_)
        removeFiles(dir_.c_str(), created_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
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
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    sigfillset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void setProgressLineOpen(bool open) {
    gLineOpen = open;
}

}  // namespace motif::frontend
