#pragma once
// zephlora-convert once its arguments are read: checks the folders, lists the pictures, runs
// the batch, writes the report, and tells how it ended by the exit status.
#include <csignal>
#include <cstdio>

#include "batch/command_line.h"

namespace batch {

extern const char* const CommandName;  // "zephlora-convert", the start of every message

// Exit statuses; an interruption ends with 128 + the signal (130 for SIGINT).
constexpr int ExitAllConverted = 0;
// Or a folder below the source could not be read, or the report could not be written.
constexpr int ExitSomeNotConverted = 1;
// Bad usage, or a folder, a list or a report that cannot be used: a report that is one of the
// pictures to convert is never written.
constexpr int ExitUsage = 2;

// Where the command reads and writes, and how it learns that it should stop.
struct CommandStreams {
  FILE* in = stdin;    // the list of --files-from -
  FILE* out = stdout;  // --help, --version, and the report of --report -; nothing else
  FILE* err = stderr;  // messages; the status line and the summary when it is a terminal
  // The signal that asks the command to stop, 0 while none: set by the process's signal
  // handler, or by a test. Once it is set no new file starts, files in flight finish and the
  // report is written. Null: never.
  const volatile std::sig_atomic_t* interruption = nullptr;
};

// Runs the command with options as ParseCommandLine left them; returns the exit status.
int RunCommand(const CommandOptions& options, const CommandStreams& streams);

}  // namespace batch
