// What the fuzz targets share: a check that aborts (so the fuzzer records the input) when an
// invariant fails, one for files left open, and a scratch directory for the files the code under
// test reads.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Aborts with `what` when `ok` is false: a broken invariant is a finding, like a crash.
inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// The lowest free file descriptor: taken before an input and checked after it, it tells whether
// the code under test left a file open.
inline int freeDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY);
    check(fd >= 0, "cannot open /dev/null");
    ::close(fd);
    return fd;
}

inline void checkDescriptors(int before) {
    check(freeDescriptor() == before, "a file descriptor was left open");
}

// Runs one input through `body`, then checks that it left no file open.
template <class Body>
int runInput(Body body, const uint8_t* data, size_t size) {
    const int descriptors = freeDescriptor();
    body(data, size);
    checkDescriptors(descriptors);
    return 0;
}

// A directory of this process's files under $TMPDIR (or /tmp), removed when the process ends
// normally.
class Scratch {
  public:
    static Scratch& get() {
        static Scratch s;
        return s;
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Makes the file `name` hold exactly `size` bytes of `data`; returns its path.
    std::string write(const std::string& name, const uint8_t* data, size_t size) const {
        const std::string p = path(name);
        // A new file rather than a truncated one, which ext4 starts writing to disk when it is
        // closed: that would slow every input down.
        std::remove(p.c_str());
        std::FILE* f = std::fopen(p.c_str(), "wb");
        check(f != nullptr, "cannot create a scratch file");
        check(size == 0 || std::fwrite(data, 1, size, f) == size, "cannot write a scratch file");
        check(std::fclose(f) == 0, "cannot write a scratch file");
        return p;
    }

  private:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/motif-fuzz-XXXXXX";
        check(::mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
        dir_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

}  // namespace fuzz
