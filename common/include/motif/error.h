#pragma once

#include <string>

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
};

// Chosen once by each program's main before anything can fail.
void setErrorStyle(ErrorStyle style);

// When standard input and standard output are both terminals, asks for Enter and waits for it;
// returns at once otherwise.
void pauseIfInteractive();

// Prints the message of `id` (nothing for an unknown code), pauses if the program pauses, exits 1.
[[noreturn]] void error(int id);

// Prints `detail` as one line before the message of `id`, then as error().
[[noreturn]] void error(int id, const std::string& detail);

// A line on standard error that does not stop the run.
void warning(const std::string& text);

// Runs a program's body: sets the error style, ignores SIGXFSZ (a file-size limit then fails the
// write that meets it, with its reason), line-buffers a report that does not go to a terminal so
// a log shows every line at once, and turns a failed allocation anywhere into code 1. Returns the
// body's status, or 1 when the report could not be written to standard output.
int runProgram(int argc, char** argv, ErrorStyle style, int (*body)(int, char**));

}  // namespace motif
