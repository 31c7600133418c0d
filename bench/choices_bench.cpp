// The conversion's choices beside libvips, each in the same iteration so that load from
// elsewhere falls on both alike.
//
//   BM_MaxSize1600   twelve 12 MP camera JPEGs (4000 x 3000, 4:2:0, quality 92, with EXIF and a
//                    160 x 120 thumbnail when ExifTool is there) brought down to a longest side of
//                    1600: `zephlora-convert --quiet --max-size 1600 --files-from LIST OUT` on
//                    every core, beside `vipsthumbnail SRC --size 1600 -o OUT/%s.jpg[Q=75,
//                    optimize_coding]`, one process per picture and as many at once as cores.
//                    Both decode with libjpeg's shrink on load and filter with Lanczos-3.
//   BM_Format/png|webp|avif|jxl   eight 2 MP photos (1632 x 1224) into the format at quality 75:
//                    `zephlora-convert --quiet --format F --files-from LIST OUT` on every core,
//                    beside `vips copy SRC OUT/NAME.F[Q=75]` one process per picture and as many
//                    at once as cores; AVIF with effort 3, which is libheif's aom speed 6, ours.
//     ours_ms / vips_ms   medians of the iterations; ratio = ours_ms / vips_ms
//
// The sources are made once per run in a temporary folder removed at the end.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

// A photo-like picture, smooth with fine noise, as a JPEG file of libjpeg's 4:2:0 at quality 92.
bool WritePhoto(const std::string& path, int width, int height, uint32_t seed) {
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
  jpeg_set_quality(&info, 92, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  uint32_t state = seed;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 29) - 4;
      uint8_t* p = &row[static_cast<size_t>(x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(128 + static_cast<int>(100 * std::sin(x * 0.0031 + y * 0.0017 + seed)) + noise, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(128 + static_cast<int>(90 * std::cos(y * 0.0023 - x * 0.0007)) + noise, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp((x + y) * 255 / (width + height) + noise, 0, 255));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0;
}

bool Run(const std::vector<std::string>& arguments) { return testsupport::RunQuietly(arguments); }

double Ms(const std::function<bool()>& code, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  *ok = code() && *ok;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

size_t CountFiles(const std::string& folder) {
  std::error_code error;
  size_t count = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    count += it->path().filename().string()[0] != '.';
  }
  return count;
}

// Pictures of one kind and the list of them.
struct PictureSet {
  std::string folder;
  std::vector<std::string> files;
  std::string list;
  bool ok = false;
  ~PictureSet() {
    if (!folder.empty()) Run({"rm", "-rf", folder});
  }
  std::string Output(const std::string& name) const {
    const std::string out = folder + "/" + name;
    Run({"rm", "-rf", out});
    std::error_code error;
    std::filesystem::create_directory(out, error);
    return out;
  }
};

// count pictures of width x height, made from two distinct photos (making each anew would take
// longer than the runs).
void MakeSet(PictureSet* set, const char* name, int count, int width, int height, bool camera) {
  char pattern[] = "/tmp/zephlora-choices-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  set->folder = pattern;
  std::error_code error;
  std::filesystem::create_directory(set->folder + "/pictures", error);
  const std::string made[2] = {set->folder + "/a.jpg", set->folder + "/b.jpg"};
  set->ok = WritePhoto(made[0], width, height, 3) && WritePhoto(made[1], width, height, 7);
  if (camera && testsupport::RunQuietly({"sh", "-c", "command -v exiftool"})) {
    const std::string thumbnail = set->folder + "/thumbnail.jpg";
    set->ok = set->ok && WritePhoto(thumbnail, 160, 120, 5);
    for (const std::string& photo : made) {
      set->ok = set->ok && Run({"exiftool", "-q", "-overwrite_original", "-EXIF:Make=Canon",
                                "-EXIF:Model=EOS R6", "-EXIF:DateTimeOriginal=2024:05:06 07:08:09",
                                "-EXIF:ExifImageWidth=" + std::to_string(width),
                                "-EXIF:ExifImageHeight=" + std::to_string(height),
                                "-ThumbnailImage<=" + thumbnail, photo});
    }
  }
  std::string lines;
  for (int i = 0; set->ok && i < count; ++i) {
    char file[64];
    std::snprintf(file, sizeof file, "/pictures/%s_%04d.jpg", name, i + 1);
    set->files.push_back(set->folder + file);
    set->ok = std::filesystem::copy_file(made[i % 2], set->files.back(), error) && set->ok;
    lines += set->files.back() + "\n";
  }
  set->list = set->folder + "/list.txt";
  FILE* list = std::fopen(set->list.c_str(), "w");
  set->ok = list != nullptr && std::fputs(lines.c_str(), list) >= 0 && set->ok;
  if (list != nullptr) set->ok = std::fclose(list) == 0 && set->ok;
}

// A program run once per picture, as many at once as given.
bool PerCore(const PictureSet& set, int processes,
             const std::function<std::vector<std::string>(const std::string&)>& command) {
  bool ok = true;
  size_t next = 0;
  int running = 0;
  while (next < set.files.size() || running > 0) {
    while (running < processes && next < set.files.size()) {
      if (testsupport::SpawnQuietly(command(set.files[next++])) < 0) {
        ok = false;
      } else {
        ++running;
      }
    }
    if (running == 0) break;
    int status = 0;
    if (wait(&status) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    --running;
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok;
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void Compare(benchmark::State& state, const PictureSet& set, const std::vector<std::string>& options,
             const std::function<std::vector<std::string>(const std::string&, const std::string&)>& peer) {
  if (!set.ok) {
    state.SkipWithError("the pictures could not be made");
    return;
  }
  std::vector<double> oursMs, vipsMs;
  for (auto _ : state) {
    const std::string ours = set.Output("ours"), theirs = set.Output("vips");
    std::vector<std::string> command = {ZEPHLORA_CONVERT_PROGRAM, "--quiet"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {"--files-from", set.list, ours});
    bool ok = true;
    oursMs.push_back(Ms([&] { return Run(command); }, &ok));
    vipsMs.push_back(Ms([&] {
      return PerCore(set, Cores(), [&](const std::string& source) { return peer(source, theirs); });
    }, &ok));
    if (!ok || CountFiles(ours) != set.files.size() || CountFiles(theirs) != set.files.size()) {
      state.SkipWithError("not every picture was converted");
      break;
    }
  }
  state.counters["ours_ms"] = Median(oursMs);
  state.counters["vips_ms"] = Median(vipsMs);
  state.counters["ratio"] = Median(oursMs) / Median(vipsMs);
  state.counters["pictures"] = static_cast<double>(set.files.size());
  state.counters["processes"] = Cores();
}

void BM_MaxSize1600(benchmark::State& state) {
  static PictureSet set;
  if (set.folder.empty()) MakeSet(&set, "IMG", 12, 4000, 3000, true);
  Compare(state, set, {"--max-size", "1600"}, [](const std::string& source, const std::string& out) {
    return std::vector<std::string>{"vipsthumbnail", source, "--size", "1600", "-o",
                                    out + "/%s.jpg[Q=75,optimize_coding]"};
  });
}

void BM_Format(benchmark::State& state, const std::string& format) {
  static PictureSet set;
  if (set.folder.empty()) MakeSet(&set, "PHOTO", 8, 1632, 1224, false);
  const std::string options = format == "avif" ? "[Q=75,effort=3]" : format == "png" ? "" : "[Q=75]";
  Compare(state, set, {"--format", format}, [&](const std::string& source, const std::string& out) {
    return std::vector<std::string>{"vips", "copy", source, out + "/" + NameOf(source) + "." + format + options};
  });
}

}  // namespace

BENCHMARK(BM_MaxSize1600)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_Format, png, std::string("png"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Format, webp, std::string("webp"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Format, avif, std::string("avif"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Format, jxl, std::string("jxl"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
