#pragma once
// The batch benchmarks' picture set and helpers: 200 pictures of about 2 megapixels (JPEG, PNG
// and BMP in turn) in a temporary folder, gm mogrify run one process per core over them, and
// medians of wall times.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/pictures.h"
#include "support/test_support.h"

namespace benchset {

constexpr int Pictures = 200;
constexpr int Width = 1632;  // 1632 x 1224: 2.0 megapixels, 4:3
constexpr int Height = 1224;

// A smooth picture with fine grain, so that the encoders have photo-like work to do.
inline testpictures::Rgb Photo(int seed) {
  testpictures::Rgb picture = testpictures::Gradient(Width, Height);
  uint32_t state = 2463534242u + static_cast<uint32_t>(seed);
  for (uint8_t& sample : picture.pixels) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    sample = static_cast<uint8_t>(std::clamp(sample + static_cast<int>(state % 25) - 12, 0, 255));
  }
  return picture;
}

inline int CountFiles(const std::string& folder) {
  int count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

struct Batch {
  std::string root;
  std::string source;
  std::vector<std::string> files;
  std::string list;  // the files' paths, one per line

  Batch() {
    char pattern[] = "/tmp/zephlora-batch-bench-XXXXXX";
    root = mkdtemp(pattern);
    source = root + "/pictures";
    mkdir(source.c_str(), 0755);
    const char* formats[] = {"JPEG", "PNG", "BMP"};
    const char* extensions[] = {".jpg", ".png", ".bmp"};
    // One picture per format, copied: making 200 distinct 2 MP files would take minutes.
    std::vector<std::vector<uint8_t>> made;
    for (int kind = 0; kind < 3; ++kind) {
      const std::string path = root + "/made" + extensions[kind];
      testpictures::WritePicture(Photo(kind), formats[kind], path);
      made.push_back(testsupport::ReadFileBytes(path));
      std::remove(path.c_str());
    }
    std::string names;
    for (int i = 0; i < Pictures; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/p%03d%s", i, extensions[i % 3]);
      files.push_back(source + name);
      testsupport::WriteFileBytes(files.back(), made[i % 3]);
      names += files.back() + "\n";
    }
    list = root + "/list.txt";
    testsupport::WriteFileText(list, names);
  }
  ~Batch() { testsupport::RemoveTree(root); }

  // An empty folder of that name under the set's root.
  std::string Output(const std::string& name) const {
    const std::string folder = root + "/" + name;
    testsupport::RemoveTree(folder);
    mkdir(folder.c_str(), 0755);
    return folder;
  }
};

inline const Batch& TheBatch() {
  static const Batch batch;
  return batch;
}

inline int Cores() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

// gm mogrify over the set into out, as many processes at once, each given its share of names.
inline bool GmMogrify(const Batch& batch, const std::string& out, int processes) {
  const int share = (Pictures + processes - 1) / processes;
  // mogrify puts the output folder before each name as given, so the names are relative.
  const std::string command = "cd " + batch.source + " && ls | xargs -P " +
                              std::to_string(processes) + " -n " + std::to_string(share) +
                              " gm mogrify -output-directory " + out +
                              " -format jpg -quality 75 -define jpeg:optimize-coding=true";
  return std::system(command.c_str()) == 0 && CountFiles(out) == Pictures;
}

inline double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace benchset
