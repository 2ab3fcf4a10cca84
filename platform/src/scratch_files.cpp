#include "motif/scratch_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "motif/error.h"

namespace motif {
namespace {

// What sits under a name that a scratch file was to take, for the message that refuses it.
const char* whatIsThere(const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (S_ISDIR(st.st_mode))
        return "a directory";
    if (!S_ISREG(st.st_mode))
        return "a special file";
    if (st.st_uid != ::geteuid())
        return "another user's file";
    if (st.st_nlink != 1)
        return "a file with other hard links";
    return nullptr;  // a plain file of this user: a scratch file of an earlier run, or this one's
}

[[noreturn]] void planted(const std::string& path, const char* what) {
    error(kErrOutputFile, "Scratch file " + path + " already exists as " + what +
                              ": the run did not make it and leaves it as it is (remove it or "
                              "use another scratch directory)");
}

// Whether `s` starts with a digit; `end` is set after the digits.
bool allDigits(const char* s, const char** end) {
    const char* p = s;
    while (*p >= '0' && *p <= '9')
        ++p;
    *end = p;
    return p != s;
}

}  // namespace

bool isScratchFile(const char* name) {
    if (std::strcmp(name, "lock") == 0 || std::strcmp(name, "motif.lock") == 0 ||
        std::strcmp(name, "ref.txt") == 0 || std::strcmp(name, "cells.bin") == 0 ||
        std::strcmp(name, "cells.idx") == 0)
        return true;
    const char* end = nullptr;
    // The copies of the input, of a join's second input and of both joined: "motif-input.f64",
    // and "motif-input.3.f64" for another process's in a run of several.
    for (const char* base : {"motif-input.", "motif-join.", "motif-joined."}) {
        const size_t n = std::strlen(base);
        if (std::strncmp(name, base, n) != 0)
            continue;
        if (std::strcmp(name + n, "f64") == 0 ||
            (allDigits(name + n, &end) && std::strcmp(end, ".f64") == 0))
            return true;
    }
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

ScratchFiles& ScratchFiles::process() {
    static ScratchFiles files;
    return files;
}

int ScratchFiles::create(const std::string& path, int failCode) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (int attempt = 0;; ++attempt) {
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            files_.insert(path);
            return fd;
        }
        if (errno != EEXIST)
            failOn(failCode, "Cannot create", path);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT && attempt < 3)
                continue;  // gone meanwhile: try again
            failOn(failCode, "Cannot create", path);
        }
        if (attempt > 0)
            planted(path, "a file made meanwhile");
        if (const char* what = whatIsThere(st))
            planted(path, what);
        if (!files_.count(path) && isProtected(path))
            planted(path, "a file that was there before the run");
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            failOn(kErrOutputFile, "Cannot replace", path);
    }
}

bool ScratchFiles::makeDirectory(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (::mkdir(path.c_str(), 0700) == 0) {
        dirs_.push_back(path);
        return true;
    }
    if (errno != EEXIST)
        failOn(kErrOutputFile, "Cannot create scratch directory", path);
    return false;
}

std::string ScratchFiles::makeTemporaryDirectory(const std::string& base) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string tmpl = base + "/motif-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        failOn(kErrOutputFile, "Cannot create scratch directory in", base);
    dirs_.push_back(tmpl);
    return tmpl;
}

void ScratchFiles::rename(const std::string& from, const std::string& to) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!files_.count(from))
        error(kErrOutputFile, "Scratch file " + from + " was not made by this run");
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        if (const char* what = whatIsThere(st);
            what && !(S_ISREG(st.st_mode) && st.st_uid == ::geteuid()))
            planted(to, what);
    }
    if (std::rename(from.c_str(), to.c_str()) != 0)
        failOn(kErrOutputFile, "Cannot rename " + from + " to", to);
    files_.erase(from);
    files_.insert(to);
}

void ScratchFiles::protect(const std::string& dir, const std::set<std::string>& names) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    protected_[dir] = names;
}

bool ScratchFiles::isProtected(const std::string& path) const {
    const size_t slash = path.rfind('/');
    const auto it = protected_.find(slash == std::string::npos ? "." : path.substr(0, slash));
    return it != protected_.end() && it->second.count(path.substr(slash + 1)) > 0;
}

int ScratchFiles::lock(const std::string& path, const std::string& dir) {
    int fd = -1;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            locks_.insert(path);
    }
    if (fd < 0 && errno == EEXIST) {
        // A lock file left by an earlier run (or another run's, which the lock below tells):
        // opened for its lock only, never written, and not this run's to remove.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            error(kErrOutputFile, "Lock file " + path + " is not a regular file");
        }
        if (fd < 0 && errno == ELOOP)
            error(kErrOutputFile, "Lock file " + path + " is a symbolic link");
    }
    if (fd < 0)
        failOn(kErrOutputFile, "Cannot create lock file", path);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            std::lock_guard<std::recursive_mutex> hold(mutex_);
            locks_.erase(path);  // the other run's lock now
            error(kErrOutputFile, "Scratch directory " + dir + " is in use by another run");
        }
        errno = err;
        failOn(kErrOutputFile, "Cannot lock scratch directory", dir);
    }
    return fd;
}

bool ScratchFiles::remove(const std::string& dir) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string prefix = dir.empty() ? std::string() : dir + "/";
    // Lock files go last: until they do, no other run can take the directory.
    for (std::set<std::string>* set : {&files_, &locks_}) {
        for (auto it = set->begin(); it != set->end();) {
            if (it->compare(0, prefix.size(), prefix) == 0) {
                ::unlink(it->c_str());
                it = set->erase(it);
            } else {
                ++it;
            }
        }
    }
    bool gone = true;
    for (size_t k = dirs_.size(); k-- > 0;) {  // the deepest, made last, first
        if (!dir.empty() && dirs_[k] != dir)
            continue;
        if (::rmdir(dirs_[k].c_str()) == 0 || errno == ENOENT)
            dirs_.erase(dirs_.begin() + static_cast<std::ptrdiff_t>(k));
        else
            gone = false;
    }
    return gone;
}

int openScratchFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        failOn(kErrCorruptPage, "Cannot open", path);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        error(kErrCorruptPage, "Scratch file " + path +
                                   " is no longer the run's own file: it was replaced meanwhile");
    }
    return fd;
}

}  // namespace motif
