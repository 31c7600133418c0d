// A run again over a library that is converted already: `zephlora-convert --skip-converted` over
// 10,000 pictures whose targets stand with their times, beside `zephlora-convert --list` over the
// same tree in the same run. The skipping run scans as the list does, then looks at each source
// and its target; the goal is at most 1.5 times the list's time.
//   skip_ms, list_ms, ratio_vs_list   medians of wall times over the iterations, both run in each
//   skip_cpu_ms, list_cpu_ms          medians of their processor times, every thread
//   build/bench/skip_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "jpeg_straight.h"
#include "support/test_support.h"

namespace {

// A phone's library: 100 folders of 100 pictures, every phone naming its photos IMG_0001.JPG on.
constexpr int kFolders = 100;
constexpr int kPerFolder = 100;

// Runs the command with its output thrown away; its exit status, and the processor time it
// took (user and system, every thread) in *cpu.
int Command(const std::vector<std::string>& args, double* cpu = nullptr) {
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
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (cpu != nullptr) {
    *cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Library {
  std::string root, source, target;
  bool converted = false;

  Library() {
    char pattern[] = "/tmp/zephlora-skip-bench-XXXXXX";
    root = mkdtemp(pattern);
    source = root + "/photos";
    target = root + "/jpeg";
    mkdir(source.c_str(), 0755);
    mkdir(target.c_str(), 0755);
    const std::vector<uint8_t> photo = jpegstraight::Encode(jpegstraight::MakePicture(32, 24, 3, 1), {});
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string dir = source + "/" + std::to_string(100 + folder) + "APPLE";
      mkdir(dir.c_str(), 0755);
      for (int i = 1; i <= kPerFolder; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%04d.JPG", i);
        testsupport::WriteFileBytes(dir + name, photo);
      }
    }
    // Converted once: every target stands with its source's time.
    converted = Command({"--quiet", source, target}) == 0;
  }
  ~Library() { [[maybe_unused]] const int removed = std::system(("rm -rf '" + root + "'").c_str()); }
};

void BM_SkipConvertedBesideList(benchmark::State& state) {
  static Library library;
  if (!library.converted) {
    state.SkipWithError("the library could not be converted");
    return;
  }
  std::vector<double> skip, list, skipCpu, listCpu;
  for (auto _ : state) {
    int skipped = 0;
    double cpu = 0;
    skip.push_back(1000 * Seconds([&] {
      skipped = Command({"--quiet", "--skip-converted", library.source, library.target}, &cpu);
    }));
    skipCpu.push_back(1000 * cpu);
    int listed = 0;
    list.push_back(1000 * Seconds([&] { listed = Command({"--list", library.source}, &cpu); }));
    listCpu.push_back(1000 * cpu);
    if (skipped != 0 || listed != 0) {
      state.SkipWithError("a run did not end with 0");
      break;
    }
  }
  state.counters["pictures"] = kFolders * kPerFolder;
  state.counters["skip_ms"] = Median(skip);
  state.counters["list_ms"] = Median(list);
  state.counters["ratio_vs_list"] = Median(skip) / Median(list);
  // Processor time, every thread: what the machine spends, whatever else runs on it.
  state.counters["skip_cpu_ms"] = Median(skipCpu);
  state.counters["list_cpu_ms"] = Median(listCpu);
}

BENCHMARK(BM_SkipConvertedBesideList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
