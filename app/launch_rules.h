#pragma once
// What the program does with its command line, decided without the toolkit: which options it
// was given, and where each picture or folder it was started with goes (the single panel, the
// batch panel, or a message naming what could not be opened).
#include <string>
#include <vector>

#include "app/drop_rules.h"

namespace app {

// The command line after the program's name, once the toolkit has taken its own options out.
struct LaunchArguments {
  bool help = false;     // -h, -?, --help, --help-all
  bool version = false;  // -v, --version
  bool toJpeg = false;   // --to-jpeg
  std::vector<std::string> paths;  // in the order given, as given
  // What is wrong with the command line, in the words of the message that says so; "" when
  // nothing is.
  std::string problem;
};

// "--" ends the options; "-" alone is a path. An option the program does not know is a problem,
// and so is --to-jpeg without a path.
LaunchArguments ReadLaunchArguments(const std::vector<std::string>& arguments);

// How --to-jpeg is used, for the message of a command line without a path.
extern const char* const ToJpegUsage;

// path made absolute against folder (the current directory when the program was started), with
// repeated separators, "." components and a final separator taken out. ".." stays: what it
// leads to depends on links. "" stays "".
std::string AbsolutePath(const std::string& path, const std::string& folder);

// Each path made absolute against folder, with what stands there now.
std::vector<DroppedPath> LookAtPaths(const std::vector<std::string>& paths,
                                     const std::string& folder);

// Why a path the program was started with is not opened.
enum class RefusalReason { Missing, NotPicture };

struct RefusedPath {
  std::string path;
  RefusalReason reason;
};

// One path for the batch panel: a folder to scan as a chosen folder is scanned, or a picture to
// list.
struct BatchPath {
  std::string path;
  bool folder = false;
};

struct LaunchPlan {
  // The single panel's picture, when the only path to open is one picture; "" otherwise.
  std::string picture;
  // Otherwise every folder and picture, in the order given, for the batch panel, whose source
  // folder box shows sourceFolder: the folder that holds all of them (a folder given alone is
  // itself that folder).
  std::vector<BatchPath> batch;
  std::string sourceFolder;
  // Named in a message box, in the order given; the window opens all the same.
  std::vector<RefusedPath> refused;
};

// Folders are opened, and files that the single panel's open-file dialog lists (pictureFilter,
// in the "name|patterns" form); a path that is missing or anything else is refused. A path given
// twice counts once.
LaunchPlan PlanLaunch(const std::vector<DroppedPath>& paths, const std::string& pictureFilter);

// The message box that names the refused paths: its text, the headings of its two columns, and
// each path's reason in words.
extern const char* const RefusedPathsText;
extern const char* const RefusedPathHeading;
extern const char* const RefusalHeading;
const char* RefusalWords(RefusalReason reason);

}  // namespace app
