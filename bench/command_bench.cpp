// zephlora-convert on the batch benchmark's set (200 pictures of about 2 megapixels: JPEG, PNG
// and BMP in turn, listed with --files-from), beside `gm mogrify -format jpg -quality 75 -define
// jpeg:optimize-coding=true` run as one process per core over the same files (xargs -P); and
// the command's start-up. Medians over the iterations, both run in every iteration.
//   command_s, gm_parallel_s, ratio_vs_gm_parallel   the batch
//   startup_ms                                       `zephlora-convert --version`, fork to exit
//   empty_run_ms                                     a run over an empty folder
//   build/bench/command_bench
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "batch_set.h"

namespace {

using namespace benchset;

// Runs the command with its output thrown away; its exit status.
int Command(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>("zephlora-convert")};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execv(ZEPHLORA_CONVERT_PROGRAM, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_CommandBesideGm(benchmark::State& state) {
  const Batch& batch = TheBatch();
  const std::string empty = batch.Output("empty");
  std::vector<double> command, gm, startup, emptyRun;
  for (auto _ : state) {
    const std::string out = batch.Output("command");
    command.push_back(Seconds([&] { Command({"--quiet", "--files-from", batch.list, out}); }));
    const std::string gmOut = batch.Output("gm");
    bool gmOk = true;
    gm.push_back(Seconds([&] { gmOk = GmMogrify(batch, gmOut, Cores()); }));
    if (!gmOk || CountFiles(out) != Pictures) {
      state.SkipWithError("not every picture was converted");
      break;
    }
    for (int i = 0; i < 10; ++i) {
      startup.push_back(1000 * Seconds([] { Command({"--version"}); }));
      emptyRun.push_back(1000 * Seconds([&] { Command({"--quiet", empty, empty}); }));
    }
  }
  state.counters["command_s"] = Median(command);
  state.counters["gm_parallel_s"] = Median(gm);
  state.counters["ratio_vs_gm_parallel"] = Median(command) / Median(gm);
  state.counters["startup_ms"] = Median(startup);
  state.counters["empty_run_ms"] = Median(emptyRun);
}

BENCHMARK(BM_CommandBesideGm)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
