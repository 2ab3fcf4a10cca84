#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace motif {

// The files and directories this process made for its runs, so that only they are ever removed.
// Every scratch file is created new: nothing already under its name is followed, opened or
// written. Calls from several threads are safe; `hold` keeps files from being made meanwhile.
class ScratchFiles {
  public:
    // The record of this process.
    static ScratchFiles& process();

    // Creates `path` for reading and writing (mode 0600) and records it; returns its descriptor.
    // A regular file of this user with no other link under the name (a page an earlier run left,
    // or this run's own) is removed first, unless the name is protected; anything else there (a
    // symbolic link, a hard link, another user's file, a directory) is a name planted there:
    // code 3 naming it. Other failures stop the run with `failCode` after a line with the path
    // and the system's reason.
    int create(const std::string& path, int failCode);
    // Creates the directory `path` (mode 0700) and records it; false when something is already
    // there (errno EEXIST), code 3 on any other failure.
    bool makeDirectory(const std::string& path);
    // Creates a fresh directory base/motif-XXXXXX (mode 0700), records it and returns its path;
    // code 3 when it cannot be made.
    std::string makeTemporaryDirectory(const std::string& base);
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
    // never replaces them (code 3 instead), so no file of the user is lost to a scratch name.
    void protect(const std::string& dir, const std::set<std::string>& names);

    // Removes every recorded file under `dir` (every one when `dir` is empty), then the recorded
    // directory `dir` itself when this process made it and it is empty; returns whether the
    // directory is gone (or was not this process's to remove).
    bool remove(const std::string& dir = "");
    // Stops every other thread from creating or removing files while the lock lives.
    std::unique_lock<std::recursive_mutex> hold() {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }

  private:
    bool isProtected(const std::string& path) const;

    mutable std::recursive_mutex mutex_;
    std::set<std::string> files_;
    std::set<std::string> locks_;                             // lock files this process made
    std::map<std::string, std::set<std::string>> protected_;  // by directory
    std::vector<std::string> dirs_;
};

// Opens an existing scratch file for reading without following a symbolic link; failure stops the
// run with code 7 after a line with the path and the system's reason.
int openScratchFile(const std::string& path);

// The one list of the names a run of the motif program or the Python module gives its files in a
// scratch directory: the engine's page files, descriptors, merge files, references and lock, the
// cell files of the fast search on disk, and the program's lock and staged or copied input
// (motif-input.f64, or motif-input.N.f64 of process N of a run of several). Safe in a signal
// handler's thread: no allocation.
bool isScratchFile(const char* name);

}  // namespace motif
