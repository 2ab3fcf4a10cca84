#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace motif {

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
    // The record of this process.
    static ScratchFiles& process();

    // Holds the directory `path` open until as many closeDirectory calls: with `make`, it is
    // created (mode 0700) when missing. Returns whether this call made it. A missing directory
    // that is not to be made, or anything but a directory there, stops the run with code 3.
    bool openDirectory(const std::string& path, bool make);
    // Creates and holds a fresh directory base/motif-XXXXXX (mode 0700) and returns its path;
    // kErrOutputFile when it cannot be made.
    std::string makeTemporaryDirectory(const std::string& base);
    // Lets go of one hold of `path`; the last one closes it and forgets its records.
    void closeDirectory(const std::string& path);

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
    // lock or the file cannot be used.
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
    // is).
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

// The one list of the names the runs give their files in a scratch directory: the engine's page
// files, descriptors, merge files, references and locks, the binary series copy and the
// database's row files it is built from, the cell files of the fast search on disk, and the
// motif program's lock and staged or copied input (motif-input.f64, or motif-input.N.f64 of
// process N of a run of several). Safe in a signal handler's thread: no allocation.
bool isScratchFile(const char* name);

}  // namespace motif
