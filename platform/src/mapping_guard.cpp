#include "motif/mapping_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace motif {

namespace {

constexpr int kSlots = 64;

// The watched ranges, read by the signal handler: a slot is free while its end is 0.
struct Slot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> cut{false};
};
Slot gSlots[kSlots];
uintptr_t gPageBytes = 4096;
struct sigaction gPrevious;
std::once_flag gInstalled;
std::mutex gTaking;  // watch() and unwatch() against each other (never the handler)

void onBus(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& s : gSlots) {
        const uintptr_t begin = s.begin.load(), end = s.end.load();
        if (end == 0 || at < begin || at >= end)
            continue;
        // Zero pages from the faulting page to the end of the range: all of it lies past the
        // file's end when the file was cut short, and the run stops at its next check anyway.
        const uintptr_t page = at & ~(gPageBytes - 1);
        const uintptr_t last = (end + gPageBytes - 1) & ~(gPageBytes - 1);
        s.cut.store(true);
        if (::mmap(reinterpret_cast<void*>(page), last - page, PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            errno = saved;
            return;  // the faulting read runs again, on zeros
        }
        break;
    }
    // Not a watched range (or it could not be replaced): the signal's previous effect.
    if ((gPrevious.sa_flags & SA_SIGINFO) && gPrevious.sa_sigaction) {
        gPrevious.sa_sigaction(sig, info, context);
        return;
    }
    if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(sig);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);  // returning faults again, now with the default effect
    errno = saved;
}

void install() {
    gPageBytes = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction a = {};
    a.sa_sigaction = onBus;
    a.sa_flags = SA_SIGINFO;
    sigemptyset(&a.sa_mask);
    ::sigaction(SIGBUS, &a, &gPrevious);
}

}  // namespace

bool MappingGuard::watch(const void* addr, size_t bytes) {
    unwatch();
    if (!addr || bytes == 0)
        return true;
    std::call_once(gInstalled, install);
    std::lock_guard<std::mutex> lock(gTaking);
    for (int k = 0; k < kSlots; ++k) {
        Slot& s = gSlots[k];
        if (s.end.load() != 0)
            continue;
        s.cut.store(false);
        s.begin.store(reinterpret_cast<uintptr_t>(addr));
        s.end.store(reinterpret_cast<uintptr_t>(addr) + bytes);
        slot_ = k;
        return true;
    }
    return false;
}

void MappingGuard::unwatch() {
    if (slot_ < 0)
        return;
    std::lock_guard<std::mutex> lock(gTaking);
    gSlots[slot_].end.store(0);
    gSlots[slot_].begin.store(0);
    slot_ = -1;
}

bool MappingGuard::cut() const {
    return slot_ >= 0 && gSlots[slot_].cut.load();
}

}  // namespace motif
