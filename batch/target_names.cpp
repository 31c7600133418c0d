#include "batch/target_names.h"

#include <unordered_map>
#include <unordered_set>

#include "batch/folder_scan.h"

namespace batch {

namespace {

constexpr char kSeparator = '/';

// Names that one case-blind file system would take for one file look alike here. Only ASCII
// letters fold: a rule of our own for the others could only differ from the file system's.
std::string Folded(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::string Joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + kSeparator + name;
}

std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(kSeparator, start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The folder part of a plain path: "" for a name alone, "/" for a name in the root.
std::string FolderOfPlain(const std::string& path) {
  const size_t slash = path.rfind(kSeparator);
  if (slash == std::string::npos) return "";
  return slash == 0 ? std::string(1, kSeparator) : path.substr(0, slash);
}

}  // namespace

std::string NumberedName(const std::string& name, int number, const std::string& format) {
  if (number <= 1) return name + format;
  return name + " (" + std::to_string(number) + ")" + format;
}

std::string PlainPath(const std::string& path) {
  const bool absolute = !path.empty() && path[0] == kSeparator;
  std::string plain = absolute ? std::string(1, kSeparator) : std::string();
  for (const std::string& part : Parts(path)) {
    if (part == ".") continue;
    if (!plain.empty() && plain.back() != kSeparator) plain += kSeparator;
    plain += part;
  }
  return plain.empty() && !path.empty() ? "." : plain;
}

std::string FolderBelow(const std::string& source, const std::string& root) {
  const std::string path = PlainPath(source);
  const std::string base = root.empty() ? std::string() : PlainPath(root);
  std::string rest;
  if (base.empty() || base == ".") {
    if (!path.empty() && path[0] == kSeparator) return "";  // not below the current folder
    rest = path;
  } else if (base == "/") {
    if (path.empty() || path[0] != kSeparator) return "";
    rest = path.substr(1);
  } else {
    if (path.compare(0, base.size(), base) != 0 || path.size() <= base.size() ||
        path[base.size()] != kSeparator) {
      return "";
    }
    rest = path.substr(base.size() + 1);
  }
  std::vector<std::string> parts = Parts(rest);
  if (!parts.empty()) parts.pop_back();  // the file's own name
  std::string folder;
  for (const std::string& part : parts) {
    if (part == "." || part == "..") continue;
    folder = Joined(folder, part);
  }
  return folder;
}

std::string CommonFolder(const std::vector<std::string>& paths) {
  if (paths.empty()) return "";
  bool first = true, absolute = false;
  std::vector<std::string> common;
  for (const std::string& path : paths) {
    const std::string plain = PlainPath(path);
    const bool rooted = !plain.empty() && plain[0] == kSeparator;
    std::vector<std::string> parts = Parts(FolderOfPlain(plain));
    if (first) {
      first = false;
      absolute = rooted;
      common = std::move(parts);
      continue;
    }
    if (rooted != absolute) return "";
    size_t same = 0;
    while (same < common.size() && same < parts.size() && common[same] == parts[same]) ++same;
    common.resize(same);
  }
  std::string folder = absolute ? std::string(1, kSeparator) : std::string();
  for (const std::string& part : common) {
    if (!folder.empty() && folder.back() != kSeparator) folder += kSeparator;
    folder += part;
  }
  return folder;
}

std::vector<std::string> PlanTargetNames(const std::vector<NamedPicture>& pictures,
                                         const std::string& format) {
  const size_t count = pictures.size();
  std::vector<std::string> targets(count);
  std::vector<bool> named(count, false);
  // A source listed again takes the target of its first listing.
  std::vector<size_t> firstOf(count);
  {
    std::unordered_map<std::string, size_t> seen;
    seen.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      firstOf[i] = seen.emplace(PlainPath(pictures[i].source), i).first->second;
    }
  }
  std::unordered_set<std::string> claimed;  // folded targets
  claimed.reserve(count);
  const auto claim = [&](size_t i, const std::string& target) {
    if (!claimed.insert(Folded(target)).second) return false;
    targets[i] = target;
    named[i] = true;
    return true;
  };
  // An earlier run's targets first: its files are there already.
  for (size_t i = 0; i < count; ++i) {
    if (firstOf[i] == i && !pictures[i].earlier.empty()) claim(i, pictures[i].earlier);
  }
  // Then every picture's own name, so that no number takes a name a picture has as its own.
  for (size_t i = 0; i < count; ++i) {
    if (firstOf[i] != i || named[i]) continue;
    claim(i, Joined(pictures[i].folder, NumberedName(FileNameOf(pictures[i].source), 1, format)));
  }
  // The rest numbered, in the list's order; each name remembers the number it was left at.
  std::unordered_map<std::string, int> nextNumber;
  for (size_t i = 0; i < count; ++i) {
    if (firstOf[i] != i || named[i]) continue;
    const std::string name = Joined(pictures[i].folder, FileNameOf(pictures[i].source));
    int& number = nextNumber.emplace(Folded(name), 2).first->second;
    while (!claim(i, NumberedName(name, number, format))) ++number;
    ++number;
  }
  for (size_t i = 0; i < count; ++i) targets[i] = targets[firstOf[i]];
  return targets;
}

std::vector<RunRow> PlanRows(const std::vector<NamedPicture>& pictures,
                             const std::string& targetFolder, const std::string& format) {
  const std::vector<std::string> names = PlanTargetNames(pictures, format);
  std::vector<RunRow> rows;
  rows.reserve(pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    RunRow row{pictures[i].source, targetFolder + kSeparator + names[i]};
    if (names[i].find(kSeparator) != std::string::npos) row.targetFolder = targetFolder;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace batch
