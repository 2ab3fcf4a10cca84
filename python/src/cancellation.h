#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "motif/clock.h"
#include "motif/collector.h"
#include "motif/result.h"

namespace motif::python {

namespace py = pybind11;

// A progress event: a phase (or stage) of a search and how far it has come.
struct Event {
    const char* phase;
    int64_t done, total;
};

// Follows the searches on the worker thread: queues the progress events for the calling thread
// (the classic engine's phases and pages; before each search), holds the meter on which every
// search counts its work (the fast search's stages: cells, diagonals, blocks of rows; the rows of
// the classic engine's page pairs), and hands every search the cancel flag.
class Observer : public RunObserver {
  public:
    explicit Observer(bool events) : events_(events) {}

    std::atomic<bool> cancel{false};
    int64_t pages = 1;  // pages of a search, the total of its phase events
    bool fast = true;   // the plan is a fast search: it has stages, not passes and pages

    const std::atomic<bool>* cancelFlag() override { return &cancel; }
    WorkMeter* workMeter() override { return &meter_; }
    void onPhaseStart(Phase p) override { phase(phaseName(p), 0); }
    void onFirstPassStep(int64_t done, const Motif&) override { phase("first pass", done); }
    void onRunPair(Phase p, int64_t first, int64_t, int64_t) override {
        phase(phaseName(p), first - 1);
    }
    void onPhaseEnd(Phase p, double, double) override { phase(phaseName(p), pages); }
    // Before search j of `top`, and (j = top + 1) after the last.
    void search(int j, int top) {
        meter_.start("", 0);
        push("search", j - 1, top);
    }

    // The events queued, and the meter's stage when it moved since the last call.
    std::vector<Event> take() {
        std::lock_guard<std::mutex> lock(mu_);
        // The stages that ended since the last look (the one then current among them), each
        // once, done: a short stage shows even when it came and went between two looks.
        const uint64_t started = meter_.started();
        for (uint64_t k = std::max(seen_, started - std::min(started, WorkMeter::kRecent));
             events_ && k + 1 < started; ++k)
            if (const WorkMeter::Started s = meter_.recent(k); s.stage && *s.stage)
                queue_.push_back({s.stage, s.total, s.total});
        if (started > 0)
            seen_ = started - 1;
        const WorkMeter::Reading w = meter_.read();
        const double now = nowMs();
        // As the command line's progress line: at most ten a second.
        if (events_ && w.stage && *w.stage && now - lastAt_ >= 100 &&
            (w.stage != last_.stage || w.done != last_.done)) {
            queue_.push_back({w.stage, std::min(w.done, w.total), w.total});
            last_ = w;
            lastAt_ = now;
        }
        return std::exchange(queue_, {});
    }

  private:
    void phase(const char* name, int64_t done) {
        if (!fast)
            push(name, done, pages);
    }
    void push(const char* phase, int64_t done, int64_t total) {
        if (cancel.load(std::memory_order_relaxed))
            throw Cancelled();
        if (!events_)
            return;
        std::lock_guard<std::mutex> lock(mu_);
        queue_.push_back({phase, done, total});
    }

    WorkMeter meter_;
    WorkMeter::Reading last_{"", 0, 0};
    double lastAt_ = 0;
    uint64_t seen_ = 0;  // the meter's stages that had ended at the last look
    bool events_;
    std::mutex mu_;
    std::vector<Event> queue_;
};

// SIGTERM and SIGHUP end the process as they would without the module, but only once the
// searches running have stopped and removed their scratch directories. While any search runs, a
// handler of the module's stands in for the default action (never for a handler Python code
// installed, nor for an ignored signal): it only notes the signal, which cancels the searches, and
// the last one to stop puts the default action back and raises the signal again. A second signal
// meanwhile ends the process at once. Searches start and stop with the GIL held, which guards the
// count of those running.
class EndingSignals {
  public:
    EndingSignals();
    ~EndingSignals();
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

    // Whether one of the signals came while a search ran.
    static bool caught();
    // Once no search runs, raises the signal that came (if one did) again: the process ends by it.
    static void raiseCaught();

  private:
    static void setDefault(int sig);
    static void onSignal(int sig);
    static void install();
    // The default action back where the module's handler still stands (Python code may have
    // installed its own meanwhile).
    static void restore();

    static int running_;              // searches running
    static std::atomic<int> caught_;  // the signal that came while they ran, or 0
};

// Runs `work` on a worker thread with the GIL released. The calling thread wakes every 50 ms,
// takes the GIL, delivers the progress events and checks for signals; a signal (Ctrl-C raises
// KeyboardInterrupt) or an exception of the callback cancels the search, and is raised once the
// worker has stopped. SIGTERM or SIGHUP cancels it too, and ends the process once it has stopped
// (EndingSignals).
// The warnings of the searches running, collected from any thread, to be raised as Python
// warnings by the thread that holds the GIL.
class CollectedWarnings {
  public:
    CollectedWarnings();
    ~CollectedWarnings();
    CollectedWarnings(const CollectedWarnings&) = delete;
    CollectedWarnings& operator=(const CollectedWarnings&) = delete;
    // Raises every warning collected so far (with the GIL held); a warnings filter that makes
    // them errors raises the first as an exception.
    void raise();
};

template <class T>
T runCancellable(const std::function<T()>& work, Observer& observer, const py::object& progress) {
    std::optional<EndingSignals> ending(std::in_place);
    CollectedWarnings warnings;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> result;
    std::exception_ptr failure;
    std::optional<py::error_already_set> pending;
    auto deliver = [&] {
        if (!pending) {
            try {
                warnings.raise();
            } catch (py::error_already_set& err) {
                pending.emplace(std::move(err));
                observer.cancel = true;
            }
        }
        for (const Event& e : observer.take())
            if (!pending && !progress.is_none()) {
                try {
                    progress(e.phase, e.done, e.total);
                } catch (py::error_already_set& err) {
                    pending.emplace(std::move(err));
                    observer.cancel = true;
                }
            }
    };
    {
        py::gil_scoped_release release;
        std::thread worker([&] {
            try {
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mu);
            done = true;
            cv.notify_all();
        });
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mu);
                if (cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; }))
                    break;
            }
            if (EndingSignals::caught())
                observer.cancel = true;
            py::gil_scoped_acquire gil;
            deliver();
            if (!pending && PyErr_CheckSignals() != 0) {
                pending.emplace();  // takes the exception the signal's handler raised
                observer.cancel = true;
            }
        }
        worker.join();
    }
    // The worker's scratch directory is gone: a SIGTERM or SIGHUP that came may end the process.
    ending.reset();
    EndingSignals::raiseCaught();
    deliver();
    if (pending)
        throw std::move(*pending);
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

}  // namespace motif::python
