// The program as the file managers start it, on a real X server (run under xvfb-run), with the
// bundled site served on the loopback address the program was built for: --to-jpeg on pictures
// and folders, the right-click entries' commands with real paths in place of %F, and the
// desktop entry's command with a picture. In network and mount namespaces of its own where it
// may, as the other end-to-end tests.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "support/desktop_entries.h"
#include "support/loopback_http_server.h"
#include "support/pictures.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;
using testsupport::ReadFileBytes;

const std::string Title = "澜岳设计ZEPHLORA图片格式转换器1.0版";
const std::string FinalBox = "信息：";
const std::string Resources = ZEPHLORA_TEST_RESOURCES;
// A bound for the waits, which end as soon as what they wait for is there.
constexpr auto Bound = 120s;

std::string SiteHost() {
  std::smatch match;
  static const std::string site = ZEPHLORA_SITE;
  return std::regex_match(site, match, std::regex(R"(http://(127\.\d+\.\d+\.\d+):(\d+)/?)")) ? match[1].str() : "";
}

int SitePort() {
  std::smatch match;
  static const std::string site = ZEPHLORA_SITE;
  std::regex_match(site, match, std::regex(R"(http://[^:/]+:(\d+)/?)"));
  return match.empty() ? 80 : std::stoi(match[1]);
}

// Every file below folder with its bytes, so that any change shows.
void Snapshot(const std::string& folder, const std::string& prefix,
              std::map<std::string, std::vector<uint8_t>>* files) {
  for (const std::string& name : testsupport::FolderEntries(folder)) {
    const std::string path = folder + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      Snapshot(path, prefix + name + "/", files);
    } else {
      (*files)[prefix + name] = ReadFileBytes(path);
    }
  }
}

class FileManagerEndToEnd : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: run under xvfb-run";
    if (!apptest::HaveXdotool()) GTEST_SKIP() << "xdotool is missing";
    if (SiteHost().empty()) GTEST_SKIP() << "the site " ZEPHLORA_SITE " is not on a loopback address";
    site_ = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Folder(ZEPHLORA_TEST_SITE),
                                                 SiteHost(), SitePort());
    if (!site_->Started()) GTEST_SKIP() << "the site's address " ZEPHLORA_SITE " is taken";
    // The program in a folder of its own, as a user would place it; what start-up writes beside
    // it is written before the snapshots.
    ASSERT_EQ(mkdir(PathIn("bin").c_str(), 0755), 0);
    program_ = PathIn("bin/zephlora");
    ASSERT_TRUE(testsupport::WriteFileBytes(program_, ReadFileBytes(ZEPHLORA_TEST_PROGRAM)));
    ASSERT_EQ(chmod(program_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(PathIn("logs").c_str(), 0755), 0);
  }

  void TearDown() override {
    for (pid_t pid : started_) apptest::Stop(pid);
    site_.reset();
    TempDirTest::TearDown();
  }

  void Folder(const std::string& relative) { ASSERT_EQ(mkdir(PathIn(relative).c_str(), 0755), 0); }
  void Picture(const std::string& relative, const std::string& format, int width, int height) {
    ASSERT_TRUE(testpictures::WritePicture(testpictures::Gradient(width, height), format, PathIn(relative)))
        << relative;
  }

  // A command as a launcher runs it: its first word the program, found on the path.
  pid_t Run(std::vector<std::string> command, const std::string& log) {
    EXPECT_FALSE(command.empty());
    if (command.empty()) return -1;
    EXPECT_EQ(command.front(), "zephlora");
    command.erase(command.begin());
    const pid_t pid = apptest::Launch(program_, command, "/", PathIn("logs/" + log));
    started_.push_back(pid);
    return pid;
  }

  std::string Log(const std::string& name) {
    const auto bytes = ReadFileBytes(PathIn("logs/" + name));
    return std::string(bytes.begin(), bytes.end());
  }

  // The final box of a run beside the sources comes, with no main window ever; Return ends it,
  // and the program ends with status.
  void ExpectFinalBoxThenExit(pid_t pid, const std::string& log, int status) {
    const unsigned long box = apptest::FindWindow(FinalBox, Bound);
    ASSERT_NE(box, 0u) << Log(log);
    EXPECT_EQ(apptest::FindWindow(Title, 0ms), 0u);
    const auto deadline = std::chrono::steady_clock::now() + Bound;
    while (apptest::FindWindow(FinalBox, 0ms) != 0 && std::chrono::steady_clock::now() < deadline) {
      apptest::PressKey(box, "Return");
      apptest::WaitUntilGone(FinalBox, 5s);
    }
    EXPECT_EQ(apptest::WaitForExit(pid, Bound), status) << Log(log);
  }

  std::map<std::string, std::vector<uint8_t>> Files() {
    std::map<std::string, std::vector<uint8_t>> files;
    Snapshot(TempDir(), "", &files);
    files.erase("logs");
    for (auto it = files.begin(); it != files.end();) {
      it = it->first.rfind("logs/", 0) == 0 ? files.erase(it) : std::next(it);
    }
    return files;
  }

  std::unique_ptr<LoopbackHttpServer> site_;
  std::string program_;
  std::vector<pid_t> started_;
};

// zephlora --to-jpeg on two pictures and a folder: each becomes a JPEG beside itself with its date, the
// temporary folder ($TMPDIR is the test's folder) and every other folder stay as they were, and
// the status says whether everything converted.
TEST_F(FileManagerEndToEnd, ToJpegConvertsTwoPicturesAndAFolderBesideThem) {
  Folder("my pics");
  Folder("相册");
  Folder("album");
  Folder("album/2024 夏");
  Picture("my pics/a b.png", "PNG", 35, 39);
  Picture("相册/照片.bmp", "BMP", 41, 35);
  Picture("album/d.gif", "GIF", 30, 22);
  Picture("album/2024 夏/IMG_0001.JPG", "JPEG", 39, 35);
  // The dates the pictures were taken, which their JPEG files keep.
  const char* const sources[] = {"my pics/a b.png", "相册/照片.bmp", "album/d.gif", "album/2024 夏/IMG_0001.JPG"};
  for (int i = 0; i < 4; ++i) {
    const timespec times[2] = {{0, UTIME_OMIT}, {1600000000 + 3600 * i, 987654321 - i}};
    ASSERT_EQ(utimensat(AT_FDCWD, PathIn(sources[i]).c_str(), times, 0), 0) << sources[i];
  }
  // Start-up writes its two files beside the program the first time; they are not the run's.
  const pid_t first = Run({"zephlora", "--to-jpeg", PathIn("my pics/a b.png"), PathIn("相册/照片.bmp"),
                           PathIn("album")},
                          "first.log");
  ExpectFinalBoxThenExit(first, "first.log", 0);
  const struct {
    const char* target;
    int width, height;
  } made[] = {{"my pics/a b.png.jpg", 35, 39},
              {"相册/照片.bmp.jpg", 41, 35},
              {"album/d.gif.jpg", 30, 22},
              {"album/2024 夏/IMG_0001.JPG.jpg", 39, 35}};
  for (const auto& m : made) {
    const testpictures::Rgb picture = testpictures::ReadPicture(PathIn(m.target), "JPEG");
    EXPECT_EQ(picture.width, m.width) << m.target;
    EXPECT_EQ(picture.height, m.height) << m.target;
    const std::string target = m.target;
    struct stat source, made;
    ASSERT_EQ(stat(PathIn(target.substr(0, target.size() - 4)).c_str(), &source), 0);
    ASSERT_EQ(stat(PathIn(target).c_str(), &made), 0);
    EXPECT_EQ(made.st_mtim.tv_sec, source.st_mtim.tv_sec) << target;
    EXPECT_EQ(made.st_mtim.tv_nsec, source.st_mtim.tv_nsec) << target;
  }

  // Again, with a picture that is gone: the rest is converted anew, nothing else is written, and
  // the status says that not everything converted.
  const auto before = Files();
  const pid_t second =
      Run({"zephlora", "--to-jpeg", PathIn("gone.jpg"), PathIn("album"), PathIn("album")}, "second.log");
  ExpectFinalBoxThenExit(second, "second.log", 1);
  EXPECT_EQ(Files(), before);
}

// The command of each right-click entry, with real paths where the file manager puts the
// selection, gives the JPEG files.
TEST_F(FileManagerEndToEnd, EachRightClickEntrysCommandGivesTheJpegs) {
  const struct {
    const char* manager;
    std::string file;
    const char* group;
    bool nemo;
  } entries[] = {
      {"Dolphin", Resources + "/file_managers/dolphin.desktop", "Desktop Action convertToJpeg", false},
      {"deepin", Resources + "/file_managers/deepin.desktop", "Desktop Entry", false},
      {"Nemo", Resources + "/file_managers/nemo.nemo_action", "Nemo Action", true},
  };
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.manager);
    const std::string folder = std::string(entry.manager) + " it's $HOME";
    Folder(folder);
    Folder(folder + "/相册");
    Picture(folder + "/a b.png", "PNG", 35, 39);
    Picture(folder + "/相册/照片.tif", "TIFF", 33, 17);
    const std::optional<std::string> exec = testsupport::KeyFileString(entry.file, entry.group, "Exec");
    ASSERT_TRUE(exec.has_value());
    const std::vector<std::string> selection = {PathIn(folder + "/a b.png"), PathIn(folder + "/相册")};
    const std::vector<std::string> command = entry.nemo ? testsupport::ExpandNemoExec(*exec, selection)
                                                        : testsupport::ExpandDesktopExec(*exec, selection);
    const std::string log = std::string(entry.manager) + ".log";
    ExpectFinalBoxThenExit(Run(command, log), log, 0);
    EXPECT_EQ(testpictures::ReadPicture(PathIn(folder + "/a b.png.jpg"), "JPEG").width, 35);
    EXPECT_EQ(testpictures::ReadPicture(PathIn(folder + "/相册/照片.tif.jpg"), "JPEG").width, 33);
  }
}

// The desktop entry's command with a picture ("Open with"): the window shows, the single panel
// holds the picture with its folder as the target folder, and "开始转换" writes the picture there.
TEST_F(FileManagerEndToEnd, OpenWithPutsThePictureIntoTheSinglePanel) {
  Folder("相册 一");
  Picture("相册 一/IMG_0002.png", "PNG", 35, 39);
  const std::optional<std::string> exec =
      testsupport::KeyFileString(Resources + "/zephlora.desktop", "Desktop Entry", "Exec");
  ASSERT_TRUE(exec.has_value());
  const pid_t pid = Run(testsupport::ExpandDesktopExec(*exec, {PathIn("相册 一/IMG_0002.png")}), "open.log");
  const unsigned long window = apptest::FindWindow(Title, Bound);
  ASSERT_NE(window, 0u) << Log("open.log");
  // The centre of 按钮6: 分组框2 (16, 72) + 按钮6 (432, 88) + (52, 16).
  unsigned long done = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + Bound;
       done == 0 && std::chrono::steady_clock::now() < deadline;) {
    ASSERT_TRUE(apptest::ClickAt(window, 500, 176));
    done = apptest::FindWindow("转换成功！", 20s);
  }
  ASSERT_NE(done, 0u) << Log("open.log");
  EXPECT_EQ(testpictures::ReadPicture(PathIn("相册 一/zephlora.jpg"), "JPEG").width, 35);
  apptest::PressKey(done, "Return");
  ASSERT_TRUE(apptest::WaitUntilGone("转换成功！", Bound));
  ASSERT_TRUE(apptest::CloseWindow(window));
  EXPECT_EQ(apptest::WaitForExit(pid, Bound), 0) << Log("open.log");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Namespaces must be had while the process has a single thread.
  bool privateNetwork = false, privateMounts = false;
  if (!GTEST_FLAG_GET(list_tests)) apptest::Isolate(&privateNetwork, &privateMounts);
  return RUN_ALL_TESTS();
}
