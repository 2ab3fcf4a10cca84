#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace motif {

// The file-system calls the scratch directories are made, locked, filled and cleaned up through,
// relative to a directory descriptor as the *at calls take it (AT_FDCWD for a path as it is):
// the system's own unless a test puts in one that fails.
struct ScratchCalls {
    int (*openAt)(int dir, const char* name, int flags, mode_t mode);
    int (*mkdirAt)(int dir, const char* name, mode_t mode);
    int (*unlinkAt)(int dir, const char* name, int flags);
    int (*renameAt)(int fromDir, const char* from, int toDir, const char* to);
    int (*statAt)(int dir, const char* name, struct stat* st, int flags);
    int (*lock)(int fd, int operation);  // flock

    static const ScratchCalls& system();
};

// The files and directories this process made for its runs, so that only they are ever removed.
// A scratch directory is held open by a descriptor from the moment the run makes or joins it:
// every file under it is made, opened, renamed and removed relative to that descriptor, so a
// directory moved, or a link to it repointed, during the run never turns those calls on another
// directory. Every scratch file is created new: nothing already under its name is followed,
// opened or written. Calls from several threads are safe; `hold` keeps files from being made
// meanwhile.
//
// Paths are "dir/name" with `dir` exactly as the directory was opened; a path whose directory
// this process does not hold is used as it is.
class ScratchFiles {
  public:
    explicit ScratchFiles(const ScratchCalls& calls = ScratchCalls::system());
    ~ScratchFiles();
    // The record of this process.
    static ScratchFiles& process();
    // Makes every later call go through `calls`; returns the calls used until now.
    ScratchCalls useCalls(const ScratchCalls& calls);

    // Holds the directory `path` open until as many closeDirectory calls: with `make`, it is
    // created (mode 0700) when missing. Returns whether this call made it. A missing directory
    // that is not to be made, or anything but a directory there, stops the run with code 3.
    bool openDirectory(const std::string& path, bool make);
    // Creates and holds a fresh directory base/motif-XXXXXX (mode 0700) and returns its path;
    // kErrOutputFile when it cannot be made.
    std::string makeTemporaryDirectory(const std::string& base);
    // Lets go of one hold of `path`; the last one closes it and forgets its records.
    void closeDirectory(const std::string& path);
    // Which directory `path` holds: its host, device and inode as text (empty when not held), so
    // that the other processes of a run can check they joined the directory the first one took.
    std::string identity(const std::string& path) const;

    // Creates `path` for reading and writing (mode 0600) and records it; returns its descriptor.
    // A regular file of this user with no other link under the name (a page an earlier run left,
    // or this run's own) is removed first, unless the name is protected; anything else there (a
    // symbolic link, a hard link, another user's file, a directory) is a name planted there:
    // kErrOutputFile naming it. Other failures stop the run with `failCode` after a line with the
    // path and the system's reason.
    int create(const std::string& path, int failCode);
    // Moves `from`, a file this process made, onto `to`, which must be absent or a regular file of
    // this user (a file of this run); anything else there, or a failure, stops the run with
    // code 3.
    void rename(const std::string& from, const std::string& to);
    // Opens the lock file `path` of the scratch directory `dir` and takes its lock for as long
    // as the returned descriptor stays open: the file is made (and recorded) when missing, or an
    // existing regular file is opened without writing to it. Code 3 when another run holds the
    // lock or the file cannot be used; a file this call made and could not lock is removed.
    int lock(const std::string& path, const std::string& dir);
    // Marks `names` in the directory `dir` as files that were there before the run: create()
    // never replaces them (kErrOutputFile instead), so no file of the user is lost to a scratch
    // name.
    void protect(const std::string& dir, const std::set<std::string>& names);

    // Opens `path` with `flags` (never following a symbolic link, and without waiting for the
    // other end of a FIFO or for a device); -1 with errno on failure. Unless `always`, a path
    // outside the held directories may name a link, which is followed, and opens as any file.
    int open(const std::string& path, int flags, bool always = true) const;
    // Whether `path` names a file in a held directory.
    bool holds(const std::string& path) const;
    // What is under `path`, the name itself and not what a link points to; false with errno
    // when nothing is.
    bool stat(const std::string& path, struct stat& st) const;
    // The names in the directory `dir` (none when it cannot be listed).
    std::set<std::string> names(const std::string& dir) const;
    // Removes `path` when it is a regular file of this user: one this process made, or another
    // process of the run, or a kept run of the user. Returns whether it did.
    bool removeOwn(const std::string& path);

    // Removes every recorded file under `dir` (every one when `dir` is empty), then the recorded
    // directory `dir` itself when this process made it and it is empty, by its name in the
    // directory it was made in and only while that name is still the directory made; returns
    // whether nothing is left to remove (a directory moved or replaced meanwhile is left as it
    // is). A file that cannot be removed stays recorded, for the next call to try again.
    bool remove(const std::string& dir = "");
    // Stops every other thread from creating or removing files while the lock lives.
    std::unique_lock<std::recursive_mutex> hold() {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }

  private:
    struct Directory;
    // The directory descriptor and name that the calls on `path` use: those of its held directory,
    // or AT_FDCWD and the path itself.
    struct Place {
        int dir;
        std::string name;
    };
    Place place(const std::string& path) const;
    Directory* held(const std::string& path) const;
    bool isProtected(const std::string& path) const;

    mutable std::recursive_mutex mutex_;
    ScratchCalls sys_;
    std::map<std::string, std::unique_ptr<Directory>> dirs_;  // held, by path
    std::set<std::string> files_;
    std::set<std::string> locks_;                             // lock files this process made
    std::map<std::string, std::set<std::string>> protected_;  // by directory
};

// Opens an existing scratch file for reading without following a symbolic link; failure stops the
// run with kErrCorruptPage after a line with the path and the system's reason, and so does anything
// but a regular file of this user under the name (a FIFO put there never blocks the run). The test
// pause "open:<name>" (pauseForTest) comes just before the file <name> is opened.
int openScratchFile(const std::string& path);

// Opens `path` for reading as a stream: a file of a held scratch directory (a staged copy of the
// input) relative to it and without following a link, stopping the run with kErrCorruptPage unless
// it is a regular file of this user; any other file as it is named. Null with errno on failure.
std::FILE* openToRead(const std::string& path);

// The files the runs make in a scratch directory, each kind a form of name in the one list that
// both names them (scratchName) and tells them from every other file (isScratchFile).
enum class ScratchName : unsigned char {
    kLock,             // motif.lock: the directory's lock, and the list of a kept run's files
    kOldLock,          // lock: the engine's lock of earlier versions, which their kept runs list
    kReferences,       // ref.txt
    kPage,             // p_N: page N
    kPageDescriptor,   // p_desc_N: its locations
    kMergePage,        // p_W_N: the merge copy of page N in a merged run of W pages
    kMergeDescriptor,  // p_desc_W_N
    kSeriesCopy,       // series.f64: the binary copy of the series or of a database's rows
    kRowCopy,          // rows_N: page N of a database as rows, before it is appended to series.f64
    kCellFile,         // cells.bin: the cells of the fast search on disk
    kCellIndex,        // cells.idx
    kInputCopy,        // motif-input.f64, or motif-input.M.f64 of process M of a run of several
    kJoinCopy,         // motif-join.f64 (.M.f64): the copy of a join's second input
    kJoinedCopy,       // motif-joined.f64 (.M.f64): both inputs of a join, joined
    kQueryCopy,        // motif-query.f64: the copy of the queries of a match
};

// The name of the lock file of every scratch directory.
inline constexpr char kScratchLock[] = "motif.lock";

// The name of a file of kind `kind`: `a` and `b` are its numbers (p_a, p_a_b), or for a copy of
// the input the process of a run of several that made it (none for 0).
std::string scratchName(ScratchName kind, int64_t a = 0, int64_t b = 0);
// The name of the copy `stem` ("motif-input", "motif-join", "motif-joined", "motif-query") of
// process `member`; std::invalid_argument for any other stem.
std::string stagedCopyName(const std::string& stem, int member);

// Whether `name` is the name of a file of some ScratchName kind. Safe in a signal handler's
// thread: no allocation.
bool isScratchFile(const char* name);

// Stops the run with kErrOutputFile when the input file `input` lies inside the directory `dir`,
// whose files the run writes and removes.
void refuseInputIn(const std::string& dir, const std::string& input);

// How a process takes its scratch directory (ScratchDir).
struct ScratchDirOptions {
    // Another process of the same run (or the caller) made and locked the directory: this one
    // neither makes nor locks it.
    bool join = false;
    // A fresh directory motif-XXXXXX (mode 0700) is made under the path given.
    bool fresh = false;
    // What the run made there is removed when the object goes, unless `keep`, and what was there
    // before the run took the directory is never replaced. Without it every file stays for a
    // later run to replace, as the engine programs leave their pages.
    bool cleanUp = false;
    // With cleanUp: the files stay, and the process that took the directory lists them in its
    // lock file, so that a later run may replace and then remove them.
    bool keep = false;
    // With join and cleanUp: the names no file of the run may replace, as the process that took
    // the directory protects them (ScratchDir::protectedNames).
    std::set<std::string> protectedNames = {};
    // With join: the identity (ScratchFiles::identity) of the directory the process that took it
    // holds. A directory by that name that is another one now (moved or replaced meanwhile)
    // stops the run with kErrOutputFile rather than have this process write elsewhere.
    std::string identity = {};
};

// The scratch directory of a run, from making or joining it to cleaning it up: made (mode 0700)
// when missing, held open by descriptor (ScratchFiles) while the object lives, so that its files
// are made, read and removed there even if it is moved meanwhile, and locked through the file
// kScratchLock until then, so two runs can never overwrite each other's files. Every failure
// stops the run with kErrOutputFile.
class ScratchDir {
  public:
    // Takes `dir` ("." when empty) as `options` say; the test pause "lock" comes between making
    // the directory and taking its lock. A caller that arms a clean-up on signals for it holds
    // the record of files (ScratchFiles::hold) from before this call until it is armed.
    explicit ScratchDir(std::string dir, const ScratchDirOptions& options = {});
    // With cleanUp: removes what the run made, or lists what it keeps (cleanUp()); then lets go
    // of the lock and of the directory.
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& dir() const { return dir_; }
    bool kept() const { return keep_; }
    // The directory's identity, for the processes that join it (ScratchDirOptions::identity).
    std::string identity() const { return ScratchFiles::process().identity(dir_); }
    // dir/name
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // dir/<the name of a file of kind `kind`> (scratchName).
    std::string file(ScratchName kind, int64_t a = 0, int64_t b = 0) const {
        return path(scratchName(kind, a, b));
    }
    // Page file and page descriptor of page n: p_n, p_desc_n.
    std::string pageFile(int64_t n) const { return file(ScratchName::kPage, n); }
    std::string pageDesc(int64_t n) const { return file(ScratchName::kPageDescriptor, n); }
    // Merge file and merge descriptor of page n in a merged run of w pages: p_w_n, p_desc_w_n.
    std::string mergeFile(int64_t w, int64_t n) const {
        return file(ScratchName::kMergePage, w, n);
    }
    std::string mergeDesc(int64_t w, int64_t n) const {
        return file(ScratchName::kMergeDescriptor, w, n);
    }
    // Stops the run with kErrOutputFile when the input file `input` lies inside this directory,
    // where the run's own files could overwrite it.
    void refuseInput(const std::string& input) const { refuseInputIn(dir_, input); }

    // The names no file of the run may replace: what was there before it took the directory,
    // but for what a kept run listed.
    const std::set<std::string>& protectedNames() const { return protected_; }

    // Removes what the run made in the directory, wherever it is now: this process's files and,
    // for the process that took the directory, the files the other processes of the run made
    // there (scratch names that were not there when it took it; in a directory it made, every
    // name), then the directory when the run made it, and the lock file a kept run left once none
    // of the files it listed is left. Only regular files of this user go. With `wait`, other
    // processes may still be writing (an interrupted run over several processes): it repeats for up
    // to a second while files appear. Safe on a signal's clean-up thread that holds the record of
    // files.
    void removeFiles(bool wait) const;
    // With cleanUp, once: unless kept, removeFiles; kept, the process that took the directory
    // lists in the lock file the scratch files the run made and those a kept run left that are
    // still there.
    void cleanUp();

  private:
    std::string dir_;
    bool join_;
    bool cleanUp_;
    bool keep_;
    bool created_ = false;
    bool cleaned_ = false;
    int lockFd_ = -1;
    std::set<std::string> before_;     // names in the directory when the run took it
    std::set<std::string> kept_;       // ... of them, what a kept run listed in the lock file
    std::set<std::string> protected_;  // ... the others
};

}  // namespace motif
