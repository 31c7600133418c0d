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

#include "support/pictures.h"
#include "support/test_support.h"

namespace {

constexpr int Pictures = 200;
constexpr int Width = 1632, Height = 1224;

struct Batch {
  std::string root, source, list;
  Batch() {
    char pattern[] = "/tmp/zephlora-command-bench-XXXXXX";
    root = mkdtemp(pattern);
    source = root + "/pictures";
    mkdir(source.c_str(), 0755);
    const char* formats[] = {"JPEG", "PNG", "BMP"};
    const char* extensions[] = {".jpg", ".png", ".bmp"};
    std::vector<std::vector<uint8_t>> made;
    for (int kind = 0; kind < 3; ++kind) {
      testpictures::Rgb picture = testpictures::Gradient(Width, Height);
      uint32_t state = 2463534242u + static_cast<uint32_t>(kind);
      for (uint8_t& sample : picture.pixels) {  // photo-like grain
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        sample = static_cast<uint8_t>(std::clamp(sample + static_cast<int>(state % 25) - 12, 0, 255));
      }
      const std::string path = root + "/made" + extensions[kind];
      testpictures::WritePicture(picture, formats[kind], path);
      made.push_back(testsupport::ReadFileBytes(path));
      std::remove(path.c_str());
    }
    std::string names;
    for (int i = 0; i < Pictures; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/p%03d%s", i, extensions[i % 3]);
      testsupport::WriteFileBytes(source + name, made[i % 3]);
      names += source + name + "\n";
    }
    list = root + "/list.txt";
    testsupport::WriteFileText(list, names);
    mkdir((root + "/empty").c_str(), 0755);
  }
  ~Batch() { testsupport::RemoveTree(root); }
  std::string Output(const std::string& name) const {
    const std::string folder = root + "/" + name;
    testsupport::RemoveTree(folder);
    mkdir(folder.c_str(), 0755);
    return folder;
  }
};

int CountFiles(const std::string& folder) {
  int count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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
  static const Batch batch;
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  std::vector<double> command, gm, startup, empty;
  for (auto _ : state) {
    const std::string out = batch.Output("command");
    command.push_back(Seconds([&] { Command({"--quiet", "--files-from", batch.list, out}); }));
    const std::string gmOut = batch.Output("gm");
    // mogrify puts the output folder before each name as given, so the names are relative.
    const std::string gmCommand = "cd " + batch.source + " && ls | xargs -P " + std::to_string(cores) +
                                  " -n " + std::to_string((Pictures + cores - 1) / cores) +
                                  " gm mogrify -output-directory " + gmOut +
                                  " -format jpg -quality 75 -define jpeg:optimize-coding=true";
    gm.push_back(Seconds([&] {
      if (std::system(gmCommand.c_str()) != 0) state.SkipWithError("gm mogrify failed");
    }));
    if (CountFiles(out) != Pictures || CountFiles(gmOut) != Pictures) {
      state.SkipWithError("not every picture was converted");
      break;
    }
    for (int i = 0; i < 10; ++i) {
      startup.push_back(1000 * Seconds([] { Command({"--version"}); }));
      empty.push_back(1000 * Seconds([&] { Command({"--quiet", batch.root + "/empty", batch.root + "/empty"}); }));
    }
  }
  state.counters["command_s"] = Median(command);
  state.counters["gm_parallel_s"] = Median(gm);
  state.counters["ratio_vs_gm_parallel"] = Median(command) / Median(gm);
  state.counters["startup_ms"] = Median(startup);
  state.counters["empty_run_ms"] = Median(empty);
}

BENCHMARK(BM_CommandBesideGm)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
