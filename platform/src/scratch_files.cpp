#include "motif/scratch_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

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

// How the numbers of a name follow its stem.
enum class Numbers : unsigned char {
    kNone,    // the stem is the name
    kOne,     // p_3
    kTwo,     // p_12_3
    kMember,  // motif-input.f64, motif-input.3.f64: the process of a run of several, but for 0
};

struct NameForm {
    ScratchName kind;
    const char* stem;
    Numbers numbers;
    const char* end;  // after the numbers
};

// The one list of the names the runs give their files in a scratch directory.
constexpr NameForm kNameForms[] = {
    {ScratchName::kLock, kScratchLock, Numbers::kNone, ""},
    {ScratchName::kOldLock, "lock", Numbers::kNone, ""},
    {ScratchName::kReferences, "ref.txt", Numbers::kNone, ""},
    {ScratchName::kPage, "p_", Numbers::kOne, ""},
    {ScratchName::kPageDescriptor, "p_desc_", Numbers::kOne, ""},
    {ScratchName::kMergePage, "p_", Numbers::kTwo, ""},
    {ScratchName::kMergeDescriptor, "p_desc_", Numbers::kTwo, ""},
    {ScratchName::kSeriesCopy, "series.f64", Numbers::kNone, ""},
    {ScratchName::kRowCopy, "rows_", Numbers::kOne, ""},
    {ScratchName::kCellFile, "cells.bin", Numbers::kNone, ""},
    {ScratchName::kCellIndex, "cells.idx", Numbers::kNone, ""},
    {ScratchName::kInputCopy, "motif-input", Numbers::kMember, ".f64"},
    {ScratchName::kJoinCopy, "motif-join", Numbers::kMember, ".f64"},
    {ScratchName::kJoinedCopy, "motif-joined", Numbers::kMember, ".f64"},
    {ScratchName::kQueryCopy, "motif-query", Numbers::kMember, ".f64"},
};

const NameForm& formOf(ScratchName kind) {
    for (const NameForm& f : kNameForms)
        if (f.kind == kind)
            return f;
    throw std::invalid_argument("no scratch name of this kind");
}

// Whether `name` has the form `f`.
bool hasForm(const char* name, const NameForm& f) {
    const size_t n = std::strlen(f.stem);
    if (std::strncmp(name, f.stem, n) != 0)
        return false;
    const char* p = name + n;
    const char* end = p;
    switch (f.numbers) {
        case Numbers::kNone:
            break;
        case Numbers::kOne:
            if (!allDigits(p, &end))
                return false;
            break;
        case Numbers::kTwo:
            if (!allDigits(p, &end) || *end != '_' || !allDigits(end + 1, &end))
                return false;
            break;
        case Numbers::kMember:
            if (!(*p == '.' && allDigits(p + 1, &end)))
                end = p;  // no process number: process 0's
            break;
    }
    return std::strcmp(end, f.end) == 0;
}

}  // namespace

const ScratchCalls& ScratchCalls::system() {
    static const ScratchCalls calls{
        [](int dir, const char* name, int flags, mode_t mode) {
            return ::openat(dir, name, flags, mode);
        },
        [](int dir, const char* name, mode_t mode) { return ::mkdirat(dir, name, mode); },
        [](int dir, const char* name, int flags) { return ::unlinkat(dir, name, flags); },
        [](int fromDir, const char* from, int toDir, const char* to) {
            return ::renameat(fromDir, from, toDir, to);
        },
        [](int dir, const char* name, struct stat* st, int flags) {
            return ::fstatat(dir, name, st, flags);
        },
        [](int fd, int operation) { return ::flock(fd, operation); },
    };
    return calls;
}

std::string scratchName(ScratchName kind, int64_t a, int64_t b) {
    const NameForm& f = formOf(kind);
    std::string name = f.stem;
    switch (f.numbers) {
        case Numbers::kNone:
            break;
        case Numbers::kOne:
            name += std::to_string(a);
            break;
        case Numbers::kTwo:
            name += std::to_string(a);
            name += '_';
            name += std::to_string(b);
            break;
        case Numbers::kMember:
            if (a != 0) {
                name += '.';
                name += std::to_string(a);
            }
            break;
    }
    return name + f.end;
}

std::string stagedCopyName(const std::string& stem, int member) {
    for (const NameForm& f : kNameForms)
        if (f.numbers == Numbers::kMember && stem == f.stem)
            return scratchName(f.kind, member);
    throw std::invalid_argument("no staged copy is named " + stem);
}

bool isScratchFile(const char* name) {
    for (const NameForm& f : kNameForms)
        if (hasForm(name, f))
            return true;
    return false;
}

void refuseInputIn(const std::string& dir, const std::string& input) {
    namespace fs = std::filesystem;
    std::error_code ec1, ec2;
    const fs::path canonicalDir = fs::canonical(dir, ec1);
    const fs::path file = fs::weakly_canonical(input, ec2);
    if (ec1 || ec2)
        return;  // nothing to compare; opening the input reports its own problem
    if (std::mismatch(canonicalDir.begin(), canonicalDir.end(), file.begin(), file.end()).first ==
        canonicalDir.end())
        error(kErrOutputFile, "Input file " + input + " lies inside the scratch directory " + dir +
                                  ", whose files the run writes");
}

ScratchFiles::ScratchFiles(const ScratchCalls& calls) : sys_(calls) {}

ScratchFiles::~ScratchFiles() = default;

ScratchCalls ScratchFiles::useCalls(const ScratchCalls& calls) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const ScratchCalls was = sys_;
    sys_ = calls;
    return was;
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
        const int at = sys_.openAt(AT_FDCWD, parent.c_str(), kDirFlags, 0);
        if (at < 0)
            failOn(kErrOutputFile, "Cannot create scratch directory", path);
        if (sys_.mkdirAt(at, name.c_str(), 0700) == 0) {
            d->parent = at;
            d->name = name;
            d->fd = sys_.openAt(at, name.c_str(), kDirFlags | O_NOFOLLOW, 0);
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
        d->fd = sys_.openAt(AT_FDCWD, path.c_str(), kDirFlags, 0);  // a link is followed
    struct stat st;
    if (d->fd < 0 || ::fstat(d->fd, &st) != 0)
        failOn(kErrOutputFile, "Cannot use scratch directory", path);
    d->dev = st.st_dev;
    d->ino = st.st_ino;
    dirs_[path] = std::move(d);
    return made;
}

std::string ScratchFiles::identity(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Directory* d = held(path);
    if (!d)
        return "";
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return std::string(host) + "\n" + std::to_string(d->dev) + "\n" + std::to_string(d->ino);
}

namespace {

// Whether the identities `mine` and `first` name the same directory: the same device and inode
// on one host; on another (a shared file system, where device numbers are each host's own) the
// same inode.
bool sameDirectory(const std::string& mine, const std::string& first) {
    const auto fields = [](const std::string& id) {
        const size_t a = id.find('\n'), b = id.rfind('\n');
        return std::array<std::string, 3>{id.substr(0, a), id.substr(a + 1, b - a - 1),
                                          id.substr(b + 1)};
    };
    const auto m = fields(mine), f = fields(first);
    return m[2] == f[2] && (m[0] != f[0] || m[1] == f[1]);
}

}  // namespace

std::string ScratchFiles::makeTemporaryDirectory(const std::string& base) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int at = sys_.openAt(AT_FDCWD, base.c_str(), kDirFlags, 0);
    if (at < 0)
        failOn(kErrOutputFile, "Cannot create scratch directory in", base);
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::mt19937_64 random((static_cast<uint64_t>(device()) << 32) ^ device() ^ ::getpid());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = "motif-";
        for (int k = 0; k < 6; ++k)
            name += kLetters[random() % (sizeof kLetters - 1)];
        if (sys_.mkdirAt(at, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        auto d = std::make_unique<Directory>();
        d->parent = at;
        d->name = name;
        d->fd = sys_.openAt(at, name.c_str(), kDirFlags | O_NOFOLLOW, 0);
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
        const int fd = sys_.openAt(at.dir, at.name.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            files_.insert(path);
            return fd;
        }
        if (errno != EEXIST)
            failOn(failCode, "Cannot create", path);
        struct stat st;
        if (sys_.statAt(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
        if (sys_.unlinkAt(at.dir, at.name.c_str(), 0) != 0 && errno != ENOENT)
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
    if (sys_.statAt(dst.dir, dst.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const char* what = whatIsThere(st);
            what && !(S_ISREG(st.st_mode) && st.st_uid == ::geteuid()))
            planted(to, what);
    }
    if (sys_.renameAt(src.dir, src.name.c_str(), dst.dir, dst.name.c_str()) != 0)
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
    bool made = false;
    int (*flock)(int, int) = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        flock = sys_.lock;
        const Place at = place(path);
        fd = sys_.openAt(at.dir, at.name.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        made = fd >= 0;
        if (made)
            locks_.insert(path);
        else if (errno == EEXIST)
            // A lock file left by an earlier run (or another run's, which the lock below tells):
            // opened for its lock only, never written, and not this run's to remove.
            fd = sys_.openAt(at.dir, at.name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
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
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (made)
            locks_.erase(path);
        if (err == EWOULDBLOCK)  // a file this call made, the other run's lock now
            error(kErrOutputFile, "Scratch directory " + dir + " is in use by another run");
        if (made) {  // locked by no one: not left behind
            const Place at = place(path);
            sys_.unlinkAt(at.dir, at.name.c_str(), 0);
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
        return sys_.openAt(at.dir, at.name.c_str(), flags | O_CLOEXEC, 0);
    // A scratch file opens without blocking, and so without waiting for a writer (or a reader)
    // forever when a FIFO or a device was put under its name; the callers check that it is a
    // regular file. Reads and writes block as usual.
    const int fd =
        sys_.openAt(at.dir, at.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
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
    return sys_.statAt(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::set<std::string> ScratchFiles::names(const std::string& dir) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::set<std::string> names;
    // A descriptor of its own, so that listing moves no shared offset of the held one.
    const Directory* d = held(dir);
    const int fd = sys_.openAt(d ? d->fd : AT_FDCWD, d ? "." : dir.c_str(), kDirFlags, 0);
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
    if (sys_.statAt(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        sys_.unlinkAt(at.dir, at.name.c_str(), 0) != 0)
        return false;
    files_.erase(path);
    locks_.erase(path);
    return true;
}

bool ScratchFiles::remove(const std::string& dir) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string prefix = dir.empty() ? std::string() : dir + "/";
    bool gone = true;
    // Lock files go last: until they do, no other run can take the directory.
    for (std::set<std::string>* set : {&files_, &locks_}) {
        for (auto it = set->begin(); it != set->end();) {
            if (it->compare(0, prefix.size(), prefix) != 0) {
                ++it;
                continue;
            }
            const Place at = place(*it);
            if (sys_.unlinkAt(at.dir, at.name.c_str(), 0) == 0 || errno == ENOENT) {
                it = set->erase(it);
            } else {
                gone = false;  // still the run's: the next clean-up tries again
                ++it;
            }
        }
    }
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) {  // one inside another first
        Directory& d = *it->second;
        if (d.parent < 0 || (!dir.empty() && it->first != dir))
            continue;
        // Removed by its name in the directory it was made in, and only while that name is still
        // the directory made: one moved away is left where it is, and whatever took its name
        // is not the run's.
        struct stat st;
        const bool there = sys_.statAt(d.parent, d.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           st.st_dev == d.dev && st.st_ino == d.ino;
        if (!there || sys_.unlinkAt(d.parent, d.name.c_str(), AT_REMOVEDIR) == 0 ||
            errno == ENOENT) {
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

namespace {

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
        if (isScratchFile(name.c_str()) && name != kScratchLock)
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

bool isLock(const std::string& name) {
    return name == kScratchLock || name == formOf(ScratchName::kOldLock).stem;
}

}  // namespace

ScratchDir::ScratchDir(std::string dir, const ScratchDirOptions& options)
    : dir_(std::move(dir)), join_(options.join), cleanUp_(options.cleanUp), keep_(options.keep) {
    ScratchFiles& files = ScratchFiles::process();
    // Held open from here on: every file is made, read and removed relative to it.
    if (options.fresh) {
        dir_ = files.makeTemporaryDirectory(dir_);
        created_ = true;
    } else {
        if (dir_.empty())
            dir_.push_back('.');
        created_ = files.openDirectory(dir_, !join_);
    }
    if (join_ && !options.identity.empty() &&
        !sameDirectory(files.identity(dir_), options.identity)) {
        files.closeDirectory(dir_);
        error(kErrOutputFile, "Scratch directory " + dir_ +
                                  " is not the one the first process of the run took: it was "
                                  "moved or replaced meanwhile");
    }
    if (!join_) {
        pauseForTest("lock");
        try {
            lockFd_ = files.lock(path(kScratchLock), dir_);
        } catch (const MotifError&) {
            if (cleanUp_ && created_)
                files.remove(dir_);
            files.closeDirectory(dir_);
            throw;
        }
    }
    if (!cleanUp_)
        return;
    if (join_) {
        protected_ = options.protectedNames;
    } else {
        // What was there is the user's, never replaced, but for what a kept run left.
        if (!created_)
            before_ = files.names(dir_);
        kept_ = readManifest(lockFd_);
        for (const std::string& name : before_)
            if (!kept_.count(name))
                protected_.insert(name);
    }
    files.protect(dir_, protected_);
}

ScratchDir::~ScratchDir() {
    cleanUp();
    if (lockFd_ >= 0)
        ::close(lockFd_);
    ScratchFiles::process().closeDirectory(dir_);
}

void ScratchDir::removeFiles(bool wait) const {
    ScratchFiles& files = ScratchFiles::process();
    auto hold = files.hold();
    if (join_) {
        files.remove(dir_);
        return;
    }
    for (int round = 0; round < (wait ? 20 : 1); ++round) {
        if (round > 0)
            ::usleep(50'000);
        bool removed = false;
        for (const std::string& name : files.names(dir_)) {
            if (isLock(name) ||
                (!created_ && (before_.count(name) || !isScratchFile(name.c_str()))))
                continue;
            if (files.removeOwn(path(name)))
                removed = true;
        }
        const bool gone = files.remove(dir_);
        if (!wait || (created_ ? gone : !removed))
            break;
    }
    // The lock files a kept run left go once none of the files it listed is left.
    const std::string oldLock = scratchName(ScratchName::kOldLock);
    if (kept_.count(oldLock))
        files.removeOwn(path(oldLock));
    struct stat st;
    if (!kept_.empty() && std::none_of(kept_.begin(), kept_.end(), [&](const std::string& name) {
            return files.stat(path(name), st);
        }))
        files.removeOwn(path(kScratchLock));
}

void ScratchDir::cleanUp() {
    if (!cleanUp_ || cleaned_)
        return;
    cleaned_ = true;
    ScratchFiles& files = ScratchFiles::process();
    auto hold = files.hold();
    if (!keep_) {
        removeFiles(false);
        return;
    }
    if (join_)
        return;
    // The scratch files this run made, and those a kept run left that are still there: a later
    // run in this directory may replace them.
    std::set<std::string> mine;
    for (const std::string& name : files.names(dir_))
        if (name != kScratchLock && isScratchFile(name.c_str()) &&
            (!before_.count(name) || kept_.count(name)))
            mine.insert(name);
    writeManifest(lockFd_, path(kScratchLock), mine);
}

}  // namespace motif
