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
};

// How the reporter behaves in this program: whether it waits for Enter before exiting.
struct ErrorStyle {
    bool pause = true;
};

// Chosen once by each program's main before anything can fail.
void setErrorStyle(ErrorStyle style);

// Waits for Enter when standard input is a terminal; returns at once otherwise.
void pauseIfInteractive();

// Prints the message of `id` (nothing for an unknown code), pauses if the program pauses, exits 1.
[[noreturn]] void error(int id);

// Prints `detail` as one line before the message of `id`, then as error().
[[noreturn]] void error(int id, const std::string& detail);

}  // namespace motif
