// Which pictures a run beside their sources converts, and the file each becomes.
#include "batch/beside_sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using batch::GivenPath;

TEST(BesideSourcesTest, EachTargetIsItsSourcesNameWithJpegAddedInItsOwnFolder) {
  const struct {
    const char* source;
    const char* target;
  } cases[] = {
      {"/home/u/DCIM/IMG_0001.JPG", "/home/u/DCIM/IMG_0001.JPG.jpg"},
      {"/home/u/My Pictures/a b.png", "/home/u/My Pictures/a b.png.jpg"},
      {"/home/u/相册/照片.heic", "/home/u/相册/照片.heic.jpg"},
      {"/a.bmp", "/a.bmp.jpg"},
      {"/p/photo.jpg", "/p/photo.jpg.jpg"},
      // One file on a case-blind disk: numbered, in its own folder only.
      {"/p/PHOTO.JPG", "/p/PHOTO.JPG (2).jpg"},
      {"/home/u/DCIM/IMG_0001.jpg", "/home/u/DCIM/IMG_0001.jpg (2).jpg"},
      {"/home/u/相册/IMG_0001.JPG", "/home/u/相册/IMG_0001.JPG.jpg"},
  };
  std::vector<std::string> sources;
  for (const auto& c : cases) sources.push_back(c.source);
  const std::vector<batch::RunRow> rows = batch::RowsBesideSources(sources);
  ASSERT_EQ(rows.size(), sources.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].source, cases[i].source);
    EXPECT_EQ(rows[i].target, cases[i].target);
  }
}

class PicturesBesideSourcesTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* folder : {"album", "album/sub", "other"}) {
      ASSERT_EQ(mkdir(PathIn(folder).c_str(), 0755), 0);
    }
    // The folder again under another name, as a link.
    ASSERT_EQ(symlink("album", PathIn("album-link").c_str()), 0);
  }
};

TEST_F(PicturesBesideSourcesTest, EachPictureOnceInTheOrderGiven) {
  const std::string a = PathIn("album/a.png"), b = PathIn("album/sub/b.jpg"),
                    c = PathIn("other/c.bmp"), gone = PathIn("other/gone.gif");
  const struct {
    const char* name;
    std::vector<GivenPath> given;
    std::vector<std::string> pictures;
  } cases[] = {
      {"two pictures and a folder", {{c, false, {}}, {gone, false, {}}, {PathIn("album"), true, {a, b}}},
       {c, gone, a, b}},
      {"a path given twice", {{c, false, {}}, {c, false, {}}}, {c}},
      {"a folder given twice", {{PathIn("album"), true, {a, b}}, {PathIn("album"), true, {a, b}}}, {a, b}},
      {"a picture given inside a folder given", {{a, false, {}}, {PathIn("album"), true, {a, b}}}, {a, b}},
      {"a folder given inside a folder given",
       {{PathIn("album/sub"), true, {b}}, {PathIn("album"), true, {a, b}}}, {b, a}},
      {"a folder and a link to it",
       {{PathIn("album"), true, {a, b}}, {PathIn("album-link"), true, {PathIn("album-link/a.png"), PathIn("album-link/sub/b.jpg")}}},
       {a, b}},
      {"a folder with nothing in it", {{PathIn("other"), true, {}}}, {}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(batch::PicturesBesideSources(test.given), test.pictures) << test.name;
  }
}

// A folder converted a second time: the JPEG files of the first time are made anew from their
// pictures, not converted once more into "a.png.jpg.jpg".
TEST_F(PicturesBesideSourcesTest, JpegsAnEarlierRunMadeBesideAPictureAreMadeAnew) {
  const std::string a = PathIn("album/a.png"), made = PathIn("album/a.png.jpg"),
                    twice = PathIn("album/a.png.jpg.jpg"), photo = PathIn("album/photo.jpg"),
                    lone = PathIn("album/lone.bmp.jpg");
  EXPECT_EQ(batch::PicturesBesideSources({{PathIn("album"), true, {a, made, twice, photo, lone}}}),
            (std::vector<std::string>{a, photo, lone}));
  // Pictures the user named stay, whatever their names: what a run makes never goes over them.
  EXPECT_EQ(batch::PicturesBesideSources({{a, false, {}}, {made, false, {}}}),
            (std::vector<std::string>{a, made}));
}

}  // namespace
