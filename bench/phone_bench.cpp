// The phone and web formats through ConvertToJpeg with the batch settings (colour, quality 75,
// optimised tables, no smoothing), each beside the program a user would otherwise run, in the
// same iteration so load from elsewhere falls on both alike; and the decoder threads of a batch.
//
//   BM_Heic12MP   a 12 MP HEIC (heif-enc -q 75) beside `heif-convert -q 75 x.heic y.jpg`
//   BM_Webp24MP   a 24 MP lossy WebP (cwebp -q 75) beside
//                 `vips copy x.webp y.jpg[Q=75,optimize_coding]`
//     ours_ms / peer_ms   medians of the iterations; ratio = ours_ms / peer_ms
//     ours_peak_MiB / peer_peak_MiB   largest resident size of one conversion, each in a process
//                                     of its own
//   BM_BatchDecoderThreads   eight 12 MP pictures (tiled AVIF and JPEG XL) read on every core,
//                 one picture per worker, with the readers' default of no decoder threads of
//                 their own (one_thread_ms) and with the libraries' own thread counts
//                 (library_threads_ms: libheif's default for tiles, a libjxl runner per core).
//
// The sources are made once per run by the formats' encoders, in a temporary folder removed at
// the end.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/bitmap.h"
#include "engine/convert.h"
#include "engine/readers/heif_reader.h"
#include "engine/readers/jxl_reader.h"

extern char** environ;

namespace {

// A photo-like picture: smooth gradients with fine noise, written as a JPEG of quality 95 for
// the encoders to read.
bool WritePhoto(const std::string& path, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  uint32_t state = 11;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 29) - 4;
      uint8_t* p = &row[static_cast<size_t>(x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(128 + static_cast<int>(100 * std::sin(x * 0.0011 + y * 0.0004)) + noise, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(128 + static_cast<int>(100 * std::cos(y * 0.0013)) + noise, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp((x + y) * 255 / (width + height) + noise, 0, 255));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0;
}

bool Run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The largest resident size, in MiB, of code run in a child process of its own (and of the
// processes it waits for).
double PeakMiB(const std::function<bool()>& code) {
  const pid_t child = fork();
  if (child == 0) _exit(code() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return 0;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double Ms(const std::function<bool()>& code, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  *ok = code() && *ok;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The sources of one run.
struct Sources {
  std::string folder;
  std::string heic, webp;
  std::vector<std::string> batch;
  bool ok = false;
  ~Sources() {
    if (!folder.empty()) Run({"rm", "-rf", folder});
  }
};

const Sources& TheSources() {
  static Sources s = [] {
    Sources made;
    char pattern[] = "/tmp/zephlora-phone-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return made;
    made.folder = pattern;
    const std::string photo12 = made.folder + "/photo12.jpg";
    const std::string photo24 = made.folder + "/photo24.jpg";
    made.heic = made.folder + "/photo12.heic";
    made.webp = made.folder + "/photo24.webp";
    const std::string avif = made.folder + "/tiles.avif";
    const std::string jxl = made.folder + "/photo12.jxl";
    made.ok = WritePhoto(photo12, 4000, 3000) && WritePhoto(photo24, 6000, 4000) &&
              Run({"heif-enc", "-q", "75", "-o", made.heic, photo12}) &&
              Run({"cwebp", "-quiet", "-q", "75", photo24, "-o", made.webp}) &&
              Run({"avifenc", "--speed", "9", "--jobs", "all", "--grid", "4x3", photo12, avif}) &&
              Run({"cjxl", photo12, jxl, "-d", "1", "-e", "3"});
    for (int i = 0; i < 4; ++i) {
      made.batch.push_back(avif);
      made.batch.push_back(jxl);
    }
    return made;
  }();
  return s;
}

void Convert(benchmark::State& state, const std::string& source,
             const std::function<std::vector<std::string>(const std::string&)>& peer) {
  const Sources& sources = TheSources();
  if (!sources.ok) {
    state.SkipWithError("the encoders (scripts/setup) could not make the sources");
    return;
  }
  const std::string ours = sources.folder + "/ours.jpg";
  const std::string theirs = sources.folder + "/theirs.jpg";
  const auto convert = [&] { return ConvertToJpeg(source.c_str(), ours.c_str(), false, 75, true, 0) == engine::Success; };
  const auto other = [&] { return Run(peer(theirs)); };
  std::vector<double> oursMs, peerMs;
  bool ok = true;
  for (auto _ : state) {
    oursMs.push_back(Ms(convert, &ok));
    peerMs.push_back(Ms(other, &ok));
  }
  if (!ok) state.SkipWithError("a conversion failed");
  state.counters["ours_ms"] = Median(oursMs);
  state.counters["peer_ms"] = Median(peerMs);
  state.counters["ratio"] = Median(oursMs) / Median(peerMs);
  state.counters["ours_peak_MiB"] = PeakMiB(convert);
  state.counters["peer_peak_MiB"] = PeakMiB(other);
}

void BM_Heic12MP(benchmark::State& state) {
  const std::string heic = TheSources().heic;
  Convert(state, heic, [&](const std::string& target) {
    return std::vector<std::string>{"heif-convert", "--quiet", "-q", "75", heic, target};
  });
}

void BM_Webp24MP(benchmark::State& state) {
  const std::string webp = TheSources().webp;
  Convert(state, webp, [&](const std::string& target) {
    return std::vector<std::string>{"vips", "copy", webp, target + "[Q=75,optimize_coding]"};
  });
}

// Every picture of the batch read by one worker per core, each reader with the decoder threads
// given (0: the readers' defaults).
bool ReadBatch(const std::vector<std::string>& files, int heifThreads, int jxlThreads) {
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < cores; ++w) {
    workers.emplace_back([&] {
      engine::Bitmap bitmap;
      for (size_t i = next++; i < files.size(); i = next++) {
        const std::string& path = files[i];
        int read = 0;
        if (path.compare(path.size() - 4, 4, ".jxl") == 0) {
          engine::JxlReader reader;
          if (jxlThreads > 0) reader.SetDecoderThreads(jxlThreads);
          read = reader.Open(path.c_str(), &bitmap, nullptr) == 1 ? reader.Read() : 0;
        } else {
          engine::HeifReader reader;
          if (heifThreads > 0) reader.SetDecoderThreads(heifThreads);
          read = reader.Open(path.c_str(), &bitmap, nullptr) == 1 ? reader.Read() : 0;
        }
        if (read != 1) ok = false;
        bitmap.Release();
      }
    });
  }
  for (std::thread& t : workers) t.join();
  return ok;
}

void BM_BatchDecoderThreads(benchmark::State& state) {
  const Sources& sources = TheSources();
  if (!sources.ok) {
    state.SkipWithError("the encoders (scripts/setup) could not make the sources");
    return;
  }
  // libheif decodes the tiles of a grid on 4 threads unless told otherwise.
  const int heifDefault = 4;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<double> one, library;
  bool ok = true;
  for (auto _ : state) {
    one.push_back(Ms([&] { return ReadBatch(sources.batch, 0, 0); }, &ok));
    library.push_back(Ms([&] { return ReadBatch(sources.batch, heifDefault, cores); }, &ok));
  }
  if (!ok) state.SkipWithError("a picture was not read");
  state.counters["one_thread_ms"] = Median(one);
  state.counters["library_threads_ms"] = Median(library);
  state.counters["ratio"] = Median(one) / Median(library);
  state.counters["one_thread_peak_MiB"] = PeakMiB([&] { return ReadBatch(sources.batch, 0, 0); });
  state.counters["library_threads_peak_MiB"] =
      PeakMiB([&] { return ReadBatch(sources.batch, heifDefault, cores); });
}

}  // namespace

BENCHMARK(BM_Heic12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Webp24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BatchDecoderThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
