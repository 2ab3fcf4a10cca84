#pragma once

#include "motif/error.h"

namespace motif {

// Runs a program's body: sets the error style, ignores SIGXFSZ (a file-size limit then fails the
// write that meets it, with its reason), line-buffers a report that does not go to a terminal so
// a log shows every line at once, and turns a failed allocation anywhere into code 1. Returns the
// body's status, 1 after a MotifError (printed by reportError), or 1 when the report could not be
// written to standard output.
int runProgram(int argc, char** argv, ErrorStyle style, int (*body)(int, char**));

// Makes idle worker threads sleep rather than spin: a spinning team slows the thread that reads
// pages while it waits (ten times on small runs here). The thread runtime reads its wait policy
// when the process starts, so unless the user set OMP_WAIT_POLICY this sets it and starts the
// program again, once; where that cannot be done the run goes on as it is.
void preferSleepingThreads(char** argv);

}  // namespace motif
