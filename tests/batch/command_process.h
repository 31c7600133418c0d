#pragma once
// zephlora-convert started as a process of its own, with the environment, limits and CPUs a
// test gives it, as a job scheduler would start it.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace commandprocess {

struct Launch {
  // Variables set in the command's environment ("" sets an empty one). Every SLURM_ variable of
  // the test's own environment is taken away first, so a test run under Slurm sees none.
  std::vector<std::pair<std::string, std::string>> environment;
  long openFiles = 0;  // the open-file limit (soft and hard); 0 leaves the test's
  int cpus = 0;        // the first this many CPUs of the test's affinity mask; 0 leaves it
  std::string input;   // standard input
};

struct Ran {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// Starts the command with only standard input, output and error open; they go to files in
// folder (stdin, stdout, stderr.PID).
pid_t Start(const std::string& folder, const std::vector<std::string>& args, const Launch& launch = {});
Ran Finish(const std::string& folder, pid_t pid);
Ran Run(const std::string& folder, const std::vector<std::string>& args, const Launch& launch = {});

// The CPUs of the test's own affinity mask.
int UsableCpus();

}  // namespace commandprocess
