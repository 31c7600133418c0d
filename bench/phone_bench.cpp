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
//   BM_PhoneBatch   16 phone pictures as one batch on every core: four each of HEIC
//                 (4032 x 3024, heif-enc -q 75), AVIF (4080 x 3072, avifenc), WebP (4000 x 3000,
//                 cwebp -q 75) and JPEG XL (4032 x 3024, cjxl -d 1), the 12 MP a phone camera
//                 saves by default (a run of both sides takes about 25 s on 2 cores, so the
//                 full size stays), in turn. `zephlora-convert --quiet --files-from LIST OUT`
//                 beside `vips copy x y.jpg[Q=75,optimize_coding]`, one process per picture and
//                 as many at once as cores (each vips with its own default threads).
//     ours_ms / vips_ms   medians of the iterations; ratio = ours_ms / vips_ms
//     ours_peak_MiB       largest resident size of the zephlora-convert process
//     vips_peak_MiB       largest resident size of a single vips process
//     vips_at_once_MiB    the sum of the largest per-process peaks, as many as run at once: a
//                         bound on what the peer holds together
//                 Each format is encoded once and copied under four names (IMG_0001.HEIC ...):
//                 heif-enc alone takes about 12 s for one 12 MP picture on a 2-core machine,
//                 and the decoders' work does not depend on the copies being alike. This
//                 heif-enc writes one coded image, not the 512 x 512 tile grid of an iPhone.
//
// The sources are made once per run by the formats' encoders, in a temporary folder removed at
// the end.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/bitmap.h"
#include "engine/convert.h"
#include "engine/readers/heif_reader.h"
#include "engine/readers/jxl_reader.h"
#include "support/test_support.h"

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

// Starts a program with its output thrown away; its process id, or -1.
pid_t Spawn(const std::vector<std::string>& arguments) { return testsupport::SpawnQuietly(arguments); }

bool Succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

bool Run(const std::vector<std::string>& arguments) { return testsupport::RunQuietly(arguments); }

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

// The phone pictures of the batch, and the list zephlora-convert reads them from.
struct PhoneSet {
  std::string folder;
  std::string list;
  std::vector<std::string> files;
  bool ok = false;
  ~PhoneSet() {
    if (!folder.empty()) Run({"rm", "-rf", folder});
  }
  // An empty folder of that name in the set's folder.
  std::string Output(const std::string& name) const {
    const std::string out = folder + "/" + name;
    std::error_code error;
    std::filesystem::remove_all(out, error);
    std::filesystem::create_directory(out, error);
    return out;
  }
};

const PhoneSet& ThePhoneSet() {
  static PhoneSet s = [] {
    PhoneSet made;
    char pattern[] = "/tmp/zephlora-phone-batch-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return made;
    made.folder = pattern;
    const std::string f = made.folder;
    const std::string heic = f + "/made.heic", avif = f + "/made.avif", webp = f + "/made.webp",
                      jxl = f + "/made.jxl";
    made.ok = WritePhoto(f + "/4032.jpg", 4032, 3024) && WritePhoto(f + "/4080.jpg", 4080, 3072) &&
              WritePhoto(f + "/4000.jpg", 4000, 3000) &&
              Run({"heif-enc", "-q", "75", "-o", heic, f + "/4032.jpg"}) &&
              Run({"avifenc", "--jobs", "all", f + "/4080.jpg", avif}) &&
              Run({"cwebp", "-quiet", "-q", "75", f + "/4000.jpg", "-o", webp}) &&
              Run({"cjxl", f + "/4032.jpg", jxl, "-d", "1"});
    const std::string encoded[] = {heic, avif, webp, jxl};
    const char* names[] = {"/pictures/IMG_%04d.HEIC", "/pictures/PXL_%04d.avif",
                           "/pictures/web_%04d.webp", "/pictures/DSC_%04d.jxl"};
    std::error_code error;
    std::filesystem::create_directory(f + "/pictures", error);
    std::string lines;
    for (int i = 1; made.ok && i <= 4; ++i) {
      for (int kind = 0; kind < 4; ++kind) {
        char name[64];
        std::snprintf(name, sizeof name, names[kind], i);
        made.files.push_back(f + name);
        made.ok = std::filesystem::copy_file(encoded[kind], made.files.back(), error) && made.ok;
        lines += made.files.back() + "\n";
      }
    }
    made.list = f + "/list.txt";
    FILE* list = std::fopen(made.list.c_str(), "w");
    made.ok = list != nullptr && std::fputs(lines.c_str(), list) >= 0 && made.ok;
    if (list != nullptr) made.ok = std::fclose(list) == 0 && made.ok;
    return made;
  }();
  return s;
}

size_t CountFiles(const std::string& folder) {
  std::error_code error;
  size_t count = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    count += it->path().filename().string()[0] != '.';
  }
  return count;
}

// zephlora-convert over the list into out; the peak resident size of its process, in MiB.
bool ConvertCommand(const PhoneSet& set, const std::string& out, double* peakMiB) {
  const pid_t pid = Spawn({ZEPHLORA_CONVERT_PROGRAM, "--quiet", "--files-from", set.list, out});
  if (pid < 0) return false;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return false;
  }
  *peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return Succeeded(status);
}

// vips copy, one process per picture, as many at once as given; the peak resident size of each
// process, in MiB, joins peaks.
bool VipsPerCore(const PhoneSet& set, const std::string& out, int processes,
                 std::vector<double>* peaks) {
  bool ok = true;
  size_t next = 0;
  int running = 0;
  while (next < set.files.size() || running > 0) {
    while (running < processes && next < set.files.size()) {
      const std::string& source = set.files[next++];
      const std::string name = source.substr(source.rfind('/'));
      if (Spawn({"vips", "copy", source, out + name + ".jpg[Q=75,optimize_coding]"}) < 0) {
        ok = false;
      } else {
        ++running;
      }
    }
    if (running == 0) break;
    int status = 0;
    rusage usage{};
    if (wait4(-1, &status, 0, &usage) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    --running;
    ok = Succeeded(status) && ok;
    peaks->push_back(static_cast<double>(usage.ru_maxrss) / 1024.0);
  }
  return ok;
}

void BM_PhoneBatch(benchmark::State& state) {
  const PhoneSet& set = ThePhoneSet();
  if (!set.ok) {
    state.SkipWithError("the encoders (scripts/setup) could not make the phone pictures");
    return;
  }
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<double> oursMs, vipsMs, vipsPeaks;
  double oursPeak = 0;
  for (auto _ : state) {
    const std::string ours = set.Output("ours");
    const std::string theirs = set.Output("vips");
    double peak = 0;
    bool ok = true;
    oursMs.push_back(Ms([&] { return ConvertCommand(set, ours, &peak); }, &ok));
    oursPeak = std::max(oursPeak, peak);
    vipsMs.push_back(Ms([&] { return VipsPerCore(set, theirs, cores, &vipsPeaks); }, &ok));
    if (!ok || CountFiles(ours) != set.files.size() || CountFiles(theirs) != set.files.size()) {
      state.SkipWithError("not every picture was converted");
      break;
    }
  }
  std::sort(vipsPeaks.rbegin(), vipsPeaks.rend());
  double atOnce = 0;
  for (size_t i = 0; i < vipsPeaks.size() && i < static_cast<size_t>(cores); ++i) {
    atOnce += vipsPeaks[i];
  }
  state.counters["ours_ms"] = Median(oursMs);
  state.counters["vips_ms"] = Median(vipsMs);
  state.counters["ratio"] = Median(oursMs) / Median(vipsMs);
  state.counters["ours_peak_MiB"] = oursPeak;
  state.counters["vips_peak_MiB"] = vipsPeaks.empty() ? 0 : vipsPeaks.front();
  state.counters["vips_at_once_MiB"] = atOnce;
  state.counters["pictures"] = static_cast<double>(set.files.size());
  state.counters["processes"] = cores;
}

}  // namespace

BENCHMARK(BM_Heic12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Webp24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BatchDecoderThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PhoneBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
