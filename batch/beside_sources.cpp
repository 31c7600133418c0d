#include "batch/beside_sources.h"

#include <map>
#include <set>
#include <tuple>
#include <unordered_set>

#include "batch/folder_scan.h"
#include "batch/target_names.h"
#include "platform/files.h"

namespace batch {

const char* const BesideSourcesFormat = ".jpg";

namespace {

// The folder part of a path, "/" for a file in the root.
std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a picture's target goes, as the system knows it: the folder that holds it, whatever it
// is called, and its name there. A folder that cannot be looked at is known by its text.
struct Place {
  platform::FileIdentity folder;
  std::string folderText;  // only when the folder has no identity
  std::string name;
  bool operator<(const Place& other) const {
    return std::tie(folder, folderText, name) <
           std::tie(other.folder, other.folderText, other.name);
  }
};

Place PlaceOf(const std::string& picture) {
  Place place;
  const std::string folder = FolderPart(picture);
  platform::FileIdentity identities[2];
  const int count = platform::PathIdentities(folder.c_str(), identities);
  // The folder a link leads to, not the link.
  if (count == 2 || (count == 1 && platform::IsFolder(folder.c_str()))) {
    place.folder = identities[count - 1];
  } else {
    place.folderText = folder;
  }
  place.name = FileNameOf(picture);
  return place;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::vector<std::string> PicturesBesideSources(const std::vector<GivenPath>& given) {
  // Every picture reached, by its text, to tell an earlier run's JPEG from a picture.
  std::unordered_set<std::string> listed;
  for (const GivenPath& path : given) {
    if (!path.folder) listed.insert(path.path);
    listed.insert(path.found.begin(), path.found.end());
  }
  const std::string format = BesideSourcesFormat;
  const auto madeEarlier = [&listed, &format](const std::string& picture) {
    return EndsWith(picture, format) &&
           listed.count(picture.substr(0, picture.size() - format.size())) > 0;
  };
  std::vector<std::string> pictures;
  std::set<Place> reached;
  const auto add = [&pictures, &reached](const std::string& picture) {
    if (reached.insert(PlaceOf(picture)).second) pictures.push_back(picture);
  };
  for (const GivenPath& path : given) {
    if (!path.folder) {
      add(path.path);
      continue;
    }
    for (const std::string& picture : path.found) {
      if (!madeEarlier(picture)) add(picture);
    }
  }
  return pictures;
}

std::vector<RunRow> RowsBesideSources(const std::vector<std::string>& pictures) {
  // Each folder's pictures are named together, as one target folder's are: names that a
  // case-blind disk takes for one file ("IMG_0001.JPG" and "IMG_0001.jpg") get "NAME (2).jpg".
  std::map<std::string, std::vector<size_t>> byFolder;
  for (size_t i = 0; i < pictures.size(); ++i) byFolder[FolderPart(pictures[i])].push_back(i);
  std::vector<RunRow> rows(pictures.size());
  for (const auto& folder : byFolder) {
    std::vector<NamedPicture> named;
    named.reserve(folder.second.size());
    for (size_t i : folder.second) named.push_back({pictures[i], "", ""});
    const std::vector<std::string> names = PlanTargetNames(named, BesideSourcesFormat);
    // The root gives no "//".
    const std::string joined = folder.first == "/" ? "" : folder.first;
    for (size_t k = 0; k < names.size(); ++k) {
      rows[folder.second[k]] = {pictures[folder.second[k]], joined + "/" + names[k]};
    }
  }
  return rows;
}

}  // namespace batch
