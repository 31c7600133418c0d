// The desktop entry, the AppStream metainfo and the right-click entries of Dolphin, the deepin
// file manager and Nemo, read as GLib reads them: what they offer, for which files, and the
// command they run.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/formats.h"
#include "support/desktop_entries.h"

namespace {

using testsupport::KeyFileList;
using testsupport::KeyFileString;

const std::string Resources = ZEPHLORA_RESOURCES;
const std::string DesktopEntry = Resources + "/zephlora.desktop";
const std::string Metainfo = Resources + "/cn.zephlora.PictureConverter.metainfo.xml";
const std::string Folder = "inode/directory";

// Where each right-click entry keeps what it shows and runs.
struct RightClick {
  const char* manager;
  std::string file;
  const char* group;      // the name, the command
  const char* typeGroup;  // the types it is shown for
  const char* typeKey;
};

std::vector<RightClick> RightClicks() {
  return {{"Dolphin", Resources + "/file_managers/dolphin.desktop", "Desktop Action convertToJpeg",
           "Desktop Entry", "MimeType"},
          {"deepin", Resources + "/file_managers/deepin.desktop", "Desktop Entry", "Desktop Entry",
           "MimeType"},
          {"Nemo", Resources + "/file_managers/nemo.nemo_action", "Nemo Action", "Nemo Action",
           "Mimetypes"}};
}

std::set<std::string> SetOf(const std::vector<std::string>& list) {
  return std::set<std::string>(list.begin(), list.end());
}

std::set<std::string> MetainfoMediaTypes() {
  std::ifstream in(Metainfo);
  const std::string xml((std::istreambuf_iterator<char>(in)), {});
  std::set<std::string> types;
  const std::regex mediatype("<mediatype>([^<]+)</mediatype>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), mediatype); it != std::sregex_iterator(); ++it) {
    types.insert((*it)[1]);
  }
  return types;
}

// Every picture the program reads is offered by the desktop entry, whatever the desktop calls
// its type (an alias, a kind of a listed type); folders are not, so that the program never
// becomes every folder's default handler. The metainfo says the same to software centres.
TEST(FileManagerEntriesTest, TheDesktopEntryOpensEveryPictureTheProgramReadsAndNoFolder) {
  const std::vector<std::string> types = KeyFileList(DesktopEntry, "Desktop Entry", "MimeType");
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(KeyFileString(DesktopEntry, "Desktop Entry", "Exec"), "zephlora %F");
  for (const char* extension : engine::PictureExtensions()) {
    const std::string name = std::string("IMG_0001.") + extension;
    const std::string type = testsupport::ContentTypeOfName(name);
    // A name the desktop knows no picture type for can only be opened from the program.
    if (type.rfind("image/", 0) != 0) continue;
    const bool offered = std::any_of(types.begin(), types.end(), [&type](const std::string& listed) {
      return testsupport::ContentTypeIsA(type, listed);
    });
    EXPECT_TRUE(offered) << name << " is " << type;
  }
  for (const std::string& type : types) {
    EXPECT_FALSE(testsupport::ContentTypeIsA(Folder, type)) << type;
  }
  EXPECT_EQ(MetainfoMediaTypes(), SetOf(types));
}

// Each right-click entry is named "转换为 JPEG" ("Convert to JPEG"), runs the program's
// --to-jpeg on every selected path, and is shown for the pictures the desktop entry opens and
// for folders, and nothing else.
TEST(FileManagerEntriesTest, EachRightClickEntryConvertsPicturesAndFolders) {
  std::set<std::string> expected = SetOf(KeyFileList(DesktopEntry, "Desktop Entry", "MimeType"));
  expected.insert(Folder);
  for (const RightClick& entry : RightClicks()) {
    SCOPED_TRACE(entry.manager);
    ASSERT_TRUE(testsupport::KeyFileGroups(entry.file).has_value()) << entry.file;
    EXPECT_EQ(KeyFileString(entry.file, entry.group, "Name"), "Convert to JPEG");
    EXPECT_EQ(KeyFileString(entry.file, entry.group, "Name", "zh_CN"), "转换为 JPEG");
    const std::optional<std::string> exec = KeyFileString(entry.file, entry.group, "Exec");
    ASSERT_TRUE(exec.has_value());
    EXPECT_EQ(testsupport::ExpandDesktopExec(*exec, {"/p/a b.png", "/p/相册"}),
              (std::vector<std::string>{"zephlora", "--to-jpeg", "/p/a b.png", "/p/相册"}));
    EXPECT_EQ(SetOf(KeyFileList(entry.file, entry.typeGroup, entry.typeKey)), expected);
  }
}

// What each file manager needs beyond that, by its own rules.
TEST(FileManagerEntriesTest, EachRightClickEntryHasWhatItsFileManagerNeeds) {
  const std::vector<RightClick> entries = RightClicks();
  // Dolphin shows the actions of a service menu that lists them.
  EXPECT_EQ(KeyFileList(entries[0].file, "Desktop Entry", "Actions"),
            std::vector<std::string>{"convertToJpeg"});
  // deepin: one file, one folder, or several of either; never the empty area.
  EXPECT_EQ(SetOf(KeyFileList(entries[1].file, "Desktop Entry", "X-DFM-MenuTypes")),
            (std::set<std::string>{"SingleFile", "SingleDir", "MultiFileDirs"}));
  EXPECT_EQ(KeyFileList(entries[1].file, "Desktop Entry", "X-DFM-SupportSchemes"),
            std::vector<std::string>{"file"});
  // Nemo wants a selection rule (here: one path or more), and quotes around each path so that a
  // name with spaces stays one argument; it hides the action while the program is missing.
  const std::string nemo = entries[2].file;
  EXPECT_EQ(KeyFileString(nemo, "Nemo Action", "Selection"), "notnone");
  EXPECT_EQ(KeyFileString(nemo, "Nemo Action", "Quote"), "double");
  EXPECT_EQ(KeyFileList(nemo, "Nemo Action", "Dependencies"), std::vector<std::string>{"zephlora"});
  EXPECT_EQ(testsupport::ExpandNemoExec(*KeyFileString(nemo, "Nemo Action", "Exec"),
                                        {"/p/a b.png", "/p/it's $HOME", "/p/相册"}),
            (std::vector<std::string>{"zephlora", "--to-jpeg", "/p/a b.png", "/p/it's $HOME", "/p/相册"}));
}

}  // namespace
