/*
 * Runs the converter program as a child process, with a filtered environment, an optional
 * open-file limit and CPU subset, and standard input fed from a file. Start prepares everything,
 * forks and returns the pid, leaving standard output and error in files named after that pid.
 * Finish, called later with the same folder and pid, waits for the child, maps its status and
 * reads then deletes those files. Run calls the two back to back.
 */
#include "command_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/test_support.h"

extern char** environ;

namespace commandprocess {

namespace {

// Path of one captured stream: for example, folder /t, stream stdout and pid 42 give /t/stdout.42.
std::string OutputPath(const std::string& folder, const char* stream, pid_t pid) {
  return folder + "/" + stream + "." + std::to_string(pid);
}

// The file is removed once it has been read, so each capture is taken only once.
std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
  unlink(path.c_str());
  return std::string(bytes.begin(), bytes.end());
}

// Only async-signal-safe calls between fork and exec: everything is prepared before.
[[noreturn]] void BecomeCommand(int in, int out, int err, const Launch& launch, const cpu_set_t* cpus,
                                char** argv, char** envp) {
  // The standard descriptors are bound first, then every descriptor from 3 up is closed, so the
  // command sees only these three. A failed limit or affinity call exits with 126, and an execve
  // that returns exits with 127.
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  closefrom(3);
  if (launch.openFiles > 0) {
    const struct rlimit limit = {static_cast<rlim_t>(launch.openFiles), static_cast<rlim_t>(launch.openFiles)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
  }
  if (cpus != nullptr && sched_setaffinity(0, sizeof *cpus, cpus) != 0) _exit(126);
  execve(ZEPHLORA_CONVERT_PROGRAM, argv, envp);
  _exit(127);
}

}  // namespace

// Counts the CPUs in this process's affinity mask, and reports 1 if the mask cannot be read.
int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

pid_t Start(const std::string& folder, const std::vector<std::string>& args, const Launch& launch) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "SLURM_", 6) != 0) environment.emplace_back(*variable);
  }
  for (const auto& variable : launch.environment) {
    // A later value of a name replaces the earlier one, as in a shell.
    const std::string prefix = variable.first + "=";
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [&prefix](const std::string& entry) { return entry.rfind(prefix, 0) == 0; }),
                      environment.end());
    environment.push_back(prefix + variable.second);
  }
  std::vector<char*> envp, argv{const_cast<char*>("zephlora-convert")};
  // envp and argv point into environment and args, which stay alive past the fork, where the child
  // uses them.
  for (std::string& variable : environment) envp.push_back(&variable[0]);
  envp.push_back(nullptr);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  if (launch.cpus > 0) {
    cpu_set_t own;
    CPU_ZERO(&own);
    EXPECT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    // Takes the lowest-numbered CPUs of the test's own mask: own {2, 3, 5} with cpus 2 gives {2,
    // 3}. Asking for more CPUs than exist takes all of them.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < launch.cpus; ++cpu) {
      if (CPU_ISSET(cpu, &own)) {
        CPU_SET(cpu, &chosen);
        ++taken;
      }
    }
  }
  const std::string inputPath = folder + "/stdin";
  EXPECT_TRUE(testsupport::WriteFileText(inputPath, launch.input));
  const int in = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
  // The outputs open under fixed names and are renamed once fork gives the pid. The child keeps
  // writing through its open descriptors.
  const std::string pending = folder + "/stdout.new", pendingErr = folder + "/stderr.new";
  const int out = open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(pendingErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  EXPECT_GE(err, 0);
  const pid_t pid = fork();
  if (pid == 0) BecomeCommand(in, out, err, launch, launch.cpus > 0 ? &chosen : nullptr, argv.data(), envp.data());
  close(in);
  close(out);
  close(err);
  EXPECT_GT(pid, 0);
  // Named for the process, so that several may run at once.
  rename(pending.c_str(), OutputPath(folder, "stdout", pid).c_str());
  rename(pendingErr.c_str(), OutputPath(folder, "stderr", pid).c_str());
  return pid;
}

Ran Finish(const std::string& folder, pid_t pid) {
  Ran ran;
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal reads as 128 plus the signal number, so signal 9 gives 137.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ran.out = Text(OutputPath(folder, "stdout", pid));
  ran.err = Text(OutputPath(folder, "stderr", pid));
  return ran;
}

Ran Run(const std::string& folder, const std::vector<std::string>& args, const Launch& launch) {
  return Finish(folder, Start(folder, args, launch));
}

}  // namespace commandprocess
