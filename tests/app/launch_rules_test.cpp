// What the program does with its command line, decided without the toolkit.
#include "app/launch_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using app::BatchPath;
using app::DroppedPath;
using app::LaunchPlan;
using app::PathKind;
using app::RefusalReason;

// The same filter the main window's picture dialog holds, so the plans here judge what counts as a
// picture by the rule the window uses.
const std::string Filter = app::PictureFileFilter();

// Options and paths may be mixed in any order, and the paths keep theirs. An unknown option is
// named without its dashes, and only the first one is named; the paths beside it are still kept. A
// --to-jpeg with no path gives its own problem even when an unknown option follows, and --help
// lifts that need. A lone "-", an empty argument and everything after "--" are paths.
TEST(LaunchRulesTest, ReadsTheOptionsAndKeepsThePathsInOrder) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool help, version, toJpeg;
    std::vector<std::string> paths;
    std::string problem;
  } cases[] = {
      {"nothing", {}, false, false, false, {}, ""},
      {"paths", {"a.jpg", "相册", "my photo.png"}, false, false, false,
       {"a.jpg", "相册", "my photo.png"}, ""},
      {"help", {"--help"}, true, false, false, {}, ""},
      {"short help", {"-h"}, true, false, false, {}, ""},
      {"help with Qt's options", {"--help-all"}, true, false, false, {}, ""},
      {"version", {"--version"}, false, true, false, {}, ""},
      {"short version", {"-v"}, false, true, false, {}, ""},
      {"to jpeg", {"--to-jpeg", "a.jpg", "/p"}, false, false, true, {"a.jpg", "/p"}, ""},
      {"to jpeg after the paths", {"a.jpg", "--to-jpeg"}, false, false, true, {"a.jpg"}, ""},
      {"to jpeg without a path", {"--to-jpeg"}, false, false, true, {},
       "--to-jpeg needs at least one picture or folder."},
      {"the usage before an unknown option", {"--to-jpeg", "--bogus"}, false, false, true, {},
       "--to-jpeg needs at least one picture or folder."},
      {"help needs no path", {"--to-jpeg", "--help"}, true, false, true, {}, ""},
      {"unknown option", {"--bogus", "a.jpg"}, false, false, false, {"a.jpg"},
       "Unknown option 'bogus'."},
      {"unknown short option", {"-x"}, false, false, false, {}, "Unknown option 'x'."},
      {"the first unknown option", {"-x", "--y"}, false, false, false, {}, "Unknown option 'x'."},
      {"a dash alone is a path", {"-"}, false, false, false, {"-"}, ""},
      {"after -- everything is a path", {"--to-jpeg", "--", "--help", "-v"}, false, false, true,
       {"--help", "-v"}, ""},
      {"an empty argument is a path", {""}, false, false, false, {""}, ""},
  };
  // Each field is checked on its own and tagged with the case's name, so a failure shows which
  // case and which field differ.
  for (const auto& c : cases) {
    const app::LaunchArguments read = app::ReadLaunchArguments(c.arguments);
    EXPECT_EQ(read.help, c.help) << c.name;
    EXPECT_EQ(read.version, c.version) << c.name;
    EXPECT_EQ(read.toJpeg, c.toJpeg) << c.name;
    EXPECT_EQ(read.paths, c.paths) << c.name;
    EXPECT_EQ(read.problem, c.problem) << c.name;
  }
}

// A relative path is joined onto the launcher's folder, and "." parts, doubled slashes and a
// trailing slash drop out: "./相册/" in "/home/u" gives "/home/u/相册". ".." stays as written, since a
// link could make it lead elsewhere. An empty path stays empty rather than becoming the folder.
TEST(LaunchRulesTest, PathsAreMadeAbsoluteAgainstTheLaunchersFolder) {
  const struct {
    const char* path;
    const char* folder;
    const char* absolute;
  } cases[] = {
      {"a.jpg", "/home/u", "/home/u/a.jpg"},
      {"./相册/", "/home/u", "/home/u/相册"},
      {"/srv//pics/./a b.png", "/home/u", "/srv/pics/a b.png"},
      {"../up.png", "/home/u", "/home/u/../up.png"},  // ".." is left to the system: links
      {"/", "/home/u", "/"},
      {".", "/", "/"},
      {"a.jpg", "/", "/a.jpg"},
      {"", "/home/u", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(app::AbsolutePath(c.path, c.folder), c.absolute) << c.path;
}

// Flattens a plan into one line, so a whole plan compares at once and a mismatch prints both in
// full. [D] marks a folder and [F] a file; any refusal other than Missing prints as "not picture".
std::string Describe(const LaunchPlan& plan) {
  std::string text = "picture=" + plan.picture + " source=" + plan.sourceFolder + " batch=";
  for (const BatchPath& path : plan.batch) text += (path.folder ? "[D]" : "[F]") + path.path + ";";
  text += " refused=";
  for (const app::RefusedPath& path : plan.refused) {
    text += path.path + (path.reason == RefusalReason::Missing ? "(missing)" : "(not picture)") + ";";
  }
  return text;
}

// One picture goes to the single panel with no source, even when named twice. Any folder, or two
// different pictures, goes to the batch in the given order. The source is then the deepest folder
// holding every entry, a folder counting as itself: DCIM and a picture inside it give
// "/home/u/DCIM", while 相册 and /srv/scans give "/". Each refused path is named once and does not
// stop a picture from opening. The kind on disk decides, not the name: a folder called old.jpg is
// batched, and a pipe called pipe.jpg is refused.
TEST(LaunchRulesTest, OnePictureGoesToTheSinglePanelFoldersAndSeveralPicturesToTheBatch) {
  const DroppedPath photo{"/home/u/DCIM/IMG_0001.JPG", PathKind::File};
  const DroppedPath phone{"/home/u/DCIM/IMG_0002.HEIC", PathKind::File};
  const DroppedPath spaced{"/home/u/My Pictures/a b.png", PathKind::File};
  const DroppedPath chinese{"/home/u/相册/照片 一.bmp", PathKind::File};
  const DroppedPath album{"/home/u/相册", PathKind::Folder};
  const DroppedPath dcim{"/home/u/DCIM", PathKind::Folder};
  const DroppedPath elsewhere{"/srv/scans", PathKind::Folder};
  const DroppedPath gone{"/home/u/gone.jpg", PathKind::Missing};
  const DroppedPath notes{"/home/u/notes.txt", PathKind::File};
  const DroppedPath fifo{"/home/u/pipe.jpg", PathKind::Other};
  const DroppedPath folderNamedPicture{"/home/u/old.jpg", PathKind::Folder};
  const struct {
    const char* name;
    std::vector<DroppedPath> paths;
    std::string plan;
  } cases[] = {
      {"nothing", {}, "picture= source= batch= refused="},
      {"one picture", {photo}, "picture=/home/u/DCIM/IMG_0001.JPG source= batch= refused="},
      {"one picture with spaces", {spaced}, "picture=/home/u/My Pictures/a b.png source= batch= refused="},
      {"one picture with a Chinese name", {chinese}, "picture=/home/u/相册/照片 一.bmp source= batch= refused="},
      {"the same picture twice", {photo, photo},
       "picture=/home/u/DCIM/IMG_0001.JPG source= batch= refused="},
      {"one folder", {album}, "picture= source=/home/u/相册 batch=[D]/home/u/相册; refused="},
      {"a folder named like a picture", {folderNamedPicture},
       "picture= source=/home/u/old.jpg batch=[D]/home/u/old.jpg; refused="},
      {"two pictures of one folder", {photo, phone},
       "picture= source=/home/u/DCIM batch=[F]/home/u/DCIM/IMG_0001.JPG;[F]/home/u/DCIM/IMG_0002.HEIC; refused="},
      {"pictures of two folders", {photo, chinese},
       "picture= source=/home/u batch=[F]/home/u/DCIM/IMG_0001.JPG;[F]/home/u/相册/照片 一.bmp; refused="},
      {"two folders", {album, dcim},
       "picture= source=/home/u batch=[D]/home/u/相册;[D]/home/u/DCIM; refused="},
      {"a folder and a picture", {album, photo},
       "picture= source=/home/u batch=[D]/home/u/相册;[F]/home/u/DCIM/IMG_0001.JPG; refused="},
      {"a folder and a picture inside it", {dcim, photo},
       "picture= source=/home/u/DCIM batch=[D]/home/u/DCIM;[F]/home/u/DCIM/IMG_0001.JPG; refused="},
      {"folders that share only the root", {album, elsewhere},
       "picture= source=/ batch=[D]/home/u/相册;[D]/srv/scans; refused="},
      {"a missing path", {gone}, "picture= source= batch= refused=/home/u/gone.jpg(missing);"},
      {"a file that is no picture", {notes}, "picture= source= batch= refused=/home/u/notes.txt(not picture);"},
      {"a pipe named like a picture", {fifo}, "picture= source= batch= refused=/home/u/pipe.jpg(not picture);"},
      {"an empty path", {{"", PathKind::Missing}}, "picture= source= batch= refused=(missing);"},
      {"a picture beside refused paths", {gone, photo, notes},
       "picture=/home/u/DCIM/IMG_0001.JPG source= batch= refused=/home/u/gone.jpg(missing);/home/u/notes.txt(not picture);"},
      {"a refused path named once", {gone, gone}, "picture= source= batch= refused=/home/u/gone.jpg(missing);"},
  };
  // Each case goes through PlanLaunch with the window's own filter and is compared as one line.
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(app::PlanLaunch(c.paths, Filter)), c.plan) << c.name;
  }
}

// Real entries on disk are needed, so the fixture gives each test a folder of its own.
class LookAtPathsTest : public testsupport::TempDirTest {};

// One of each kind: a folder, a file with a space in its name, a link to nothing, a link to the
// folder, and a pipe.
TEST_F(LookAtPathsTest, TellsFoldersFilesNothingAndTheRestApart) {
  ASSERT_EQ(mkdir(PathIn("相册").c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("相册/a b.jpg"), "x"));
  ASSERT_EQ(symlink("nowhere.jpg", PathIn("dangling.jpg").c_str()), 0);
  ASSERT_EQ(symlink("相册", PathIn("album").c_str()), 0);
  ASSERT_EQ(mkfifo(PathIn("pipe.jpg").c_str(), 0644), 0);
  // Relative paths are read against the test's folder and the absolute one is taken as it is. The
  // duplicate at the end is kept, so LookAtPaths removes nothing. A link is judged by what it
  // points to: a dangling one is Missing and one to a folder is Folder. Its path remains the
  // link's own, not its target's.
  const std::vector<DroppedPath> looked = app::LookAtPaths(
      {"相册", "相册/a b.jpg", "gone.jpg", "dangling.jpg", "album", "pipe.jpg", PathIn("相册")},
      TempDir());
  const std::vector<std::pair<std::string, PathKind>> expected = {
      {PathIn("相册"), PathKind::Folder},         {PathIn("相册/a b.jpg"), PathKind::File},
      {PathIn("gone.jpg"), PathKind::Missing},    {PathIn("dangling.jpg"), PathKind::Missing},
      {PathIn("album"), PathKind::Folder},        {PathIn("pipe.jpg"), PathKind::Other},
      {PathIn("相册"), PathKind::Folder}};
  // The lengths are compared first, so the loop below never reads past either vector.
  ASSERT_EQ(looked.size(), expected.size());
  for (size_t i = 0; i < looked.size(); ++i) {
    EXPECT_EQ(looked[i].path, expected[i].first) << i;
    EXPECT_EQ(looked[i].kind, expected[i].second) << looked[i].path;
  }
}

}  // namespace
