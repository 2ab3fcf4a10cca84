#pragma once

#include <cstddef>

namespace motif {

// Keeps a file mapped read-only from killing the process when the file is cut short (or cannot
// be read) under the mapping: touching a page past the file's new end raises SIGBUS. For a
// watched range, the handler maps zero pages over the rest of the range and marks it cut, so the
// search reads zeros instead of crashing and the check after it stops the run with a named error
// (see MappedFile::check). SIGBUS outside every watched range keeps its usual effect.
class MappingGuard {
  public:
    MappingGuard() = default;
    ~MappingGuard() { unwatch(); }
    MappingGuard(const MappingGuard&) = delete;
    MappingGuard& operator=(const MappingGuard&) = delete;

    // Watches [addr, addr + bytes) (one range at a time per guard); false when every slot is
    // taken (the range is then left as it is).
    bool watch(const void* addr, size_t bytes);
    // Stops watching, before the range is unmapped.
    void unwatch();
    // Whether a read of the watched range met a page the file no longer held.
    bool cut() const;

  private:
    int slot_ = -1;
};

}  // namespace motif
