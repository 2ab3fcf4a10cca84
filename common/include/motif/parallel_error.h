#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace motif {

// The first exception thrown on any thread of a parallel region, kept to be thrown again after
// the region: an exception that leaves a region ends the process. Once a thread has failed the
// others skip their remaining work (run() returns at once, and loops may test failed()).
class ParallelError {
  public:
    // Runs `work` unless a thread has failed already, keeping what it throws.
    template <class Work>
    void run(Work&& work) noexcept {
        if (failed())
            return;
        try {
            work();
        } catch (...) {
            capture();
        }
    }
    // Called in a catch block: keeps the exception being handled, unless one is kept already.
    void capture() noexcept {
        std::lock_guard<std::mutex> lock(mu_);
        if (!error_)
            error_ = std::current_exception();
        failed_.store(true, std::memory_order_relaxed);
    }
    bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }
    // After the region: throws the exception kept, if any.
    void rethrow() const {
        if (error_)
            std::rethrow_exception(error_);
    }

  private:
    std::atomic<bool> failed_{false};
    std::mutex mu_;
    std::exception_ptr error_;
};

}  // namespace motif
