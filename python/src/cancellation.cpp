// SIGTERM and SIGHUP while searches run: noted, and raised again once the last has stopped.
#include "cancellation.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "conversions.h"
#include "motif/error.h"

namespace motif::python {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};
static_assert(std::atomic<int>::is_always_lock_free, "the handler sets an atomic");

}  // namespace

int EndingSignals::running_ = 0;
std::atomic<int> EndingSignals::caught_{0};

EndingSignals::EndingSignals() {
    if (running_++ == 0)
        install();
}

EndingSignals::~EndingSignals() {
    // The count can already be 0 here: in a child forked during a search the fork handler zeroes
    // it, and going below 0 would keep the next search from installing the handler.
    if (running_ > 0 && --running_ == 0)
        restore();
}

bool EndingSignals::caught() {
    return caught_.load() != 0;
}

void EndingSignals::raiseCaught() {
    const int sig = caught_.load();
    if (sig == 0 || running_ > 0)
        return;  // none came, or the last search to stop raises it
    // Cleared before the raise, so that if the process survives it, later searches do not start
    // out cancelled.
    caught_ = 0;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // A signal blocked in this thread would stay pending; unblocked, it is delivered before raise
    // returns.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

void EndingSignals::setDefault(int sig) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigaction(sig, &sa, nullptr);
}

void EndingSignals::onSignal(int sig) {
    // The exchange notes the signal and tells whether one came before: SIGTERM first finds 0 and
    // is only noted, a SIGHUP after it finds SIGTERM and ends the process.
    if (caught_.exchange(sig) != 0) {
        setDefault(sig);
        ::raise(sig);  // delivered as the handler returns
    }
}

void EndingSignals::install() {
    // A static, so the fork handler is registered once: pthread_atfork has no way to take one
    // back.
    static const bool forks = [] {
        // A child forked meanwhile runs no search: the signals act on it as by default.
        pthread_atfork(nullptr, nullptr, [] {
            if (running_ > 0)
                restore();
            running_ = 0;
            caught_ = 0;
        });
        return true;
    }();
    (void)forks;
    struct sigaction ours;
    std::memset(&ours, 0, sizeof ours);
    ours.sa_handler = onSignal;
    ours.sa_flags = SA_RESTART;
    sigemptyset(&ours.sa_mask);
    for (const int sig : kSignals) {
        struct sigaction now;
        // With SA_SIGINFO set, the handler is in sa_sigaction and sa_handler means nothing. A
        // SIGHUP ignored under nohup is not SIG_DFL and stays ignored.
        if (sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
            now.sa_handler == SIG_DFL)
            sigaction(sig, &ours, nullptr);
    }
}

void EndingSignals::restore() {
    for (const int sig : kSignals) {
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
            now.sa_handler == onSignal)
            setDefault(sig);
    }
}

namespace {

std::mutex warningsMu;
std::vector<std::string> warningsQueued;
int warningsUsers = 0;
WarningSink warningsBefore = nullptr;

void queueWarning(const std::string& text) {
    std::lock_guard<std::mutex> lock(warningsMu);
    warningsQueued.push_back(text);
}

}  // namespace

CollectedWarnings::CollectedWarnings() {
    std::lock_guard<std::mutex> lock(warningsMu);
    // Only the first user saves the former sink; a second would save queueWarning itself, and the
    // former would be lost.
    if (warningsUsers++ == 0)
        warningsBefore = setWarningSink(queueWarning);
}

CollectedWarnings::~CollectedWarnings() {
    std::lock_guard<std::mutex> lock(warningsMu);
    if (--warningsUsers == 0)
        setWarningSink(warningsBefore);
}

void CollectedWarnings::raise() {
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> lock(warningsMu);
        // Emptied under the lock but raised outside it, so searches can go on queueing while
        // Python runs. The queue is shared: whoever calls first takes the warnings of all
        // searches.
        texts.swap(warningsQueued);
    }
    for (const std::string& text : texts)
        warn(text);
}

}  // namespace motif::python
