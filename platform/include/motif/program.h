#pragma once

#include "motif/error.h"

namespace motif {

// Runs a program's body: sets the error style, ignores SIGXFSZ (a file-size limit then fails the
// write that meets it, with its reason), line-buffers the report so a log shows every line at
// once, keeps the reason of the first failed write to standard output, and turns a failed
// allocation anywhere into kErrMemory with a cause line. Returns the body's status, 1 after a
// MotifError (printed by reportError), or 1 when the report could not be written to standard
// output (finishStdout).
int runProgram(int argc, char** argv, ErrorStyle style, int (*body)(int, char**));

// Flushes standard output. When the report could not be written to it (or it was closed when the
// program started), prints "Cannot write the report to standard output: <reason>" and the
// numbered message of kErrOutputFile on standard error and returns 1; returns `status` otherwise.
int finishStdout(int status);

// Makes idle worker threads sleep rather than spin: a spinning team slows the thread that reads
// pages while it waits (ten times on small runs here). The thread runtime reads its wait policy
// when the process starts, so unless the user set OMP_WAIT_POLICY this sets it and starts the
// program again, once; where that cannot be done the run goes on as it is.
void preferSleepingThreads(char** argv);

// Test hook: with MOTIF_TEST_PAUSE=<stage>, says so on standard error ("motif: pausing at
// <stage>") and waits two seconds at that stage, so that a test can act on the run there.
void pauseForTest(const char* stage);

}  // namespace motif
