// The real program on a real X server (run under xvfb-run), with the bundled site served on the
// loopback address the program was built for. When it may, the test runs in network and mount
// namespaces of its own, so that the site's fixed port never meets another server and a
// read-only program folder can be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "phone_tools.h"
#include "platform/site_server.h"
#include "support/loopback_http_server.h"
#include "support/pictures.h"
#include "sample_files.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;
using testsupport::ReadFileBytes;

const std::string Title = "澜岳设计ZEPHLORA图片格式转换器1.0版";
// How long a window may take to appear or go, or the program to end, on a machine busy with
// other work: a bound for the waits, which end as soon as what they wait for is there.
constexpr auto Bound = 120s;
bool privateNetwork = false;
bool privateMounts = false;

std::string Host() {
  std::smatch match;
  static const std::string site = ZEPHLORA_SITE;
  if (std::regex_match(site, match, std::regex(R"(http://(127\.\d+\.\d+\.\d+):(\d+)/?)"))) {
    return match[1];
  }
  return "";
}

int Port() {
  std::smatch match;
  static const std::string site = ZEPHLORA_SITE;
  std::regex_match(site, match, std::regex(R"(http://[^:/]+:(\d+)/?)"));
  return match.empty() ? 80 : std::stoi(match[1]);
}

void CopyFile(const std::string& from, const std::string& to, mode_t mode) {
  ASSERT_TRUE(testsupport::WriteFileBytes(to, ReadFileBytes(from))) << to;
  ASSERT_EQ(chmod(to.c_str(), mode), 0);
}

// Clicks at x, y in the window until a window named title appears, and gives its id (0 when
// none came in time). A click that lands while the program is busy finishing a dialog can be
// lost; one more, once the dialog is up, goes nowhere, as the dialog keeps the window from input.
unsigned long ClickUntilShown(unsigned long window, int x, int y, const std::string& title) {
  const auto deadline = std::chrono::steady_clock::now() + Bound;
  do {
    if (!apptest::ClickAt(window, x, y)) return 0;
    if (const unsigned long shown = apptest::FindWindow(title, 20s)) return shown;
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

// Presses key in the window named title until that window is gone: a key pressed while the
// program is busy may be taken by the completion list or come before the window can take it.
bool PressUntilGone(unsigned long window, const std::string& title, const std::string& key) {
  const auto deadline = std::chrono::steady_clock::now() + Bound;
  do {
    if (!apptest::PressKey(window, key)) return apptest::WaitUntilGone(title, 0s);
    if (apptest::WaitUntilGone(title, 10s)) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

class EndToEnd : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: run under xvfb-run";
    if (Host().empty()) GTEST_SKIP() << "the site " ZEPHLORA_SITE " is not on a loopback address";
    site_ = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Folder(ZEPHLORA_TEST_SITE),
                                                 Host(), Port());
    if (!site_->Started()) {
      GTEST_SKIP() << "the site's address " ZEPHLORA_SITE " is taken and no private network "
                      "could be had";
    }
  }

  void TearDown() override {
    for (pid_t pid : started_) apptest::Stop(pid);
    site_.reset();
    TempDirTest::TearDown();
  }

  // A copy of the built program in a folder of its own, as a user would place it.
  std::string PlaceProgram(const std::string& folder) {
    const std::string bin = PathIn(folder);
    EXPECT_EQ(mkdir(bin.c_str(), 0755), 0);
    CopyFile(ZEPHLORA_TEST_PROGRAM, bin + "/zephlora", 0755);
    return bin;
  }

  // Installs the build into a prefix in the test's folder, as `cmake --install` does.
  std::string Install() {
    const std::string prefix = PathIn("prefix");
    const std::string install = std::string("\"") + ZEPHLORA_TEST_CMAKE + "\" --install \"" +
                                ZEPHLORA_TEST_BUILD_DIR + "\" --prefix \"" + prefix + "\" > \"" +
                                PathIn("install.log") + "\" 2>&1";
    EXPECT_EQ(std::system(install.c_str()), 0) << Log("install.log");
    return prefix;
  }

  pid_t Run(const std::string& program, const std::string& log) {
    const pid_t pid = apptest::Launch(program, "/", PathIn(log));
    started_.push_back(pid);
    return pid;
  }

  std::string Log(const std::string& name) {
    const auto bytes = ReadFileBytes(PathIn(name));
    return std::string(bytes.begin(), bytes.end());
  }

  // Shows its window, then ends with 0 when the window is closed.
  void ExpectNormalRun(pid_t pid, const std::string& log) {
    const unsigned long window = apptest::FindWindow(Title, Bound);
    ASSERT_NE(window, 0u) << Log(log);
    ASSERT_TRUE(apptest::CloseWindow(window));
    EXPECT_EQ(apptest::WaitForExit(pid, Bound), 0) << Log(log);
  }

  // Starts the program, chooses both batch folders through the real pickers and clicks 按钮3.
  void StartBatch(const std::string& source, const std::string& target, const std::string& log,
                  pid_t* pid, unsigned long* window, const std::string& bin = "bin");

  std::unique_ptr<LoopbackHttpServer> site_;
  std::vector<pid_t> started_;
};

TEST_F(EndToEnd, ShowsItsWindowWritesItsFilesAndEndsWithZeroWhenClosed) {
  const std::string bin = PlaceProgram("bin");
  const pid_t pid = Run(bin + "/zephlora", "run.log");
  const unsigned long window = apptest::FindWindow(Title, Bound);
  ASSERT_NE(window, 0u) << Log("run.log");
  EXPECT_EQ(ReadFileBytes(bin + "/SkinH_EL.dll"), ReadFileBytes(ZEPHLORA_TEST_SKIN_LIBRARY));
  EXPECT_EQ(ReadFileBytes(bin + "/cc.she"), ReadFileBytes(ZEPHLORA_TEST_SKIN_FILE));
  EXPECT_EQ(site_->RequestsFor("/xz.txt").size(), 1u);
  ASSERT_TRUE(apptest::CloseWindow(window));
  EXPECT_EQ(apptest::WaitForExit(pid, Bound), 0) << Log("run.log");
}

TEST_F(EndToEnd, SecondCopyInTheSameFolderLeavesTheFirstRunning) {
  const std::string bin = PlaceProgram("bin");
  const pid_t first = Run(bin + "/zephlora", "first.log");
  const unsigned long firstWindow = apptest::FindWindow(Title, Bound);
  ASSERT_NE(firstWindow, 0u) << Log("first.log");
  // The second copy rewrites the library the first one has loaded.
  const pid_t second = Run(bin + "/zephlora", "second.log");
  const unsigned long secondWindow = apptest::FindWindow(Title, Bound, firstWindow);
  ASSERT_NE(secondWindow, 0u) << Log("second.log");
  EXPECT_EQ(site_->RequestsFor("/xz.txt").size(), 2u);
  // The first copy goes on working and ends as usual.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(apptest::WaitForExit(first, 0ms), std::nullopt) << Log("first.log");
  ASSERT_TRUE(apptest::CloseWindow(firstWindow));
  EXPECT_EQ(apptest::WaitForExit(first, Bound), 0) << Log("first.log");
  ASSERT_TRUE(apptest::CloseWindow(secondWindow));
  EXPECT_EQ(apptest::WaitForExit(second, Bound), 0) << Log("second.log");
}

TEST_F(EndToEnd, SkinLibraryThatCanBeNeitherWrittenNorFoundEndsWith255) {
  const std::string bin = PlaceProgram("bin");
  ASSERT_EQ(mkdir((bin + "/SkinH_EL.dll").c_str(), 0755), 0);
  const pid_t pid = Run(bin + "/zephlora", "fatal.log");
  const unsigned long box = apptest::FindWindow("错误", Bound);
  ASSERT_NE(box, 0u) << Log("fatal.log");
  EXPECT_EQ(apptest::FindWindow(Title, 0ms), 0u);
  EXPECT_TRUE(site_->RequestsFor("/xz.txt").empty());
  ASSERT_TRUE(apptest::CloseWindow(box));
  EXPECT_EQ(apptest::WaitForExit(pid, Bound), 255) << Log("fatal.log");
  EXPECT_EQ(ReadFileBytes(bin + "/cc.she"), ReadFileBytes(ZEPHLORA_TEST_SKIN_FILE));
}

TEST_F(EndToEnd, WithoutTheSiteItTellsTheUserAndEndsWithZeroBeforeShowingItsWindow) {
  if (!apptest::HaveXdotool()) GTEST_SKIP() << "xdotool is missing";
  site_.reset();
  const std::string bin = PlaceProgram("bin");
  const pid_t pid = Run(bin + "/zephlora", "withdrawn.log");
  const unsigned long offer = apptest::FindWindow("软件更新提示:", Bound);
  ASSERT_NE(offer, 0u) << Log("withdrawn.log");
  // The offer ends only by one of its buttons: Escape and the close request leave it open.
  ASSERT_TRUE(apptest::PressKey(offer, "Escape"));
  ASSERT_TRUE(apptest::CloseWindow(offer));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(apptest::FindWindow("软件更新提示:", 0ms), offer);
  EXPECT_EQ(apptest::FindWindow("提示:", 0ms), 0u);
  // No, by its button's key (its text is "&No").
  ASSERT_TRUE(PressUntilGone(offer, "软件更新提示:", "alt+n"));
  const unsigned long notice = apptest::FindWindow("提示:", Bound, offer);
  ASSERT_NE(notice, 0u) << Log("withdrawn.log");
  EXPECT_EQ(apptest::FindWindow(Title, 0ms), 0u);
  ASSERT_TRUE(apptest::CloseWindow(notice));
  EXPECT_EQ(apptest::WaitForExit(pid, Bound), 0) << Log("withdrawn.log");
}

TEST_F(EndToEnd, ReadOnlyFolderThatHoldsBothFilesStartsNormally) {
  if (!privateMounts) GTEST_SKIP() << "no private mount namespace for a read-only folder";
  const std::string bin = PlaceProgram("bin");
  CopyFile(ZEPHLORA_TEST_SKIN_LIBRARY, bin + "/SkinH_EL.dll", 0644);
  CopyFile(ZEPHLORA_TEST_SKIN_FILE, bin + "/cc.she", 0644);
  ASSERT_EQ(mount(bin.c_str(), bin.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, bin.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  ASSERT_FALSE(testsupport::WriteFileText(bin + "/probe", "x"));  // even for root
  const pid_t pid = Run(bin + "/zephlora", "readonly.log");
  ExpectNormalRun(pid, "readonly.log");
  umount2(bin.c_str(), MNT_DETACH);
  EXPECT_EQ(ReadFileBytes(bin + "/SkinH_EL.dll"), ReadFileBytes(ZEPHLORA_TEST_SKIN_LIBRARY));
}

TEST_F(EndToEnd, InstalledProgramFindsItsLibraryThroughTheSystemSearch) {
  const std::string prefix = Install();
  struct stat info;
  EXPECT_EQ(stat((prefix + "/share/applications/zephlora.desktop").c_str(), &info), 0);
  EXPECT_EQ(stat((prefix + "/share/icons/hicolor/48x48/apps/zephlora.png").c_str(), &info), 0);
  // Its own folder cannot take the library, so only the system's search can find it.
  ASSERT_EQ(mkdir((prefix + "/bin/SkinH_EL.dll").c_str(), 0755), 0);
  const pid_t pid = Run(prefix + "/bin/zephlora", "installed.log");
  ExpectNormalRun(pid, "installed.log");
}

// The accent of the two start buttons, which the skin gives them; plain buttons are grey.
bool IsAccent(uint32_t colour) {
  const int red = static_cast<int>(colour >> 16 & 0xFF);
  const int blue = static_cast<int>(colour & 0xFF);
  return blue >= 150 && red <= 120 && blue - red >= 80;
}

TEST_F(EndToEnd, InstalledCopyStartedByAnOrdinaryUserWearsTheSkin) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot install for another user and start as one";
  const passwd* user = getpwnam("nobody");
  if (user == nullptr) GTEST_SKIP() << "no user nobody to start the program as";
  const uid_t uid = user->pw_uid;
  const gid_t gid = user->pw_gid;
  // The user passes through the test's folder to the installation, which stays root's.
  ASSERT_EQ(chmod(TempDir().c_str(), 0755), 0);
  const std::string prefix = Install();
  EXPECT_TRUE(ReadFileBytes(prefix + "/share/zephlora/cc.she") ==
              ReadFileBytes(ZEPHLORA_TEST_SKIN_FILE));
  EXPECT_TRUE(ReadFileBytes(prefix + "/lib/zephlora/SkinH_EL.dll") ==
              ReadFileBytes(ZEPHLORA_TEST_SKIN_LIBRARY));

  // The user's own folders, language and display cookie, as a login gives them.
  std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "USER=nobody",
                                          "LOGNAME=nobody",
                                          std::string("DISPLAY=") + std::getenv("DISPLAY")};
  const char* language = std::getenv("LANG");
  environment.push_back(std::string("LANG=") + (language != nullptr ? language : "C.UTF-8"));
  for (const char* folder : {"home", "runtime"}) {
    const std::string path = PathIn(folder);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
  }
  environment.push_back("HOME=" + PathIn("home"));
  environment.push_back("XDG_RUNTIME_DIR=" + PathIn("runtime"));
  if (const char* cookie = std::getenv("XAUTHORITY")) {
    CopyFile(cookie, PathIn("xauthority"), 0600);
    ASSERT_EQ(chown(PathIn("xauthority").c_str(), uid, gid), 0);
    environment.push_back("XAUTHORITY=" + PathIn("xauthority"));
  }

  const pid_t pid = apptest::LaunchAs(prefix + "/bin/zephlora", "/", PathIn("user.log"), uid, gid,
                                      environment);
  started_.push_back(pid);
  const unsigned long window = apptest::FindWindow(Title, Bound);
  ASSERT_NE(window, 0u) << "exit " << apptest::WaitForExit(pid, 0ms).value_or(-1) << "\n"
                        << Log("user.log");
  // A point inside 按钮6, left of its caption: 分组框2 (16, 72) + 按钮6 (432, 88) + (4, 16).
  std::optional<uint32_t> colour;
  for (const auto deadline = std::chrono::steady_clock::now() + Bound;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
    colour = apptest::PixelAt(window, 452, 176);
    if (colour && IsAccent(*colour)) break;
  }
  ASSERT_TRUE(colour.has_value());
  EXPECT_TRUE(IsAccent(*colour)) << std::hex << *colour << "\n" << Log("user.log");
  // Nothing could be written beside the program.
  struct stat info;
  EXPECT_NE(stat((prefix + "/bin/cc.she").c_str(), &info), 0);
  EXPECT_NE(stat((prefix + "/bin/SkinH_EL.dll").c_str(), &info), 0);
  ASSERT_TRUE(apptest::CloseWindow(window));
  EXPECT_EQ(apptest::WaitForExit(pid, Bound), 0) << Log("user.log");
}

TEST_F(EndToEnd, UnderAChineseLocaleTheOpenFileDialogIsTitledInChinese) {
  if (!apptest::HaveXdotool()) GTEST_SKIP() << "xdotool is missing";
  if (!apptest::EnsureUtf8Locale("zh_CN")) {
    GTEST_SKIP() << "the zh_CN.UTF-8 locale is missing and could not be generated (localedef, "
                    "package locales)";
  }
  const std::string bin = PlaceProgram("bin");
  const pid_t pid = apptest::LaunchAs(bin + "/zephlora", "/", PathIn("chinese.log"), getuid(),
                                      getgid(), apptest::EnvironmentWithLocale("zh_CN.UTF-8"));
  started_.push_back(pid);
  const unsigned long window = apptest::FindWindow(Title, Bound);
  ASSERT_NE(window, 0u) << Log("chinese.log");
  // The centre of 按钮4: 分组框2 (16, 72) + 按钮4 (464, 24) + (36, 12).
  const unsigned long dialog = ClickUntilShown(window, 516, 108, "打开");
  ASSERT_NE(dialog, 0u) << Log("chinese.log");
  EXPECT_TRUE(PressUntilGone(dialog, "打开", "Escape"));
  ASSERT_TRUE(apptest::CloseWindow(window));
  EXPECT_EQ(apptest::WaitForExit(pid, Bound), 0) << Log("chinese.log");
}

// Answers the folder picker titled title as a user would: the folder's path typed into its name
// box, then Return.
bool AnswerFolderPicker(unsigned long picker, const std::string& title, const std::string& folder) {
  if (picker == 0 || !apptest::PressKey(picker, "ctrl+a") || !apptest::TypeInto(picker, folder)) {
    return false;
  }
  return PressUntilGone(picker, title, "Return");
}

void EndToEnd::StartBatch(const std::string& source, const std::string& target,
                          const std::string& log, pid_t* pid, unsigned long* window,
                          const std::string& bin) {
  *pid = Run(PlaceProgram(bin) + "/zephlora", log);
  *window = apptest::FindWindow(Title, Bound);
  ASSERT_NE(*window, 0u) << Log(log);
  // Centres of 按钮1, 按钮2 and 按钮3 in the window's client area.
  const std::string sourcePicker = "选择原图片文件夹", targetPicker = "选择新图片文件夹";
  ASSERT_TRUE(AnswerFolderPicker(ClickUntilShown(*window, 516, 244, sourcePicker), sourcePicker, source))
      << Log(log);
  // The scan of the chosen folder is over once its window, if it showed at all, is gone.
  ASSERT_TRUE(apptest::WaitUntilGone("正在查找图片", Bound)) << Log(log);
  ASSERT_TRUE(AnswerFolderPicker(ClickUntilShown(*window, 516, 284, targetPicker), targetPicker, target))
      << Log(log);
  ASSERT_TRUE(apptest::ClickAt(*window, 304, 320));
}

TEST_F(EndToEnd, BatchPanelConvertsTheChosenFolderIntoTheTargetFolder) {
  if (!apptest::HaveXdotool()) GTEST_SKIP() << "xdotool is missing";
  const std::string source = PathIn("pictures");
  const std::string target = PathIn("converted");
  ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((source + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  const struct {
    const char* name;
    const char* format;
    int width, height;
  } pictures[] = {{"IMG_0001.JPG", "JPEG", 41, 35}, {"photo.jpeg", "JPEG", 35, 39},
                  {"a.png", "PNG", 20, 20},         {"b.tif", "TIFF", 33, 17},
                  {"sub/c.bmp", "BMP", 64, 48},     {"sticker.gif", "GIF", 30, 22},
                  {"print.jpg", "JPEG", 37, 29},    {"notes.txt", "BMP", 8, 8}};
  for (const auto& p : pictures) {
    ASSERT_TRUE(testpictures::WritePicture(testpictures::Gradient(p.width, p.height), p.format,
                                           source + "/" + p.name));
  }
  // A phone's photo and downloads from the web, turned by their containers as phones do.
  const samples::PhonePicture phone;
  const struct {
    const char* name;
    samples::Bytes bytes;
  } phoneFiles[] = {
      {"IMG_0002.HEIC", samples::MakeHeif(phone, samples::HeifCodec::Hevc, 6, phonetest::ExifBlock(6))},
      {"a.avif", samples::MakeHeif(phone, samples::HeifCodec::Av1, 8, phonetest::ExifBlock(8))},
      {"b.webp", samples::MakeWebp(phone)},
      {"c.jxl", samples::MakeJxl(phone, 6, {{"Exif", phonetest::ExifBox(6)}})}};
  for (const auto& f : phoneFiles) {
    ASSERT_TRUE(testsupport::WriteFileBytes(source + "/" + f.name, f.bytes)) << f.name;
  }
  // The print shop's JPEG is in CMYK; GraphicsMagick's own decoding of it is the reference.
  const std::string print = source + "/print.jpg";
  const std::string printSeen = PathIn("print-seen.png");
  ASSERT_EQ(std::system(("gm convert '" + print + "' -colorspace CMYK '" + print + "' && gm convert '" +
                         print + "' -colorspace RGB '" + printSeen + "'")
                            .c_str()),
            0);

  pid_t pid = 0;
  unsigned long window = 0;
  StartBatch(source, target, "batch.log", &pid, &window);
  if (HasFatalFailure()) return;
  const unsigned long finished = apptest::FindWindow("信息：", Bound);
  ASSERT_NE(finished, 0u) << Log("batch.log");
  EXPECT_TRUE(PressUntilGone(finished, "信息：", "Return"));

  // What a camera, a browser, a phone, a scanner and a print shop write is listed and converted,
  // whatever the case of its extension; a file whose extension names no picture format is not
  // listed.
  for (const auto& p : pictures) {
    const std::string name = std::string(p.name).substr(std::string(p.name).rfind('/') + 1);
    const std::string converted = target + "/" + name + ".jpg";
    if (name == "notes.txt") {
      EXPECT_NE(access(converted.c_str(), F_OK), 0) << converted;
      continue;
    }
    const testpictures::Rgb picture = testpictures::ReadPicture(converted, "JPEG");
    EXPECT_EQ(picture.width, p.width) << converted;
    EXPECT_EQ(picture.height, p.height) << converted;
    if (name == "print.jpg" && picture.pixels.size() == static_cast<size_t>(p.width) * p.height * 3) {
      // Its inks come back as the colours an independent decoder sees, not as a negative.
      const testpictures::Rgb made = testpictures::ReadPicture(printSeen, "PNG");
      ASSERT_EQ(made.pixels.size(), picture.pixels.size());
      long difference = 0;
      for (size_t i = 0; i < made.pixels.size(); ++i) difference += std::abs(made.pixels[i] - picture.pixels[i]);
      EXPECT_LE(difference / static_cast<long>(made.pixels.size()), 6) << converted;
    }
  }
  // The phone's and the web's pictures come out as the command writes them, which its own
  // tests show upright pixel by pixel.
  const std::string command = PathIn("by-command");
  ASSERT_EQ(mkdir(command.c_str(), 0755), 0);
  ASSERT_EQ(std::system(("'" ZEPHLORA_TEST_CONVERT_PROGRAM "' --quiet '" + source + "' '" + command + "'").c_str()), 0);
  for (const auto& f : phoneFiles) {
    const std::string name = std::string(f.name) + ".jpg";
    const std::vector<uint8_t> written = ReadFileBytes(target + "/" + name);
    EXPECT_FALSE(written.empty()) << name;
    EXPECT_EQ(written, ReadFileBytes(command + "/" + name)) << name;
  }
  ASSERT_TRUE(apptest::CloseWindow(window));
  EXPECT_EQ(apptest::WaitForExit(pid, Bound), 0) << Log("batch.log");
}

// The exact words of the final box ("转换已取消" and its counts) are checked beside the panel
// with scripted dialogs; here the real window, the real keys and the files on disk.
TEST_F(EndToEnd, EscapeOnTheProgressWindowEndsTheRunEarlyWithOnlyWholeFiles) {
  if (!apptest::HaveXdotool()) GTEST_SKIP() << "xdotool is missing";
  const std::string source = PathIn("pictures");
  const std::string target = PathIn("converted");
  ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  constexpr int kPictures = 300, kWidth = 1201, kHeight = 899;
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Gradient(kWidth, kHeight), "JPEG",
                                         PathIn("one.jpg")));
  const auto bytes = ReadFileBytes(PathIn("one.jpg"));
  for (int i = 0; i < kPictures; ++i) {
    ASSERT_TRUE(testsupport::WriteFileBytes(source + "/p" + std::to_string(i) + ".jpg", bytes));
  }

  pid_t pid = 0;
  unsigned long window = 0;
  StartBatch(source, target, "cancel.log", &pid, &window);
  if (HasFatalFailure()) return;
  const unsigned long progress = apptest::FindWindow("正在转换", Bound);
  ASSERT_NE(progress, 0u) << Log("cancel.log");
  ASSERT_TRUE(apptest::PressKey(progress, "Escape"));
  const unsigned long finished = apptest::FindWindow("信息：", Bound);
  ASSERT_NE(finished, 0u) << Log("cancel.log");
  EXPECT_TRUE(PressUntilGone(finished, "信息：", "Return"));

  const std::vector<std::string> written = testsupport::FolderEntries(target);
  EXPECT_GT(written.size(), 0u);
  EXPECT_LT(written.size(), static_cast<size_t>(kPictures)) << "the run ended early";
  for (const std::string& name : written) {
    const testpictures::Rgb picture = testpictures::ReadPicture(target + "/" + name, "JPEG");
    EXPECT_EQ(picture.width, kWidth) << name;
    EXPECT_EQ(picture.height, kHeight) << name;
  }
  ASSERT_TRUE(apptest::CloseWindow(window));
  EXPECT_EQ(apptest::WaitForExit(pid, Bound), 0) << Log("cancel.log");
}

// Every file below folder, by its path below it.
std::vector<std::string> FilesBelow(const std::string& folder, const std::string& below = "") {
  std::vector<std::string> files;
  for (const std::string& name : testsupport::FolderEntries(folder)) {
    struct stat info;
    if (lstat((folder + "/" + name).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      for (std::string& file : FilesBelow(folder + "/" + name, below + name + "/")) files.push_back(std::move(file));
    } else {
      files.push_back(below + name);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct LibraryPhoto {
  std::string path;  // below the library
  testpictures::Rgb picture;
  timespec time;
};

// A picture of one colour, as a phone's photo of a wall.
testpictures::Rgb Flat(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  testpictures::Rgb picture{width, height, {}};
  for (int i = 0; i < width * height; ++i) picture.pixels.insert(picture.pixels.end(), {red, green, blue});
  return picture;
}

// For each file below folder, the photo whose picture and modification time it holds: its own
// colour, size and date, and no photo twice. Files not below folder and photos without a file
// show as failures.
void ExpectEveryPhotoOnce(const std::vector<LibraryPhoto>& photos, const std::string& folder,
                          const std::vector<std::string>& files) {
  std::vector<bool> found(photos.size(), false);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const testpictures::Rgb written = testpictures::ReadPicture(folder + "/" + file, "JPEG");
    int match = -1;
    for (size_t i = 0; i < photos.size(); ++i) {
      if (testpictures::MeanDifference(written, photos[i].picture) < 6.0) match = static_cast<int>(i);
    }
    ASSERT_GE(match, 0) << "holds none of the photos";
    EXPECT_FALSE(found[static_cast<size_t>(match)]) << "a second copy of " << photos[static_cast<size_t>(match)].path;
    found[static_cast<size_t>(match)] = true;
    struct stat info;
    ASSERT_EQ(stat((folder + "/" + file).c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, photos[static_cast<size_t>(match)].time.tv_sec);
    EXPECT_EQ(info.st_mtim.tv_nsec, photos[static_cast<size_t>(match)].time.tv_nsec);
  }
  for (size_t i = 0; i < photos.size(); ++i) EXPECT_TRUE(found[i]) << photos[i].path << " was lost";
}

// Two phones' photos, named alike as phones name them, through the real window: every photo
// keeps its own target with its own colour and date; the options' window, worked by the keyboard,
// then keeps the folders and leaves what was converted, and the program's next start keeps both
// choices.
TEST_F(EndToEnd, BatchPanelKeepsEveryPhotoOfTwoPhonesAndItsOptionsBetweenStarts) {
  if (!apptest::HaveXdotool()) GTEST_SKIP() << "xdotool is missing";
  const std::string library = PathIn("library");
  setenv("XDG_CONFIG_HOME", PathIn("config").c_str(), 1);
  const std::vector<LibraryPhoto> photos = {
      {"iPhone/DCIM/100APPLE/IMG_0001.JPG", Flat(41, 35, 200, 40, 40), {1500000000, 111111111}},
      {"iPhone/DCIM/100APPLE/IMG_0002.JPG", Flat(35, 39, 40, 200, 40), {1500000100, 222222222}},
      {"iPhone/DCIM/101APPLE/IMG_0001.JPG", Flat(33, 17, 40, 40, 200), {1500000200, 333333333}},
      {"Android/Camera/IMG_0001.JPG", Flat(20, 20, 220, 220, 40), {1500000300, 444444444}},
      {"Android/Camera/IMG_0001.png", Flat(24, 18, 40, 220, 220), {1500000400, 555555555}},
  };
  for (const LibraryPhoto& photo : photos) {
    const std::string path = library + "/" + photo.path;
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string format = path.substr(path.size() - 3) == "png" ? "PNG" : "JPEG";
    ASSERT_TRUE(testpictures::WritePicture(photo.picture, format, path));
    const timespec times[2] = {{0, UTIME_OMIT}, photo.time};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  for (const char* folder : {"flat", "tree", "next"}) ASSERT_EQ(mkdir(PathIn(folder).c_str(), 0755), 0);

  pid_t pid = 0;
  unsigned long window = 0;
  StartBatch(library, PathIn("flat"), "phones.log", &pid, &window);
  if (HasFatalFailure()) return;
  unsigned long finished = apptest::FindWindow("信息：", Bound);
  ASSERT_NE(finished, 0u) << Log("phones.log");
  EXPECT_TRUE(PressUntilGone(finished, "信息：", "Return"));
  const std::vector<std::string> flat = FilesBelow(PathIn("flat"));
  EXPECT_EQ(flat, (std::vector<std::string>{"IMG_0001.JPG (2).jpg", "IMG_0001.JPG (3).jpg",
                                            "IMG_0001.JPG.jpg", "IMG_0001.png.jpg", "IMG_0002.JPG.jpg"}));
  ExpectEveryPhotoOnce(photos, PathIn("flat"), flat);

  // 按钮7's centre: 分组框1 (16, 208) + (464, 100) + (36, 12). The first check box has the focus.
  const unsigned long options = ClickUntilShown(window, 516, 320, "选项");
  ASSERT_NE(options, 0u) << Log("phones.log");
  ASSERT_TRUE(apptest::PressKey(options, "space"));
  ASSERT_TRUE(apptest::PressKey(options, "Tab"));
  ASSERT_TRUE(apptest::PressKey(options, "space"));
  ASSERT_TRUE(PressUntilGone(options, "选项", "Return"));
  const auto stored = ReadFileBytes(PathIn("config/zephlora/options.conf"));
  const std::string text(stored.begin(), stored.end());
  EXPECT_NE(text.find("keep-folders=true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("skip-converted=true\n"), std::string::npos) << text;

  const std::string targetPicker = "选择新图片文件夹";
  ASSERT_TRUE(AnswerFolderPicker(ClickUntilShown(window, 516, 284, targetPicker), targetPicker, PathIn("tree")));
  ASSERT_TRUE(apptest::ClickAt(window, 304, 320));
  finished = apptest::FindWindow("信息：", Bound);
  ASSERT_NE(finished, 0u) << Log("phones.log");
  EXPECT_TRUE(PressUntilGone(finished, "信息：", "Return"));
  std::vector<std::string> tree;
  for (const LibraryPhoto& photo : photos) tree.push_back(photo.path + ".jpg");
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(FilesBelow(PathIn("tree")), tree);
  ExpectEveryPhotoOnce(photos, PathIn("tree"), tree);

  // Again: every photo was converted, so nothing is written.
  std::vector<ino_t> inodes;
  for (const std::string& file : tree) {
    struct stat info;
    ASSERT_EQ(stat((PathIn("tree/") + file).c_str(), &info), 0);
    inodes.push_back(info.st_ino);
  }
  ASSERT_TRUE(apptest::ClickAt(window, 304, 320));
  finished = apptest::FindWindow("信息：", Bound);
  ASSERT_NE(finished, 0u) << Log("phones.log");
  EXPECT_TRUE(PressUntilGone(finished, "信息：", "Return"));
  for (size_t i = 0; i < tree.size(); ++i) {
    struct stat info;
    ASSERT_EQ(stat((PathIn("tree/") + tree[i]).c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, inodes[i]) << tree[i] << " was written again";
  }
  ASSERT_TRUE(apptest::CloseWindow(window));
  EXPECT_EQ(apptest::WaitForExit(pid, Bound), 0) << Log("phones.log");

  // The next start keeps the folders as the last one was told to.
  StartBatch(library, PathIn("next"), "next.log", &pid, &window, "bin-next");
  if (HasFatalFailure()) return;
  finished = apptest::FindWindow("信息：", Bound);
  ASSERT_NE(finished, 0u) << Log("next.log");
  EXPECT_TRUE(PressUntilGone(finished, "信息：", "Return"));
  EXPECT_EQ(FilesBelow(PathIn("next")), tree);
  ASSERT_TRUE(apptest::CloseWindow(window));
  EXPECT_EQ(apptest::WaitForExit(pid, Bound), 0) << Log("next.log");
}

// The target's choices through the real window, worked by the keys: the options' window takes
// a quality, a longest side and the location removed, the format list ".webp"; the run writes
// WebP files brought down to the size, without their GPS fields, and the final box says so.
TEST_F(EndToEnd, BatchPanelWritesTheChosenFormatSizeAndQuality) {
  if (!apptest::HaveXdotool()) GTEST_SKIP() << "xdotool is missing";
  setenv("XDG_CONFIG_HOME", PathIn("config").c_str(), 1);
  const std::string library = PathIn("photos");
  for (const char* folder : {"photos", "full", "small"}) ASSERT_EQ(mkdir(PathIn(folder).c_str(), 0755), 0);
  ASSERT_TRUE(testpictures::WritePicture(Flat(400, 300, 200, 120, 40), "JPEG", library + "/a.jpg"));
  const bool exiftool = std::system("exiftool -ver > /dev/null 2>&1") == 0;
  if (exiftool) {
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -EXIF:Make=Canon -EXIF:GPSLatitude=31.2 "
                           "-EXIF:GPSLatitudeRef=N '" + library + "/a.jpg'").c_str()),
              0);
  }

  pid_t pid = 0;
  unsigned long window = 0;
  StartBatch(library, PathIn("full"), "choices.log", &pid, &window);
  if (HasFatalFailure()) return;
  unsigned long finished = apptest::FindWindow("信息：", Bound);
  ASSERT_NE(finished, 0u) << Log("choices.log");
  EXPECT_TRUE(PressUntilGone(finished, "信息：", "Return"));
  EXPECT_EQ(FilesBelow(PathIn("full")), std::vector<std::string>{"a.jpg.jpg"});

  // 按钮7 opens the options with the first in the focus; two Tabs reach 质量, one more 最长边不超过,
  // the next its number, the next 去除位置信息. A number is taken as the focus leaves it.
  const unsigned long options = ClickUntilShown(window, 516, 320, "选项");
  ASSERT_NE(options, 0u) << Log("choices.log");
  for (const char* key : {"Tab", "Tab", "ctrl+a"}) ASSERT_TRUE(apptest::PressKey(options, key));
  ASSERT_TRUE(apptest::TypeInto(options, "60"));
  for (const char* key : {"Tab", "space", "Tab", "ctrl+a"}) ASSERT_TRUE(apptest::PressKey(options, key));
  ASSERT_TRUE(apptest::TypeInto(options, "100"));
  for (const char* key : {"Tab", "space"}) ASSERT_TRUE(apptest::PressKey(options, key));
  ASSERT_TRUE(PressUntilGone(options, "选项", "Return"));
  const auto stored = ReadFileBytes(PathIn("config/zephlora/options.conf"));
  const std::string text(stored.begin(), stored.end());
  for (const char* line : {"quality=60\n", "limit-longest-side=true\n", "longest-side=100\n",
                           "strip-location=true\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }

  // The format list: 编辑框2 takes the focus (it holds a folder, so no picker opens), and three
  // Tabs back reach 组合框1, whose items the arrow keys go through without opening it.
  const std::string targetPicker = "选择新图片文件夹";
  ASSERT_TRUE(AnswerFolderPicker(ClickUntilShown(window, 516, 284, targetPicker), targetPicker, PathIn("small")));
  ASSERT_TRUE(apptest::ClickAt(window, 292, 284));
  for (const char* key : {"shift+Tab", "shift+Tab", "shift+Tab", "Down", "Down"}) {
    ASSERT_TRUE(apptest::PressKey(window, key));
  }
  ASSERT_TRUE(apptest::ClickAt(window, 304, 320));
  finished = apptest::FindWindow("信息：", Bound);
  ASSERT_NE(finished, 0u) << Log("choices.log");
  EXPECT_TRUE(PressUntilGone(finished, "信息：", "Return"));
  ASSERT_EQ(FilesBelow(PathIn("small")), std::vector<std::string>{"a.jpg.webp"});
  const std::string decoded = PathIn("decoded.png");
  ASSERT_EQ(std::system(("dwebp -quiet '" + PathIn("small/a.jpg.webp") + "' -o '" + decoded + "'").c_str()), 0);
  const testpictures::Rgb picture = testpictures::ReadPicture(decoded, "PNG");
  EXPECT_EQ(picture.width, 100);
  EXPECT_EQ(picture.height, 75);
  EXPECT_LT(testpictures::MeanDifference(picture, Flat(100, 75, 200, 120, 40)), 4);
  if (exiftool) {
    const std::string tags = PathIn("tags.txt");
    ASSERT_EQ(std::system(("exiftool -s3 -f -EXIF:Make -EXIF:GPSLatitude '" + PathIn("small/a.jpg.webp") +
                           "' > '" + tags + "'").c_str()),
              0);
    const auto read = ReadFileBytes(tags);
    EXPECT_EQ(std::string(read.begin(), read.end()), "Canon\n-\n");
  }
  ASSERT_TRUE(apptest::CloseWindow(window));
  EXPECT_EQ(apptest::WaitForExit(pid, Bound), 0) << Log("choices.log");
}

// The command lines of a process's children, read from /proc.
std::vector<std::string> ChildrenOf(pid_t parent) {
  std::vector<std::string> children;
  for (const std::string& entry : testsupport::FolderEntries("/proc")) {
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = ReadFileBytes("/proc/" + entry + "/stat");
    const std::string text(stat.begin(), stat.end());
    // pid (name) state ppid ...: the name may hold spaces and brackets, so read after the last.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %*c %d", &ppid) != 1 || ppid != parent) continue;
    auto line = ReadFileBytes("/proc/" + entry + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    children.emplace_back(line.begin(), line.end());
  }
  return children;
}

bool ServesTheSite(pid_t program) {
  for (const std::string& child : ChildrenOf(program)) {
    if (child.find("http.server") != std::string::npos) return true;
  }
  return false;
}

bool SiteAnswers() {
  return platform::Answers({Host(), Port()});
}

// An installed copy on a machine where nothing serves its site serves the site it carries, and
// a second copy uses that one; both end with nothing left serving.
TEST_F(EndToEnd, InstalledCopyServesTheSiteItCarriesWhileItRuns) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is missing";
  site_.reset();
  const std::string prefix = Install();
  const pid_t first = Run(prefix + "/bin/zephlora", "first.log");
  const unsigned long firstWindow = apptest::FindWindow(Title, Bound);
  ASSERT_NE(firstWindow, 0u) << Log("first.log");
  EXPECT_TRUE(SiteAnswers());
  EXPECT_TRUE(ServesTheSite(first));

  const pid_t second = Run(prefix + "/bin/zephlora", "second.log");
  const unsigned long secondWindow = apptest::FindWindow(Title, Bound, firstWindow);
  ASSERT_NE(secondWindow, 0u) << Log("second.log");
  EXPECT_FALSE(ServesTheSite(second));

  ASSERT_TRUE(apptest::CloseWindow(secondWindow));
  EXPECT_EQ(apptest::WaitForExit(second, Bound), 0) << Log("second.log");
  EXPECT_TRUE(SiteAnswers());
  ASSERT_TRUE(apptest::CloseWindow(firstWindow));
  EXPECT_EQ(apptest::WaitForExit(first, Bound), 0) << Log("first.log");
  EXPECT_FALSE(SiteAnswers());
}

// Where the installed copy cannot serve its site, or something else answers in its place, it
// ends as any copy does whose site does not answer: the two messages, then code 0.
TEST_F(EndToEnd, InstalledCopyThatCannotServeItsSiteTellsTheUserAndEnds) {
  if (!apptest::HaveXdotool()) GTEST_SKIP() << "xdotool is missing";
  site_.reset();
  const std::string prefix = Install();
  const std::string siteFolder = prefix + "/share/zephlora/site";
  // A port held without answering ends the same way; the platform tests hold one.
  enum class Obstacle { Stranger, NoFolder };
  const struct {
    const char* name;
    Obstacle obstacle;
  } cases[] = {
      {"another server answers on the site's port", Obstacle::Stranger},
      {"the site folder is missing", Obstacle::NoFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LoopbackHttpServer> stranger;
    if (c.obstacle == Obstacle::Stranger) {
      stranger = std::make_unique<LoopbackHttpServer>(
          [](const std::string&) { return LoopbackHttpServer::Answer(404, "not found"); }, Host(),
          Port());
      ASSERT_TRUE(stranger->Started());
    } else {
      ASSERT_EQ(rename(siteFolder.c_str(), (siteFolder + ".away").c_str()), 0);
    }
    const pid_t pid = Run(prefix + "/bin/zephlora", "withdrawn.log");
    const unsigned long offer = apptest::FindWindow("软件更新提示:", Bound);
    ASSERT_NE(offer, 0u) << Log("withdrawn.log");
    EXPECT_FALSE(ServesTheSite(pid));
    ASSERT_TRUE(PressUntilGone(offer, "软件更新提示:", "alt+n"));
    const unsigned long notice = apptest::FindWindow("提示:", Bound, offer);
    ASSERT_NE(notice, 0u) << Log("withdrawn.log");
    EXPECT_EQ(apptest::FindWindow(Title, 0ms), 0u);
    ASSERT_TRUE(apptest::CloseWindow(notice));
    EXPECT_EQ(apptest::WaitForExit(pid, Bound), 0) << Log("withdrawn.log");
    if (stranger) {
      EXPECT_EQ(stranger->RequestsFor("/xz.txt").size(), 1u);
      stranger.reset();
    } else {
      ASSERT_EQ(rename((siteFolder + ".away").c_str(), siteFolder.c_str()), 0);
    }
    EXPECT_FALSE(SiteAnswers());
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Namespaces must be had while the process has a single thread.
  if (!GTEST_FLAG_GET(list_tests)) apptest::Isolate(&privateNetwork, &privateMounts);
  if (!privateNetwork && !GTEST_FLAG_GET(list_tests)) {
    std::fprintf(stderr, "e2e: no private network namespace; using the shared loopback\n");
  }
  return RUN_ALL_TESTS();
}
