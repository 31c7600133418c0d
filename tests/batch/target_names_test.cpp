/*
 * Checks the planner of target names and its path helpers by calling them directly and comparing
 * exact strings. The shared table of cases becomes pictures under one library folder with their
 * expected targets, and further cases cover repeated sources, kept folders and names from an
 * earlier run. Separate tests pin how PlainPath tidies a path, how FolderBelow finds a source's
 * folder under a root, how CommonFolder finds the deepest shared folder, how PlanRows joins the
 * target folder text to each name, and where NumberedName puts the number.
 */
#include "batch/target_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "target_name_cases.h"

namespace {

using batch::NamedPicture;
using Names = std::vector<std::string>;

// Every planner test fixes the format extension to ".jpg", so each expected name ends in it, and
// names are handed out in the order the pictures are given.
Names Plan(const std::vector<NamedPicture>& pictures) {
  return batch::PlanTargetNames(pictures, ".jpg");
}

TEST(PlanTargetNamesTest, TheTableOfNames) {
  for (const targetnames::Case& c : targetnames::kCases) {
    SCOPED_TRACE(c.what);
    std::vector<NamedPicture> pictures;
    Names expected;
    for (const targetnames::Picture& picture : c.pictures) {
      // The second and third fields stay empty here: no folder kept below the target and no name
      // from an earlier run, the two fields the next test's cases fill in.
      pictures.push_back({std::string("/library/") + picture.source, "", ""});
      expected.push_back(picture.target);
    }
    // One name comes back per picture, in input order, so each target is checked against its own
    // source's position.
    EXPECT_EQ(Plan(pictures), expected);
  }
}

// The rule beyond the table: the same source twice, folders kept, an earlier run's names, and
// lists where numbers and own names meet.
TEST(PlanTargetNamesTest, SourcesListedTwiceFoldersAndEarlierNames) {
  struct Case {
    const char* what;
    std::vector<NamedPicture> pictures;
    Names targets;
  };
  // In "the same source twice", "/a//./p.jpg" tidies to "/a/p.jpg" and so shares the first target
  // with no number. In the last case, x.jpg (2) and x.jpg (3) are sources' own names and keep
  // them, so the second and fifth x.jpg are numbered past them: 4 and 5.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one picture", {{"/a/p.jpg", "", ""}}, {"p.jpg.jpg"}},
      // A folder scanned twice lists its pictures twice: one picture, one target, no number.
      {"the same source twice",
       {{"/a/p.jpg", "", ""}, {"/b/p.jpg", "", ""}, {"/a//./p.jpg", "", ""}, {"/a/p.jpg", "", ""}},
       {"p.jpg.jpg", "p.jpg (2).jpg", "p.jpg.jpg", "p.jpg.jpg"}},
      {"folders kept: one name in two folders",
       {{"/l/a/x.jpg", "a", ""}, {"/l/b/x.jpg", "b", ""}, {"/l/b/X.JPG", "b", ""}},
       {"a/x.jpg.jpg", "b/x.jpg.jpg", "b/X.JPG (2).jpg"}},
      {"folders differing only in case are one folder",
       {{"/l/DCIM/x.jpg", "DCIM", ""}, {"/m/dcim/x.jpg", "dcim", ""}},
       {"DCIM/x.jpg.jpg", "dcim/x.jpg (2).jpg"}},
      // A redo from a share's report: the report's name holds though the list alone would
      // give the plain one.
      {"an earlier name is kept", {{"/b/x.jpg", "", "x.jpg (2).jpg"}}, {"x.jpg (2).jpg"}},
      {"an earlier name goes before a picture's own",
       {{"/a/x.jpg", "", ""}, {"/b/x.jpg", "", "x.jpg.jpg"}},
       {"x.jpg (2).jpg", "x.jpg.jpg"}},
      {"an earlier name another took first is named anew",
       {{"/a/x.jpg", "", "x.jpg.jpg"}, {"/b/x.jpg", "", "x.jpg.jpg"}, {"/c/x.jpg", "", ""}},
       {"x.jpg.jpg", "x.jpg (2).jpg", "x.jpg (3).jpg"}},
      {"numbers go past the names pictures have as their own",
       {{"/a/x.jpg", "", ""}, {"/b/x.jpg", "", ""}, {"/c/x.jpg (2)", "", ""},
        {"/d/x.jpg (3)", "", ""}, {"/e/x.jpg", "", ""}},
       {"x.jpg.jpg", "x.jpg (4).jpg", "x.jpg (2).jpg", "x.jpg (3).jpg", "x.jpg (5).jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Plan(c.pictures), c.targets);
  }
}

// A thousand pictures of one name each get their own number, in the list's order.
TEST(PlanTargetNamesTest, ManyOfOneName) {
  std::vector<NamedPicture> pictures;
  // Each picture sits in its own folder /p0 to /p999, so no two are the same source and all 1000
  // need distinct names.
  for (int i = 0; i < 1000; ++i) pictures.push_back({"/p" + std::to_string(i) + "/IMG.JPG", "", ""});
  const Names names = Plan(pictures);
  EXPECT_EQ(names[0], "IMG.JPG.jpg");
  EXPECT_EQ(names[1], "IMG.JPG (2).jpg");
  // The first keeps the plain name and numbers start at 2, so the picture at index i gets i + 1
  // and index 999 gets 1000.
  EXPECT_EQ(names[999], "IMG.JPG (1000).jpg");
}

TEST(PlainPathTest, SeparatorsInARowAndDotFolders) {
  // Separator runs and "." folders are dropped and a trailing separator removed, but ".." stays as
  // written: nothing is resolved against the file system.
  EXPECT_EQ(batch::PlainPath("/a//./b/"), "/a/b");
  EXPECT_EQ(batch::PlainPath("./x/y.jpg"), "x/y.jpg");
  EXPECT_EQ(batch::PlainPath("/"), "/");
  EXPECT_EQ(batch::PlainPath("//"), "/");
  // A path of nothing but "." folders becomes ".", while the empty path stays empty.
  EXPECT_EQ(batch::PlainPath("./"), ".");
  EXPECT_EQ(batch::PlainPath("a/../b"), "a/../b");
  EXPECT_EQ(batch::PlainPath(""), "");
}

TEST(FolderBelowTest, TheSourcesFolderBelowItsRootNeverLeavingIt) {
  // The folder is given relative to the root after both are tidied; a source outside the root, or
  // an absolute one under an empty root, gives the empty folder, and ".." parts are dropped rather
  // than followed, so /lib/x/../y gives x/y.
  const struct {
    const char* source;
    const char* root;
    const char* folder;
  } cases[] = {
      {"/lib/a.jpg", "/lib", ""},
      {"/lib/DCIM/100APPLE/a.jpg", "/lib", "DCIM/100APPLE"},
      {"/lib//DCIM/./a.jpg", "/lib/", "DCIM"},
      {"/lib/\xE7\x9B\xB8\xE5\x86\x8C/a.jpg", "/lib", "\xE7\x9B\xB8\xE5\x86\x8C"},  // 相册
      {"/library/a.jpg", "/lib", ""},  // outside: a name that only starts alike
      {"/other/a.jpg", "/lib", ""},
      {"/lib/x/../y/a.jpg", "/lib", "x/y"},  // ".." never climbs out
      {"/lib/a/b.jpg", "/", "lib/a"},
      {"sub/a.jpg", "", "sub"},
      {"./sub/a.jpg", ".", "sub"},
      {"/abs/a.jpg", "", ""},
      {"../up/a.jpg", "", "up"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(batch::FolderBelow(c.source, c.root), c.folder) << c.source << " below " << c.root;
  }
}

TEST(CommonFolderTest, TheDeepestFolderHoldingEveryPath) {
  // Paths are compared folder by folder, not character by character, so "/pa" and "/pb" share only
  // "/"; an empty list, or absolute and relative paths together, give the empty string.
  const struct {
    Names paths;
    const char* folder;
  } cases[] = {
      {{}, ""},
      {{"/p/a/1.jpg"}, "/p/a"},
      {{"/p/a/1.jpg", "/p/b/2.jpg"}, "/p"},
      {{"/p/a/1.jpg", "/p/a/b/2.jpg"}, "/p/a"},
      {{"/p/1.jpg", "/q/2.jpg"}, "/"},
      {{"/1.jpg"}, "/"},
      {{"a/1.jpg", "a/b/2.jpg"}, "a"},
      {{"1.jpg", "b/2.jpg"}, ""},
      {{"./a/1.jpg", "a//b/2.jpg"}, "a"},
      {{"/p/1.jpg", "p/2.jpg"}, ""},  // absolute and relative share nothing
      {{"/pa/1.jpg", "/pb/2.jpg"}, "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(batch::CommonFolder(c.paths), c.folder) << ::testing::PrintToString(c.paths);
  }
}

TEST(PlanRowsTest, TargetsJoinTheFolderAsTheTextHasIt) {
  // The target folder text "/out/" is joined with one more separator and not tidied, so targets
  // read "/out//"; only the row with a kept folder "s/t" carries the folder text in targetFolder,
  // the others carry the empty string.
  const std::vector<batch::RunRow> rows = batch::PlanRows(
      {{"/l/a.bmp", "", ""}, {"/l/s/a.bmp", "", ""}, {"/l/s/t/b.gif", "s/t", ""}}, "/out/", ".jpg");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].target, "/out//a.bmp.jpg");
  EXPECT_EQ(rows[0].targetFolder, "");
  EXPECT_EQ(rows[1].target, "/out//a.bmp (2).jpg");
  EXPECT_EQ(rows[2].source, "/l/s/t/b.gif");
  EXPECT_EQ(rows[2].target, "/out//s/t/b.gif.jpg");
  EXPECT_EQ(rows[2].targetFolder, "/out/");
}

TEST(NumberedNameTest, NumberBeforeTheFormat) {
  // A count of 1 gives no number; from 2 on, " (n)" goes between the source's whole name and the
  // format's extension, so the source's own extension stays in the name.
  EXPECT_EQ(batch::NumberedName("IMG_0001.JPG", 1, ".jpg"), "IMG_0001.JPG.jpg");
  EXPECT_EQ(batch::NumberedName("IMG_0001.JPG", 2, ".jpg"), "IMG_0001.JPG (2).jpg");
  EXPECT_EQ(batch::NumberedName("a", 12, ".jpg"), "a (12).jpg");
}

}  // namespace
