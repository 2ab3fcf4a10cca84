#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace motif {

// Error codes of the suite; each has one fixed message.
enum ErrorCode : int {
    kErrMemory = 1,
    kErrFileNotFound = 2,
    kErrOutputFile = 3,
    kErrArgCount = 4,
    kErrDescriptor = 6,
    kErrCorruptPage = 7,
    kErrInvalidArgument = 8,
    kErrInvalidInput = 9,
    kErrNoMotif = 10,
};

// How the reporter behaves in this program: whether it waits for Enter before exiting.
struct ErrorStyle {
    bool pause = true;
    // The classic tools' reports hold their errors: on standard output (and standard error too
    // when standard output is no terminal). Otherwise errors go to standard error only.
    bool onStdout = true;
    // With onStdout false: one JSON object {"error": {"code", "message", "cause"}} on standard
    // output as well, for a caller that reads JSON from it.
    bool json = false;
};

// Chosen by each program's main before anything can fail (and changed once its options say so).
void setErrorStyle(ErrorStyle style);
ErrorStyle errorStyle();

// When standard input and standard output are both terminals, asks for Enter and waits for it;
// returns at once otherwise.
void pauseIfInteractive();

// A fatal condition: the code of its numbered message and, when there is one, the line that
// names its cause. Library code throws it; each program's main prints it once.
struct MotifError : std::runtime_error {
    MotifError(int code, std::string detail, bool hasDetail = true);
    int code;
    std::string detail;
    bool hasDetail;
};

// The numbered message of `code` as one line ("ERROR : ...!!!"); empty for an unknown code.
std::string numberedMessage(int code);

// Throws MotifError for `code` after a failed system call on `path`: "<what> <path>: <reason>",
// the reason from errno.
[[noreturn]] void failOn(int code, const std::string& what, const std::string& path);

// Throws MotifError for `id` without a cause line.
[[noreturn]] void error(int id);

// Throws MotifError for `id` with `detail` as its cause line.
[[noreturn]] void error(int id, const std::string& detail);

// Prints the cause line and the message of `e` (nothing for an unknown code) as the error style
// says; pauses if the program pauses.
void reportError(const MotifError& e);

// Text of the input as a message quotes it: between single quotes, with control bytes, bytes that
// are no valid UTF-8, Unicode controls and bidirectional overrides escaped (\n, \t, \xNN, \u202e;
// a quote and a backslash too), so that nothing it holds reaches the terminal as a command; cut
// after about `max` characters with "..." when longer.
std::string quoteInput(std::string_view text, size_t max = 80);

// A line on standard error that does not stop the run.
void warning(const std::string& text);

// Where warning() sends its text instead of standard error while set (null: standard error);
// returns the sink it replaces. The Python module collects the warnings of a search this way and
// raises them as Python warnings. Safe from any thread; the sink must be too.
using WarningSink = void (*)(const std::string& text);
WarningSink setWarningSink(WarningSink sink);

}  // namespace motif
