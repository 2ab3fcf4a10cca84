#pragma once

#include <string>

namespace motif::frontend {

// The scratch directory of a run: the engine's pages, its references and the staged input.
// Everything the run writes there is removed when the object goes, and on Ctrl-C (or SIGTERM),
// unless it is kept.
class Scratch {
  public:
    // Uses `dir` (created when missing) or, when `dir` is empty, a fresh directory under $TMPDIR
    // (or /tmp). Takes the run's lock in it (code 3 when another run holds it, or when the
    // directory cannot be made) and arms the interrupt handler for it.
    Scratch(const std::string& dir, bool keep);
    // Joins `dir`, which another process of the same run made, locked and cleans up: only the
    // files this process names with stagePath are its own to remove.
    Scratch(const std::string& dir, bool keep, int member);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    bool kept() const { return keep_; }
    // Where this process stages its copy of the input.
    std::string stagePath() const;

    // Stops with code 3 when the input file `input` lies inside the directory, whose files the
    // run writes and removes.
    void refuseInput(const std::string& input) const;

  private:
    std::string dir_;
    bool keep_;
    bool created_ = false;
    bool joined_ = false;
    int member_ = 0;
    int lockFd_ = -1;
};

// Installs the handler of SIGINT and SIGTERM: it removes the files of the armed scratch
// directory (unless kept) with async-signal-safe calls only and ends the process with status
// 128 + signal number (130 for Ctrl-C).
void installInterruptHandler();

// Tells the handler whether a progress line is open on standard error, to end it first.
void setProgressLineOpen(bool open);

// Whether `name` is one of the files a run makes in a scratch directory: the engine's page files,
// descriptors, merge files, references and lock, and this program's lock and staged input.
bool isScratchFile(const char* name);

}  // namespace motif::frontend
