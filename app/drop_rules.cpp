/*
 * Decides drops from the filter text alone. PictureFileFilter builds the single panel's dialog
 * filter from the engine's extensions. PatternsOf splits any "name|patterns" filter into its glob
 * patterns, and MatchesFilter tests the last name of a path against them. DecideDrop weighs the
 * zone against the kind of the one dropped path. The text the dialog shows is the same text a drop
 * is judged by.
 */
#include "app/drop_rules.h"

#include <fnmatch.h>

#include "engine/formats.h"
#include "platform/file_filter.h"

namespace app {

namespace {

// The patterns of every entry of a "name|patterns|name|patterns" filter.
std::vector<std::string> PatternsOf(const std::string& filter) {
  // Entries are read with names and pattern lists alternating, so only the odd indexes are split.
  // A list such as "*.a;;*.b" yields two patterns, because the empty piece between the semicolons
  // is skipped.
  const std::vector<std::string> parts = platform::FilterParts(filter);
  std::vector<std::string> patterns;
  for (size_t entry = 1; entry < parts.size(); entry += 2) {
    size_t from = 0;
    for (;;) {
      const size_t semicolon = parts[entry].find(';', from);
      const std::string pattern = parts[entry].substr(
          from, semicolon == std::string::npos ? std::string::npos : semicolon - from);
      if (!pattern.empty()) patterns.push_back(pattern);
      if (semicolon == std::string::npos) break;
      from = semicolon + 1;
    }
  }
  return patterns;
}

}  // namespace

std::string PictureFileFilter() {
  // The entry's name is fixed text; only the patterns after the bar follow the engine's list.
  std::string filter = "(*.bmp;*.jpg;*.gif;*.tiff;*.png)|";
  bool first = true;
  for (const char* extension : engine::PictureExtensions()) {
    if (!first) filter += ';';
    first = false;
    filter += "*.";
    // Every letter in both cases: the desktop's own file dialogs may match case, and cameras
    // name their pictures IMG_0001.JPG.
    for (const char* c = extension; *c != '\0'; ++c) {
      if (*c >= 'a' && *c <= 'z') {
        // Each lower-case letter becomes a bracket pair, so "jpg" turns into "*.[Jj][Pp][Gg]".
        // Digits and other characters are copied unchanged.
        filter += {'[', static_cast<char>(*c - 'a' + 'A'), *c, ']'};
      } else {
        filter += *c;
      }
    }
  }
  return filter;
}

bool MatchesFilter(const std::string& path, const std::string& filter) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash leaves no name, and no pattern can match it.
  if (name.empty()) return false;
  for (const std::string& pattern : PatternsOf(filter)) {
    // FNM_CASEFOLD makes the match ignore case on top of the bracket pairs; fnmatch returns 0 on a
    // match.
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
  }
  return false;
}

DropAction DecideDrop(DropZone zone, const std::vector<DroppedPath>& paths,
                      const std::string& pictureFilter) {
  // No path, two or more paths, or a dragged address with no local path are refused before the
  // zone is looked at.
  if (paths.size() != 1 || paths[0].path.empty()) return DropAction::Refuse;
  const DroppedPath& dropped = paths[0];
  const bool folder = dropped.kind == PathKind::Folder;
  // A file counts as a picture by its name alone; its contents are not read here.
  const bool picture = dropped.kind == PathKind::File && MatchesFilter(dropped.path, pictureFilter);
  switch (zone) {
    case DropZone::BatchPanel: return folder ? DropAction::ScanSourceFolder : DropAction::Refuse;
    case DropZone::BatchTargetFolder: return folder ? DropAction::SetTargetFolder : DropAction::Refuse;
    case DropZone::SinglePanel: return picture ? DropAction::SetPictureFile : DropAction::Refuse;
    case DropZone::SingleSaveFolder:
      // The box lies on the single panel, which takes a picture anywhere.
      if (folder) return DropAction::SetSaveFolder;
      return picture ? DropAction::SetPictureFile : DropAction::Refuse;
  }
  return DropAction::Refuse;
}

}  // namespace app
