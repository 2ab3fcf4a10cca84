#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace motif {

// The files a run reads, by device and inode, so that no output of the run replaces one of them
// under this name or another (a hard link, or the file a link names).
class InputFiles {
  public:
    // Records the file `path` names ("-": standard input, when it is a file); false when there
    // is no such file to record.
    bool add(const std::string& path);
    // The name under which the file of device `dev` and inode `ino` was recorded; null if none.
    const std::string* find(dev_t dev, ino_t ino) const;

  private:
    struct File {
        dev_t dev;
        ino_t ino;
        std::string name;
    };
    std::vector<File> files_;
};

// Stops with kErrOutputFile, as writing it would, when `path` cannot become an output file (named
// in the message as `what`): a directory (or a link to one) is there, or a file that is not
// writable, or its folder is missing or not writable; or when what is under the name is one of
// `inputs`, which the output would replace. Nothing is created.
void checkOutputTarget(const std::string& path, const std::string& what,
                       const InputFiles& inputs = {});

// Output files written whole or not at all. Each file is written into a new file of a random
// name in the folder of its target, created with O_CREAT|O_EXCL|O_NOFOLLOW (mode 0666 less the
// umask), so that nothing already under a name is followed or written. commit() syncs every
// file, then renames them all into place (a rename replaces a link at the name, never writes
// through it), then syncs their folders. Until then the targets keep what they held: a failed
// write, and a set destroyed without commit(), removes every temporary file.
class OutputFiles {
  public:
    OutputFiles();
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // Starts the output file `path`, named in messages as `what` ("plot file"); returns the
    // stream to write it through, which stays this set's to close. Code 3 when it cannot be made.
    std::FILE* open(const std::string& path, const std::string& what);
    // Puts every file started into place. When one could not be written (a write error, a full
    // disk, the file size limit), none is renamed, all are removed, and the run stops with
    // kErrOutputFile naming that file and the system's reason. So does a rename that fails (the
    // name turned into a directory meanwhile), after which the files renamed before it stay in
    // place.
    void commit();

    // Removes the temporary files of every set of the process: for the interrupt handler's
    // thread, which ends the process without unwinding.
    static void removeAll();

    struct File;

  private:
    void discard();

    std::vector<std::unique_ptr<File>> files_;
};

}  // namespace motif
