/*
 * Turns the command line into decisions without the toolkit. ReadLaunchArguments separates options
 * from paths. LookAtPaths makes each path absolute through AbsolutePath and records what stands
 * there. PlanLaunch then splits those results into the single panel's picture, the batch panel's
 * folders and pictures with the folder that holds them, and the refused paths. The calls go in
 * that order, each taking the previous result. MatchesFilter from the drop rules decides which
 * files are pictures, so a launch accepts the same names a drop does.
 */
#include "app/launch_rules.h"

#include <set>

#include "platform/files.h"

namespace app {

const char* const ToJpegUsage =
    "Usage: zephlora --to-jpeg PICTURE|FOLDER...\n"
    "Converts each picture, and the pictures found in each folder and its sub-folders, into a\n"
    "JPEG file beside it (a.png becomes a.png.jpg).\n";

const char* const RefusedPathsText = "以下文件或文件夹无法打开，已略过：";
const char* const RefusedPathHeading = "路径";
const char* const RefusalHeading = "原因";

const char* RefusalWords(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::Missing: return "不存在";
    case RefusalReason::NotPicture: return "不是图片文件";
  }
  return "";
}

LaunchArguments ReadLaunchArguments(const std::vector<std::string>& arguments) {
  LaunchArguments read;
  // Cleared by the first "--". After it, every argument is a path, even one that starts with '-'.
  bool options = true;
  for (const std::string& argument : arguments) {
    if (options && argument == "--") {
      options = false;
    } else if (!options || argument.size() < 2 || argument[0] != '-') {
      read.paths.push_back(argument);
    } else if (argument == "-h" || argument == "-?" || argument == "--help" ||
               argument == "--help-all") {
      read.help = true;
    } else if (argument == "-v" || argument == "--version") {
      read.version = true;
    } else if (argument == "--to-jpeg") {
      read.toJpeg = true;
    } else if (read.problem.empty()) {
      // Worded as the toolkit words it for its own programs.
      read.problem = "Unknown option '" + argument.substr(argument.find_first_not_of('-')) + "'.";
    }
  }
  // Said before any other problem: the usage that follows it is what helps.
  if (read.toJpeg && read.paths.empty() && !read.help && !read.version) {
    read.problem = "--to-jpeg needs at least one picture or folder.";
  }
  return read;
}

std::string AbsolutePath(const std::string& path, const std::string& folder) {
  if (path.empty()) return path;
  const std::string joined = path[0] == '/' ? path : folder + "/" + path;
  std::string clean;
  size_t from = 0;
  // The loop also runs with from equal to the size, so the part after the last slash is taken. For
  // example, "a//./b/" against "/home" gives "/home/a/b".
  while (from <= joined.size()) {
    size_t slash = joined.find('/', from);
    if (slash == std::string::npos) slash = joined.size();
    const std::string part = joined.substr(from, slash - from);
    if (!part.empty() && part != ".") clean += "/" + part;
    from = slash + 1;
  }
  // A path made only of separators and dots, such as "/./", cleans down to nothing, which stands
  // for the root.
  return clean.empty() ? "/" : clean;
}

std::vector<DroppedPath> LookAtPaths(const std::vector<std::string>& paths,
                                     const std::string& folder) {
  std::vector<DroppedPath> looked;
  looked.reserve(paths.size());
  for (const std::string& given : paths) {
    // The kind starts as Missing and is replaced only when a check finds something; a folder is
    // tested before a regular file.
    DroppedPath path{AbsolutePath(given, folder), PathKind::Missing};
    const char* at = path.path.c_str();
    if (platform::IsFolder(at)) {
      path.kind = PathKind::Folder;
    } else if (platform::IsRegularFile(at)) {
      path.kind = PathKind::File;
    } else if (platform::Exists(at)) {
      // Something that exists but is neither a folder nor a regular file becomes Other, which
      // PlanLaunch refuses as no picture.
      path.kind = PathKind::Other;
    }
    looked.push_back(std::move(path));
  }
  return looked;
}

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // A path directly under the root, such as "/a.png", has "/" as its folder.
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The deepest folder that holds both; "/" when only the root does.
std::string CommonFolder(const std::string& a, const std::string& b) {
  size_t common = 0;  // the length of the shared part that ends at a separator or an end
  // i runs up to the shorter length inclusive, so an end of string counts as a separator. For
  // example, "/a/b" and "/a/bc" share "/a", while "/a/b" and "/a/b/c" share "/a/b".
  for (size_t i = 0; i <= a.size() && i <= b.size(); ++i) {
    const bool aEnds = i == a.size() || a[i] == '/';
    const bool bEnds = i == b.size() || b[i] == '/';
    if (aEnds && bEnds) common = i;
    if (i == a.size() || i == b.size() || a[i] != b[i]) break;
  }
  // common stays 0 when only the leading slash is shared, as with "/x" and "/y", so the answer is
  // the root.
  return common == 0 ? "/" : a.substr(0, common);
}

}  // namespace

LaunchPlan PlanLaunch(const std::vector<DroppedPath>& paths, const std::string& pictureFilter) {
  LaunchPlan plan;
  std::set<std::string> seen;
  std::vector<BatchPath> opened;
  for (const DroppedPath& path : paths) {
    // A repeated path is skipped outright, so it is neither listed twice nor refused twice.
    if (!seen.insert(path.path).second) continue;
    if (path.kind == PathKind::Folder) {
      opened.push_back({path.path, true});
    } else if (path.kind == PathKind::File && MatchesFilter(path.path, pictureFilter)) {
      opened.push_back({path.path, false});
    } else {
      // An empty path is reported as missing rather than as no picture.
      const bool missing = path.kind == PathKind::Missing || path.path.empty();
      plan.refused.push_back(
          {path.path, missing ? RefusalReason::Missing : RefusalReason::NotPicture});
    }
  }
  // One picture alone goes to the single panel. A single folder, or a picture opened with anything
  // else, goes to the batch panel.
  if (opened.size() == 1 && !opened.front().folder) {
    plan.picture = opened.front().path;
    return plan;
  }
  for (const BatchPath& path : opened) {
    const std::string folder = path.folder ? path.path : FolderOf(path.path);
    // The source folder narrows with each path, and a picture contributes the folder it lies in.
    // For example, "/p/a.png" and "/p/q" give "/p".
    plan.sourceFolder = plan.batch.empty() ? folder : CommonFolder(plan.sourceFolder, folder);
    plan.batch.push_back(path);
  }
  return plan;
}

}  // namespace app
