#include "motif/scratch_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "motif/error.h"
#include "motif/program.h"

namespace motif {

// A directory held by this process: its descriptor and, when this process made it, the
// directory it was made in and its name there, to remove it by.
struct ScratchFiles::Directory {
    int fd = -1;
    int parent = -1;  // -1 once removed, or when this process did not make it
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
    int holds = 1;

    ~Directory() {
        if (fd >= 0)
            ::close(fd);
        if (parent >= 0)
            ::close(parent);
    }
};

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

// `path` split into the directory it names an entry of and that entry's name; the name is empty
// when the path names no entry that can be made ("/", ".", "..", "a/..").
void splitDirectory(const std::string& path, std::string& parent, std::string& name) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const size_t slash = path.rfind('/', end - 1);
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash == std::string::npos ? 0 : slash + 1,
                       end - (slash == std::string::npos ? 0 : slash + 1));
    if (name == "." || name == ".." || name == "/")
        name.clear();
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

bool isScratchFile(const char* name) {
    if (std::strcmp(name, "lock") == 0 || std::strcmp(name, "motif.lock") == 0 ||
        std::strcmp(name, "ref.txt") == 0 || std::strcmp(name, "cells.bin") == 0 ||
        std::strcmp(name, "cells.idx") == 0 || std::strcmp(name, "series.f64") == 0)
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
    // The database's pages copied as rows before they are joined into series.f64: "rows_3".
    if (std::strncmp(name, "rows_", 5) == 0)
        return allDigits(name + 5, &end) && *end == '\0';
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

ScratchFiles::Directory* ScratchFiles::held(const std::string& path) const {
    const auto it = dirs_.find(path);
    return it == dirs_.end() ? nullptr : it->second.get();
}

bool ScratchFiles::holds(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return place(path).dir != AT_FDCWD;
}

ScratchFiles::Place ScratchFiles::place(const std::string& path) const {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash + 1 < path.size())
        if (const Directory* d = held(slash == 0 ? "/" : path.substr(0, slash)))
            return {d->fd, path.substr(slash + 1)};
    return {AT_FDCWD, path};
}

bool ScratchFiles::openDirectory(const std::string& path, bool make) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (Directory* d = held(path)) {
        ++d->holds;
        return false;
    }
    auto d = std::make_unique<Directory>();
    std::string parent, name;
    splitDirectory(path, parent, name);
    if (make && !name.empty()) {
        // Made and opened by its name in its parent, held open too, so that the directory can be
        // removed by that name only while it is still the one made here.
        const int at = ::open(parent.c_str(), kDirFlags);
        if (at < 0)
            failOn(kErrOutputFile, "Cannot create scratch directory", path);
        if (::mkdirat(at, name.c_str(), 0700) == 0) {
            d->parent = at;
            d->name = name;
            d->fd = ::openat(at, name.c_str(), kDirFlags | O_NOFOLLOW);
        } else {
            const int err = errno;
            ::close(at);
            errno = err;
            if (errno != EEXIST)
                failOn(kErrOutputFile, "Cannot create scratch directory", path);
        }
    }
    const bool made = d->parent >= 0;
    if (!made)
        d->fd = ::open(path.c_str(), kDirFlags);  // a link given as the directory is followed
    struct stat st;
    if (d->fd < 0 || ::fstat(d->fd, &st) != 0)
        failOn(kErrOutputFile, "Cannot use scratch directory", path);
    d->dev = st.st_dev;
    d->ino = st.st_ino;
    dirs_[path] = std::move(d);
    return made;
}

std::string ScratchFiles::makeTemporaryDirectory(const std::string& base) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int at = ::open(base.c_str(), kDirFlags);
    if (at < 0)
        failOn(kErrOutputFile, "Cannot create scratch directory in", base);
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::mt19937_64 random((static_cast<uint64_t>(device()) << 32) ^ device() ^ ::getpid());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = "motif-";
        for (int k = 0; k < 6; ++k)
            name += kLetters[random() % (sizeof kLetters - 1)];
        if (::mkdirat(at, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        auto d = std::make_unique<Directory>();
        d->parent = at;
        d->name = name;
        d->fd = ::openat(at, name.c_str(), kDirFlags | O_NOFOLLOW);
        struct stat st;
        if (d->fd < 0 || ::fstat(d->fd, &st) != 0)
            failOn(kErrOutputFile, "Cannot use scratch directory", base + "/" + name);
        d->dev = st.st_dev;
        d->ino = st.st_ino;
        const std::string path = base + "/" + name;
        dirs_[path] = std::move(d);
        return path;
    }
    const int err = errno;
    ::close(at);
    errno = err;
    failOn(kErrOutputFile, "Cannot create scratch directory in", base);
}

void ScratchFiles::closeDirectory(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto it = dirs_.find(path);
    if (it == dirs_.end() || --it->second->holds > 0)
        return;
    // The records of its files go with it: the same path may name another directory later.
    const std::string prefix = path + "/";
    for (std::set<std::string>* set : {&files_, &locks_})
        for (auto f = set->lower_bound(prefix);
             f != set->end() && f->compare(0, prefix.size(), prefix) == 0;)
            f = set->erase(f);
    protected_.erase(path);
    dirs_.erase(it);
}

int ScratchFiles::create(const std::string& path, int failCode) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Place at = place(path);
    for (int attempt = 0;; ++attempt) {
        const int fd = ::openat(at.dir, at.name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            files_.insert(path);
            return fd;
        }
        if (errno != EEXIST)
            failOn(failCode, "Cannot create", path);
        struct stat st;
        if (::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
        if (::unlinkat(at.dir, at.name.c_str(), 0) != 0 && errno != ENOENT)
            failOn(kErrOutputFile, "Cannot replace", path);
    }
}

void ScratchFiles::rename(const std::string& from, const std::string& to) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!files_.count(from))
        error(kErrOutputFile, "Scratch file " + from + " was not made by this run");
    const Place src = place(from);
    const Place dst = place(to);
    struct stat st;
    if (::fstatat(dst.dir, dst.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const char* what = whatIsThere(st);
            what && !(S_ISREG(st.st_mode) && st.st_uid == ::geteuid()))
            planted(to, what);
    }
    if (::renameat(src.dir, src.name.c_str(), dst.dir, dst.name.c_str()) != 0)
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
        const Place at = place(path);
        fd = ::openat(at.dir, at.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        if (fd >= 0)
            locks_.insert(path);
        else if (errno == EEXIST)
            // A lock file left by an earlier run (or another run's, which the lock below tells):
            // opened for its lock only, never written, and not this run's to remove.
            fd = ::openat(at.dir, at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

int ScratchFiles::open(const std::string& path, int flags, bool always) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Place at = place(path);
    const bool follow = !always && at.dir == AT_FDCWD;
    if (follow)
        return ::openat(at.dir, at.name.c_str(), flags | O_CLOEXEC);
    // A scratch file opens without blocking, and so without waiting for a writer (or a reader)
    // forever when a FIFO or a device was put under its name; the callers check that it is a
    // regular file. Reads and writes block as usual.
    const int fd = ::openat(at.dir, at.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && !(flags & O_NONBLOCK) &&
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool ScratchFiles::stat(const std::string& path, struct stat& st) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Place at = place(path);
    return ::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::set<std::string> ScratchFiles::names(const std::string& dir) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::set<std::string> names;
    // A descriptor of its own, so that listing moves no shared offset of the held one.
    const Directory* d = held(dir);
    const int fd = d ? ::openat(d->fd, ".", kDirFlags) : ::open(dir.c_str(), kDirFlags);
    if (fd < 0)
        return names;
    DIR* list = ::fdopendir(fd);
    if (!list) {
        ::close(fd);
        return names;
    }
    while (const struct dirent* e = ::readdir(list))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    ::closedir(list);
    return names;
}

bool ScratchFiles::removeOwn(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Place at = place(path);
    struct stat st;
    if (::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || ::unlinkat(at.dir, at.name.c_str(), 0) != 0)
        return false;
    files_.erase(path);
    locks_.erase(path);
    return true;
}

bool ScratchFiles::remove(const std::string& dir) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string prefix = dir.empty() ? std::string() : dir + "/";
    // Lock files go last: until they do, no other run can take the directory.
    for (std::set<std::string>* set : {&files_, &locks_}) {
        for (auto it = set->begin(); it != set->end();) {
            if (it->compare(0, prefix.size(), prefix) == 0) {
                const Place at = place(*it);
                ::unlinkat(at.dir, at.name.c_str(), 0);
                it = set->erase(it);
            } else {
                ++it;
            }
        }
    }
    bool gone = true;
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) {  // one inside another first
        Directory& d = *it->second;
        if (d.parent < 0 || (!dir.empty() && it->first != dir))
            continue;
        // Removed by its name in the directory it was made in, and only while that name is still
        // the directory made: one moved away is left where it is, and whatever took its name
        // is not the run's.
        struct stat st;
        const bool there = ::fstatat(d.parent, d.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           st.st_dev == d.dev && st.st_ino == d.ino;
        if (!there || ::unlinkat(d.parent, d.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
            ::close(d.parent);
            d.parent = -1;
        } else {
            gone = false;
        }
    }
    return gone;
}

namespace {

// Stops the run with kErrCorruptPage unless `fd`, opened as the scratch file `path`, is a regular
// file of this user: anything else (a FIFO, a device, another user's file) was put there meanwhile.
void checkOwnFile(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        error(kErrCorruptPage, "Scratch file " + path +
                                   " is no longer the run's own file: it was replaced meanwhile");
    }
}

}  // namespace

int openScratchFile(const std::string& path) {
    if (std::getenv("MOTIF_TEST_PAUSE")) {
        const size_t slash = path.rfind('/');
        pauseForTest(("open:" + path.substr(slash == std::string::npos ? 0 : slash + 1)).c_str());
    }
    const int fd = ScratchFiles::process().open(path, O_RDONLY);
    if (fd < 0)
        failOn(kErrCorruptPage, "Cannot open", path);
    checkOwnFile(fd, path);
    return fd;
}

std::FILE* openToRead(const std::string& path) {
    ScratchFiles& files = ScratchFiles::process();
    const int fd = files.open(path, O_RDONLY, false);
    if (fd < 0)
        return nullptr;
    if (files.holds(path))
        checkOwnFile(fd, path);
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

}  // namespace motif
