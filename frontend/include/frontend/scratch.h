#pragma once

#include <memory>
#include <string>

#include "motif/scratch_files.h"

namespace motif::frontend {

// The scratch directory of a run (a ScratchDir that cleans up): the engine's pages, its references
// and the staged input. What the run makes there is removed when the object goes, and on Ctrl-C
// (or SIGTERM, SIGHUP), unless it is kept; files that were there before are never replaced or
// removed (a kept run lists its files in the lock file, so that a later run may replace those).
// The directory is held open by descriptor from the start, so the clean-up acts on it wherever it
// is moved and never on what later sits at its path.
class Scratch {
  public:
    // Uses `dir` (created with mode 0700 when missing) or, when `dir` is empty, a fresh
    // directory under $TMPDIR (or /tmp). Takes the run's lock in it (kErrOutputFile when another
    // run holds it, or when the directory cannot be made) and arms the interrupt handler for it,
    // all before a signal can act.
    Scratch(const std::string& dir, bool keep);
    // Joins `dir`, which another process of the same run (member 0) made, locked and cleans up,
    // with its names that no process may replace (protectedNames of that process) and the
    // identity of the directory it holds (identity()): another directory by that name stops the
    // run. A member other than 0 removes the files it made itself.
    Scratch(const std::string& dir, bool keep, int member, const std::string& protectedNames,
            const std::string& identity);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& dir() const { return path_; }
    // The names no scratch file of the run may replace, one per line, for the other processes.
    std::string protectedNames() const;
    // Which directory this process holds, for the others (ScratchFiles::identity).
    std::string identity() const { return dir_ ? dir_->identity() : std::string(); }
    std::string path(const std::string& name) const { return path_ + "/" + name; }
    bool kept() const { return keep_; }
    // Where this process stages its copy of the input ("motif-input"), of a join's second input
    // ("motif-join") or of both joined ("motif-joined").
    std::string stagePath(const std::string& base = "motif-input") const;

    // Stops with kErrOutputFile when the input file `input` lies inside the directory, whose files
    // the run writes and removes.
    void refuseInput(const std::string& input) const;

  private:
    std::string path_;
    bool keep_;
    int member_ = 0;
    std::unique_ptr<ScratchDir> dir_;  // none in the process that took it, when joined
};

// Installs the handler of SIGINT, SIGTERM and SIGHUP (unless SIGHUP is ignored, as under nohup):
// a thread of its own then waits until no scratch file is being made, removes the run's files of
// the armed scratch directory (unless kept) and ends the process with status 128 + signal number
// (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP). A process that leaves through exit() with
// the directory still armed (a library giving up) removes them too.
void installInterruptHandler();

// Tells the handler whether a progress line is open on standard error, to end it first.
void setProgressLineOpen(bool open);

using ::motif::isScratchFile;

}  // namespace motif::frontend
