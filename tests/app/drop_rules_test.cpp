// Which drop the window takes where, decided without the toolkit.
#include "app/drop_rules.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

#include "engine/formats.h"

namespace {

using app::DecideDrop;
using app::DropAction;
using app::DropZone;
using app::PathKind;

// The single panel's open-file filter.
const std::string Filter = app::PictureFileFilter();

// One drop: the zone it lands on, the paths with their kinds, and the action DecideDrop must
// choose.
struct DropCase {
  const char* name;
  DropZone zone;
  std::vector<app::DroppedPath> paths;
  DropAction action;
};

// Each zone takes exactly one path of the kind it expects; two paths, none, a path of kind Other
// or an empty path are refused. The save box also takes a picture, which is set as the picture
// file. A folder whose name ends like a picture is still refused on the single panel.
TEST(DropRulesTest, EachZoneTakesOneFolderOrOnePictureAndRefusesTheRest) {
  const app::DroppedPath folder{"/home/u/相册", PathKind::Folder};
  const app::DroppedPath picture{"/home/u/IMG_0001.JPG", PathKind::File};
  const app::DroppedPath text{"/home/u/notes.txt", PathKind::File};
  const app::DroppedPath icon{"/home/u/a.ico", PathKind::File};  // the dialog does not list it
  const app::DroppedPath phone{"/home/u/DCIM/IMG_0002.HEIC", PathKind::File};
  const app::DroppedPath gone{"/home/u/gone", PathKind::Other};
  const app::DroppedPath remote{"", PathKind::Other};  // an http:// address
  const DropCase cases[] = {
      {"folder on the batch panel", DropZone::BatchPanel, {folder}, DropAction::ScanSourceFolder},
      {"picture on the batch panel", DropZone::BatchPanel, {picture}, DropAction::Refuse},
      {"two folders on the batch panel", DropZone::BatchPanel, {folder, folder}, DropAction::Refuse},
      {"nothing", DropZone::BatchPanel, {}, DropAction::Refuse},
      {"a path that is gone", DropZone::BatchPanel, {gone}, DropAction::Refuse},
      {"a remote address", DropZone::BatchPanel, {remote}, DropAction::Refuse},
      {"folder on the target box", DropZone::BatchTargetFolder, {folder}, DropAction::SetTargetFolder},
      {"picture on the target box", DropZone::BatchTargetFolder, {picture}, DropAction::Refuse},
      {"picture on the single panel", DropZone::SinglePanel, {picture}, DropAction::SetPictureFile},
      {"folder on the single panel", DropZone::SinglePanel, {folder}, DropAction::Refuse},
      {"text file on the single panel", DropZone::SinglePanel, {text}, DropAction::Refuse},
      {"name the dialog does not list", DropZone::SinglePanel, {icon}, DropAction::Refuse},
      {"a phone's picture", DropZone::SinglePanel, {phone}, DropAction::SetPictureFile},
      {"two pictures", DropZone::SinglePanel, {picture, picture}, DropAction::Refuse},
      {"a folder named as a picture", DropZone::SinglePanel, {{"/x/a.jpg", PathKind::Folder}},
       DropAction::Refuse},
      {"folder on the save box", DropZone::SingleSaveFolder, {folder}, DropAction::SetSaveFolder},
      {"picture on the save box", DropZone::SingleSaveFolder, {picture}, DropAction::SetPictureFile},
      {"text file on the save box", DropZone::SingleSaveFolder, {text}, DropAction::Refuse},
  };
  // Every decision uses the single panel's own filter, so drops and the open-file dialog agree on
  // what counts as a picture.
  for (const DropCase& c : cases) {
    EXPECT_EQ(DecideDrop(c.zone, c.paths, Filter), c.action) << c.name;
  }
}

// Only the last path component's ending counts, in any letter case. For example, "/a.png/b" fails,
// while "/a/b.jpg.png" and "/a/.png" match.
TEST(DropRulesTest, PictureNamesMatchTheFilterInAnyCase) {
  const struct {
    const char* path;
    bool matches;
  } cases[] = {
      {"/a/b.bmp", true},      {"/a/b.BMP", true},       {"/a/b.Tiff", true},
      {"/a/b.jpg.png", true},  {"/a/b.tif", true},       {"/a/b.png.txt", false},
      {"/a/.png", true},       {"/a.png/b", false},      {"/a/", false},
      {"b.gif", true},         {"/a/b.jpg\xFF", false}, {"/a/图片.JPG", true},
      {"/a/IMG_0001.HEIC", true}, {"/a/b.Webp", true},   {"/a/c.jxl", true},
      {"/a/d.AVIF", true},     {"/a/e.ico", false},      {"/a/f.heics", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::MatchesFilter(c.path, Filter), c.matches) << c.path;
  }
  // A filter with several name|patterns entries is matched against the patterns of its entries.
  // Text with no '|' offers no patterns, so it matches nothing.
  EXPECT_TRUE(app::MatchesFilter("/a/b.csv", "表格|*.csv|全部|*"));
  EXPECT_FALSE(app::MatchesFilter("/a/b.png", "no patterns"));
}

// The dialog's one entry reads as it always has; its patterns take every format the program reads,
// in lower, upper and mixed case, and nothing that merely begins or ends like one.
TEST(DropRulesTest, TheFilterOffersEveryFormatTheProgramReads) {
  // The text before the first '|' is the entry's name. With no second '|', the filter holds
  // exactly one name|patterns pair.
  EXPECT_EQ(Filter.substr(0, Filter.find('|')), "(*.bmp;*.jpg;*.gif;*.tiff;*.png)");
  EXPECT_EQ(Filter.find('|', Filter.find('|') + 1), std::string::npos) << "one entry";
  for (const char* known : engine::PictureExtensions()) {
    const std::string lower = known;
    std::string upper = lower, mixed = lower;
    // The mixed form upper-cases the even positions, so "jpeg" becomes "JpEg".
    for (size_t k = 0; k < lower.size(); ++k) {
      upper[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(lower[k])));
      if (k % 2 == 0) mixed[k] = upper[k];
    }
    for (const std::string& extension : {lower, upper, mixed}) {
      EXPECT_TRUE(app::MatchesFilter("/p/IMG_0001." + extension, Filter)) << extension;
      // An extra letter after or before the extension, or a further ".txt", must not match.
      EXPECT_FALSE(app::MatchesFilter("/p/IMG_0001." + extension + "x", Filter)) << extension;
      EXPECT_FALSE(app::MatchesFilter("/p/IMG_0001.x" + extension, Filter)) << extension;
      EXPECT_FALSE(app::MatchesFilter("/p/IMG_0001." + extension + ".txt", Filter)) << extension;
    }
  }
}

}  // namespace
