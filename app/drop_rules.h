#pragma once
// What a drop of files or folders on the window does, decided without the toolkit: the window
// asks while the drag moves (to accept it or refuse it by the cursor) and again when it lands.
#include <string>
#include <vector>

namespace app {

// The parts of the window that take drops.
enum class DropZone {
  BatchPanel,         // the batch panel and the list of its pictures
  BatchTargetFolder,  // the batch panel's target folder box
  SinglePanel,        // the single-picture panel
  SingleSaveFolder,   // the single-picture panel's save folder box
};

// What stands at a dropped path, links followed. A dragged address that is no local file is
// Other with an empty path.
enum class PathKind { Folder, File, Other };

struct DroppedPath {
  std::string path;
  PathKind kind = PathKind::Other;
};

enum class DropAction {
  Refuse,
  ScanSourceFolder,  // into the source folder box, then scanned as a chosen folder is
  SetTargetFolder,   // into the batch target folder box
  SetPictureFile,    // into the single panel's picture file box
  SetSaveFolder,     // into the single panel's save folder box
};

// The filter of the single panel's open-file dialog, in the "name|patterns" form: its one entry
// named as the program has always shown it, "(*.bmp;*.jpg;*.gif;*.tiff;*.png)", with a pattern
// for every extension of the engine's formats that matches it in any case.
std::string PictureFileFilter();

// One folder on the batch panel or on either target box, one picture anywhere on the single
// panel; a picture is a file whose name the single panel's open-file dialog lists (pictureFilter,
// in the "name|patterns" form). Anything else, and more than one path, is refused.
DropAction DecideDrop(DropZone zone, const std::vector<DroppedPath>& paths,
                      const std::string& pictureFilter);

// Whether the file name at the end of path matches one of the filter's patterns, in any case, as
// the open-file dialog lists names.
bool MatchesFilter(const std::string& path, const std::string& filter);

}  // namespace app
