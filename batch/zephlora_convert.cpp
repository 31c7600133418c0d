// zephlora-convert: the batch panel's scan and run without a window, for scripts, servers and
// clusters. See UsageText() in batch/command_line.cpp and the manual page zephlora-convert.1.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/command_line.h"
#include "batch/run_command.h"

namespace {

volatile std::sig_atomic_t interruption = 0;

void Interrupted(int signal) { interruption = signal; }

// The first SIGINT or SIGTERM asks for an orderly end; a second one ends the process at once,
// which leaves nothing partial either: targets take their names only when whole.
void CatchInterruptions() {
  struct sigaction action {};
  action.sa_handler = Interrupted;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  batch::CommandOptions options;
  std::string error;
  if (!batch::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", batch::CommandName, error.c_str(),
                 batch::CommandName);
    return batch::ExitUsage;
  }
  CatchInterruptions();
  batch::CommandStreams streams;
  streams.interruption = &interruption;
  return batch::RunCommand(options, streams);
}
