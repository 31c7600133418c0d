// The batch panel on a real window (offscreen), its events wired as in the program, with scripted
// dialogs, real files and the real engine.
#include "batch/batch_panel.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/program_state.h"
#include "app/wiring.h"
#include "batch/batch_options.h"
#include "batch/folder_scan.h"
#include "batch/run_command.h"
#include "engine/convert.h"
#include "platform/controls.h"
#include "platform/file_times.h"
#include "platform/scripted_services.h"
#include "folder_rights.h"
#include "support/metadata_tools.h"
#include "support/pictures.h"
#include "support/test_support.h"

using namespace engine;

namespace {

using platform::ScriptedServices;
using testpictures::Rgb;
using testsupport::ReadFileBytes;

const std::string NotEnoughChoices = "选择条件不足，请至少选择两个条件";
const std::string RunFinished = "转换完毕";
const std::string RunCancelled = "转换已取消";
const std::string SourcePicker = "选择原图片文件夹";
const std::string TargetPicker = "选择新图片文件夹";

struct Row {
  std::string title;
  std::string path;
  int state;
  bool operator==(const Row& other) const {
    return title == other.title && path == other.path && state == other.state;
  }
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "{" << row.title << ", " << row.path << ", " << row.state << "}";
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Every entry below folder: file contents, link targets and kinds, so that any change shows.
void Snapshot(const std::string& folder, const std::string& prefix,
              std::map<std::string, std::string>* entries) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    std::string& value = (*entries)[prefix + name];
    if (S_ISREG(info.st_mode)) {
      const auto bytes = ReadFileBytes(path);
      value = "file:" + std::string(bytes.begin(), bytes.end());
    } else if (S_ISLNK(info.st_mode)) {
      char target[4096];
      const ssize_t length = readlink(path.c_str(), target, sizeof target);
      value = "link:" + std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
    } else if (S_ISDIR(info.st_mode)) {
      value = "dir";
      Snapshot(path, prefix + name + "/", entries);
    } else {
      value = "other";
    }
  }
  closedir(dir);
}

std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  Snapshot(folder, "", &entries);
  return entries;
}

class BatchPanelTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    testpictures::StartGdiplus();
    // The options a test clicks are kept in its own folder, never the user's.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    savedConfig_ = config != nullptr ? config : "";
    hadConfig_ = config != nullptr;
    setenv("XDG_CONFIG_HOME", PathIn("config").c_str(), 1);
    window_ = std::make_unique<app::MainWindow>("http://127.0.0.1:9");
    app::WireEvents(*window_, services_, state_);
  }

  void TearDown() override {
    window_.reset();
    if (hadConfig_) {
      setenv("XDG_CONFIG_HOME", savedConfig_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    TempDirTest::TearDown();
  }

  void Folder(const std::string& relative) { ASSERT_EQ(mkdir(PathIn(relative).c_str(), 0755), 0) << relative; }
  void Touch(const std::string& relative) {
    ASSERT_TRUE(testsupport::WriteFileText(PathIn(relative), "x")) << relative;
  }
  void Picture(const std::string& relative, const std::string& format, int width, int height) {
    ASSERT_TRUE(testpictures::WritePicture(testpictures::Gradient(width, height), format,
                                           PathIn(relative)))
        << relative;
  }

  void ReleaseLeftButtonOver(QLineEdit* edit) {
    const QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, edit->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, edit->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
    QApplication::sendEvent(edit, &release);
  }

  std::string SourceFolderText() { return platform::EditText(window_->sourceFolderEdit); }
  std::string TargetFolderText() { return platform::EditText(window_->targetFolderEdit); }

  std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (int row = 0; row < platform::ListRowCount(window_->pictureList); ++row) {
      rows.push_back({platform::ListCellText(window_->pictureList, row, 0),
                      platform::ListCellText(window_->pictureList, row, 1),
                      platform::ListStateImage(window_->pictureList, row)});
    }
    return rows;
  }

  // Lists folder through the source folder button and the scripted picker.
  void ListFolder(const std::string& folder) {
    services_.QueueFolder(folder);
    window_->chooseSourceFolderButton->click();
  }

  // Sets the target folder text and clicks the convert button, confirming its final message.
  void Run(const std::string& target) {
    platform::SetEditText(window_->targetFolderEdit, target);
    services_.ClearEvents();
    services_.QueueMessageAnswer(platform::AnswerOk);
    window_->convertBatchButton->click();
  }

  // The run's progress window, then the final box (with the report's texts, none when every
  // row was converted and none replaced), then the folder explored.
  void ExpectFinishedAndExplored(const std::string& folder, const std::string& informative = "",
                                 const std::string& details = "",
                                 const std::string& message = RunFinished) {
    const auto& events = services_.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, ScriptedServices::Kind::Progress);
    EXPECT_EQ(events[0].text, "正在转换");
    EXPECT_EQ(events[0].details, "取消");
    EXPECT_EQ(events[1].kind, ScriptedServices::Kind::MessageBox);
    EXPECT_EQ(events[1].text, message);
    EXPECT_EQ(events[1].style, platform::MessageOk);
    EXPECT_EQ(events[1].title, "信息：");
    EXPECT_EQ(events[1].informative, informative);
    EXPECT_EQ(events[1].details, details);
    // Only a box with rows to report has a list, and its button saves the report.
    EXPECT_EQ(events[1].listHeadings, details.empty() ? "" : "文件|原因");
    EXPECT_EQ(events[1].listActionText, details.empty() ? "" : "保存报告…");
    EXPECT_EQ(events[2].kind, ScriptedServices::Kind::Explore);
    EXPECT_EQ(events[2].text, folder);
    EXPECT_EQ(services_.UnscriptedCount(), 0);
  }

  // The report line of each listed row whose path ends in one of the names, in row order.
  std::string DetailsOf(const std::vector<std::pair<std::string, std::string>>& reasons) {
    std::string details;
    for (const Row& row : Rows()) {
      for (const auto& reason : reasons) {
        if (row.path.size() >= reason.first.size() &&
            row.path.compare(row.path.size() - reason.first.size(), reason.first.size(), reason.first) == 0) {
          details += (details.empty() ? "" : "\n") + row.path + "：" + reason.second;
        }
      }
    }
    return details;
  }

  std::unique_ptr<app::MainWindow> window_;
  ScriptedServices services_;
  app::ProgramState state_;
  std::string savedConfig_;
  bool hadConfig_ = false;
};

// A picture decoded by GraphicsMagick, through a plain copy so that no name can confuse it; a
// JPEG only when format is "JPEG" and the file starts as one.
Rgb Decode(const std::string& path, const std::string& scratch, const std::string& format = "") {
  const auto bytes = ReadFileBytes(path);
  if (format == "JPEG" && (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)) return Rgb{};
  if (!testsupport::WriteFileBytes(scratch, bytes)) return Rgb{};
  Rgb picture = testpictures::ReadPicture(scratch, format);
  unlink(scratch.c_str());
  return picture;
}

TEST_F(BatchPanelTest, ScanAppendsOneMarkedRowPerPictureAndRescansAppendAgain) {
  Folder("src");
  Touch("src/t.jpg");
  Touch("src/d.txt");
  Folder("src/sub");
  Touch("src/sub/s.jpg");
  Folder("other");
  Touch("other/o.gif");
  const std::string src = PathIn("src");

  ListFolder(src);
  EXPECT_EQ(SourceFolderText(), src);
  ASSERT_EQ(services_.Events().size(), 2u);
  EXPECT_EQ(services_.Events()[0].kind, ScriptedServices::Kind::PickFolder);
  EXPECT_EQ(services_.Events()[0].text, SourcePicker);
  // The scan runs beside the window, which can show its counts.
  EXPECT_EQ(services_.Events()[1].kind, ScriptedServices::Kind::Progress);
  EXPECT_EQ(services_.Events()[1].text, "正在查找图片");
  EXPECT_EQ(services_.Events()[1].title, "已查找 2 个文件夹，找到 2 张图片");
  EXPECT_EQ(services_.Events()[1].details, "取消");
  const std::vector<Row> first = {{"t.jpg", src + "/t.jpg", 1}, {"s.jpg", src + "/sub/s.jpg", 1}};
  EXPECT_EQ(Rows(), first);

  ListFolder(src + "/");  // with its separator: still one at the join
  ListFolder(PathIn("other"));
  std::vector<Row> expected = first;
  expected.insert(expected.end(), first.begin(), first.end());
  expected.push_back({"o.gif", PathIn("other") + "/o.gif", 1});
  EXPECT_EQ(Rows(), expected);
  EXPECT_TRUE(services_.Messages().empty());
  EXPECT_EQ(services_.UnscriptedCount(), 0);
}

TEST_F(BatchPanelTest, ReleaseOverTheSourceBoxScansOnlyWhileItIsEmpty) {
  Touch("a.jpg");
  platform::SetEditText(window_->sourceFolderEdit, "typed by hand");
  ReleaseLeftButtonOver(window_->sourceFolderEdit);
  EXPECT_TRUE(services_.Events().empty());
  EXPECT_EQ(SourceFolderText(), "typed by hand");
  EXPECT_TRUE(Rows().empty());

  platform::SetEditText(window_->sourceFolderEdit, "");
  services_.QueueFolder(TempDir());
  ReleaseLeftButtonOver(window_->sourceFolderEdit);
  ASSERT_EQ(services_.EventsOf(ScriptedServices::Kind::PickFolder).size(), 1u);
  EXPECT_EQ(SourceFolderText(), TempDir());
  EXPECT_EQ(Rows(), (std::vector<Row>{{"a.jpg", PathIn("a.jpg"), 1}}));
}

// Scans with the calling thread's root directory moved to a folder of the test, as root only.
class RootedAt {
 public:
  explicit RootedAt(const std::string& folder) {
    root_ = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only this thread's root moves; the toolkit's threads keep theirs.
    entered_ = root_ >= 0 && cwd_ >= 0 && unshare(CLONE_FS) == 0 && chroot(folder.c_str()) == 0 &&
               chdir("/") == 0;
  }
  ~RootedAt() {
    if (entered_) {
      if (fchdir(root_) != 0 || chroot(".") != 0 || fchdir(cwd_) != 0) std::abort();
    }
    if (root_ >= 0) close(root_);
    if (cwd_ >= 0) close(cwd_);
  }
  bool Entered() const { return entered_; }

 private:
  int root_ = -1;
  int cwd_ = -1;
  bool entered_ = false;
};

TEST_F(BatchPanelTest, CancelledSourcePickerEmptiesTheBoxAndScansTheRoot) {
  Folder("drive");
  Touch("drive/a.jpg");
  Folder("drive/sub");
  Touch("drive/sub/s.bmp");
  Folder("drive/.cache");
  Touch("drive/.cache/c.jpg");
  platform::SetEditText(window_->sourceFolderEdit, "/earlier");
  services_.QueueFolder("");
  {
    RootedAt rooted(PathIn("drive"));
    if (!rooted.Entered()) GTEST_SKIP() << "cannot move the root directory (needs root)";
    window_->chooseSourceFolderButton->click();
  }
  EXPECT_EQ(SourceFolderText(), "");
  EXPECT_EQ(Rows(), (std::vector<Row>{{"a.jpg", "/a.jpg", 1}, {"s.bmp", "/sub/s.bmp", 1}}));
}

TEST_F(BatchPanelTest, TargetFolderChoices) {
  // The target folder button adds the separator and keeps the earlier text when cancelled.
  services_.QueueFolder("/out");
  window_->chooseTargetFolderButton->click();
  EXPECT_EQ(TargetFolderText(), "/out/");
  services_.QueueFolder("/");
  window_->chooseTargetFolderButton->click();
  EXPECT_EQ(TargetFolderText(), "/");
  services_.QueueFolder("");
  window_->chooseTargetFolderButton->click();
  EXPECT_EQ(TargetFolderText(), "/");

  // A release over a filled box does nothing.
  services_.ClearEvents();
  ReleaseLeftButtonOver(window_->targetFolderEdit);
  EXPECT_TRUE(services_.Events().empty());

  // Over an empty box the answer is written as it comes, and a cancel leaves it empty.
  platform::SetEditText(window_->targetFolderEdit, "");
  services_.QueueFolder("/pictures");
  ReleaseLeftButtonOver(window_->targetFolderEdit);
  EXPECT_EQ(TargetFolderText(), "/pictures");
  platform::SetEditText(window_->targetFolderEdit, "");
  services_.QueueFolder("");
  ReleaseLeftButtonOver(window_->targetFolderEdit);
  EXPECT_EQ(TargetFolderText(), "");

  const auto pickers = services_.EventsOf(ScriptedServices::Kind::PickFolder);
  ASSERT_EQ(pickers.size(), 2u);
  for (const auto& picker : pickers) EXPECT_EQ(picker.text, TargetPicker);
  EXPECT_EQ(services_.UnscriptedCount(), 0);
}

TEST_F(BatchPanelTest, RunNeedsBothFolderTexts) {
  Folder("out");
  Picture("a.bmp", "BMP", 35, 39);
  ListFolder(TempDir());
  ASSERT_EQ(Rows().size(), 1u);
  const struct {
    const char* source;
    std::string target;
  } cases[] = {{"", PathIn("out")}, {"x", ""}, {"", ""}};
  for (const auto& c : cases) {
    platform::SetEditText(window_->sourceFolderEdit, c.source);
    platform::SetEditText(window_->targetFolderEdit, c.target);
    services_.ClearEvents();
    services_.QueueMessageAnswer(platform::AnswerOk);
    window_->convertBatchButton->click();
    ASSERT_EQ(services_.Events().size(), 1u) << "source " << c.source << " target " << c.target;
    EXPECT_EQ(services_.Events()[0].kind, ScriptedServices::Kind::MessageBox);
    EXPECT_EQ(services_.Events()[0].text, NotEnoughChoices);
    EXPECT_EQ(services_.Events()[0].style, platform::MessageIconInformation);
    EXPECT_EQ(services_.Events()[0].title, "信息：");
  }
  EXPECT_TRUE(Snapshot(PathIn("out")).empty());
}

TEST_F(BatchPanelTest, RunConvertsEveryMarkedRowIntoTheTargetFolder) {
  Folder("src");
  Folder("src/sub");
  Folder("out");
  Folder("unlisted");
  Picture("src/a.bmp", "BMP", 35, 39);
  Picture("src/b.jpg", "JPEG", 41, 35);
  Picture("src/sub/a.bmp", "BMP", 39, 35);  // same name as an earlier row: a numbered target
  Picture("src/c.gif", "GIF", 20, 20);
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("src/d.png"), "no picture"));
  Picture("src/gone.jpg", "JPEG", 16, 16);
  Picture("unlisted/z0.bmp", "BMP", 8, 8);
  Picture("unlisted/z1.bmp", "BMP", 8, 8);
  ListFolder(PathIn("src"));
  ASSERT_EQ(Rows().size(), 6u);
  // Rows without the mark are not converted.
  const int unmarked = platform::ListAppendRow(window_->pictureList, "z0.bmp");
  platform::ListSetCellText(window_->pictureList, unmarked, 1, PathIn("unlisted/z0.bmp"));
  platform::ListSetStateImage(window_->pictureList, unmarked, 0);
  const int noMark = platform::ListAppendRow(window_->pictureList, "z1.bmp");
  platform::ListSetCellText(window_->pictureList, noMark, 1, PathIn("unlisted/z1.bmp"));
  ASSERT_EQ(unlink(PathIn("src/gone.jpg").c_str()), 0);  // gone since the scan
  const auto rowsBefore = Rows();
  const auto sourcesBefore = Snapshot(PathIn("src"));

  services_.QueueFolder(PathIn("out"));
  window_->chooseTargetFolderButton->click();
  ASSERT_EQ(TargetFolderText(), PathIn("out") + "/");  // the join will double the separator
  Run(TargetFolderText());

  const std::string details = DetailsOf({{"d.png", "无法识别的图片格式"},
                                         {"gone.jpg", "原图片不存在"}});
  ExpectFinishedAndExplored(PathIn("out") + "/", "已转换 4 张，2 张未转换", details);
  EXPECT_EQ(services_.Events()[0].title.rfind("已转换 6 / 6\n", 0), 0u) << services_.Events()[0].title;
  EXPECT_EQ(Rows(), rowsBefore);
  EXPECT_EQ(Snapshot(PathIn("src")), sourcesBefore);
  std::vector<std::string> written;
  for (const auto& entry : Snapshot(PathIn("out"))) written.push_back(entry.first);
  EXPECT_EQ(written,
            (std::vector<std::string>{"a.bmp (2).jpg", "a.bmp.jpg", "b.jpg.jpg", "c.gif.jpg"}));

  // The settings are the fixed ones: the engine called directly writes the same bytes.
  ASSERT_EQ(ConvertToJpeg(PathIn("src/sub/a.bmp").c_str(), PathIn("reference.jpg").c_str(), false,
                          75, true, 0),
            Success);
  EXPECT_EQ(ReadFileBytes(PathIn("out/a.bmp (2).jpg")), ReadFileBytes(PathIn("reference.jpg")));
  // And an independent decoder sees the source's pictures, each in its own target.
  const Rgb a = Decode(PathIn("out/a.bmp.jpg"), PathIn("probe"), "JPEG");
  EXPECT_LT(testpictures::MeanDifference(a, testpictures::Gradient(35, 39)), 8.0);
  const Rgb a2 = Decode(PathIn("out/a.bmp (2).jpg"), PathIn("probe"), "JPEG");
  EXPECT_LT(testpictures::MeanDifference(a2, testpictures::Gradient(39, 35)), 8.0);
  const Rgb b = Decode(PathIn("out/b.jpg.jpg"), PathIn("probe"), "JPEG");
  EXPECT_LT(testpictures::MeanDifference(b, testpictures::ReadPicture(PathIn("src/b.jpg"), "JPEG")),
            8.0);
  EXPECT_TRUE(Spools().empty());

  // The rows stay, so a second run writes the same targets again.
  ASSERT_EQ(unlink(PathIn("out/b.jpg.jpg").c_str()), 0);
  Run(TargetFolderText());
  ExpectFinishedAndExplored(PathIn("out") + "/", "已转换 4 张，2 张未转换", details);
  EXPECT_TRUE(Exists(PathIn("out/b.jpg.jpg")));
}

// Cancel in the progress window: no new row starts, the rows in flight finish whole, and the
// box says so, with every row that was not converted.
TEST_F(BatchPanelTest, CancelEndsTheRunEarlyWithOnlyWholeFiles) {
  Folder("src");
  Folder("out");
  for (int i = 0; i < 40; ++i) Picture("src/p" + std::to_string(i) + ".bmp", "BMP", 600, 400);
  ListFolder(PathIn("src"));
  ASSERT_EQ(Rows().size(), 40u);
  services_.QueueProgressCancel(2);
  Run(PathIn("out"));

  const auto& events = services_.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, ScriptedServices::Kind::Progress);
  EXPECT_EQ(events[0].code, 1) << "cancelled";
  EXPECT_EQ(events[1].text, RunCancelled);
  EXPECT_EQ(events[1].title, "信息：");
  EXPECT_EQ(events[2].kind, ScriptedServices::Kind::Explore);
  EXPECT_EQ(events[2].text, PathIn("out"));

  const auto written = Snapshot(PathIn("out"));
  const int converted = static_cast<int>(written.size());
  EXPECT_LT(converted, 40);
  EXPECT_EQ(events[1].informative, "已转换 " + std::to_string(converted) + " 张，" +
                                       std::to_string(40 - converted) + " 张未转换");
  std::istringstream lines(events[1].details);
  int reported = 0;
  for (std::string line; std::getline(lines, line); ++reported) {
    EXPECT_NE(line.find("：转换已取消，未转换"), std::string::npos) << line;
    const std::string source = line.substr(0, line.find("："));
    EXPECT_EQ(written.count(FileNameOf(source) + ".jpg"), 0u) << source;
  }
  EXPECT_EQ(reported, 40 - converted);
  for (const auto& entry : written) {
    const Rgb picture = Decode(PathIn("out/" + entry.first), PathIn("probe"), "JPEG");
    EXPECT_LT(testpictures::MeanDifference(picture, testpictures::Gradient(600, 400)), 8.0) << entry.first;
  }
  EXPECT_TRUE(Spools().empty());
}

// Cancel in the scan's window lists what was found so far: the start of the whole list.
TEST_F(BatchPanelTest, CancelledScanListsWhatItFoundSoFar) {
  for (int folder = 0; folder < 150; ++folder) {
    const std::string name = "f" + std::to_string(folder);
    Folder(name);
    for (int file = 0; file < 20; ++file) Touch(name + "/p" + std::to_string(file) + ".jpg");
  }
  std::vector<std::string> all;
  ScanFolder(TempDir(), &all);
  services_.QueueProgressCancel(1);
  ListFolder(TempDir());
  const auto progress = services_.EventsOf(ScriptedServices::Kind::Progress);
  ASSERT_EQ(progress.size(), 1u);
  const std::vector<Row> rows = Rows();
  ASSERT_LE(rows.size(), all.size());
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].path, all[i]) << i;
  if (progress[0].code == 1) {
    EXPECT_LT(rows.size(), all.size());
  }
}

TEST_F(BatchPanelTest, EmptyListOrNoFormatSelectedOnlyFinishesAndExplores) {
  Folder("out");
  platform::SetEditText(window_->sourceFolderEdit, TempDir());
  Run(PathIn("out"));
  ExpectFinishedAndExplored(PathIn("out"));

  Picture("a.bmp", "BMP", 35, 39);
  ListFolder(TempDir());
  ASSERT_EQ(Rows().size(), 1u);
  window_->targetFormatCombo->setCurrentIndex(-1);
  Run(PathIn("out"));
  ExpectFinishedAndExplored(PathIn("out"));
  EXPECT_TRUE(Snapshot(PathIn("out")).empty());
}

TEST_F(BatchPanelTest, BadRowsArePassedOverAndNothingButTheTargetsChanges) {
  Folder("src");
  Folder("src/gone");
  Folder("out");
  const std::string invalidUtf8 = "\xFF\xFE\x80.bmp";
  const std::vector<std::string> good = {invalidUtf8, "line\nbreak.jpg", "with  space .bmp",
                                         "\xE5\x9B\xBE\xE7\x89\x87.bmp", "late.bmp"};
  for (const std::string& name : good) {
    Picture("src/" + name, name.find(".jpg") != std::string::npos ? "JPEG" : "BMP", 35, 39);
  }
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("src/text.jpg"), "not a picture at all"));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("src/empty.bmp"), ""));
  Picture("src/png.jpg", "PNG", 35, 39);  // a picture the engine reads, whatever its name says
  ASSERT_EQ(mkfifo(PathIn("src/pipe.jpg").c_str(), 0644), 0);
  ASSERT_EQ(symlink("nowhere.bmp", PathIn("src/dangling.bmp").c_str()), 0);
  ASSERT_EQ(symlink("loop.gif", PathIn("src/loop.gif").c_str()), 0);
  Touch("src/folder.bmp");
  Picture("src/gone/g.jpg", "JPEG", 16, 16);
  // What the target folder held before: only the run's own successful targets may change.
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("out/keep.txt"), "mine"));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("out/text.jpg.jpg"), "an older file"));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("out/late.bmp.jpg"), "an older target"));

  ListFolder(PathIn("src"));
  ASSERT_EQ(Rows().size(), good.size() + 8);
  for (const Row& row : Rows()) {
    EXPECT_EQ(row.title, FileNameOf(row.path));
    EXPECT_EQ(row.state, 1);
  }
  // Changed since the scan: a folder where a file was, a folder gone with its files.
  ASSERT_EQ(unlink(PathIn("src/folder.bmp").c_str()), 0);
  Folder("src/folder.bmp");
  testsupport::RemoveTree(PathIn("src/gone"));
  const auto sourcesBefore = Snapshot(PathIn("src"));
  const auto targetsBefore = Snapshot(PathIn("out"));

  platform::SetEditText(window_->sourceFolderEdit, PathIn("src"));
  Run(PathIn("out"));

  const std::string notAPicture = "无法识别的图片格式";
  // Each with its own reason: what is no picture, what is not there, what cannot be read.
  ExpectFinishedAndExplored(PathIn("out"), "已转换 6 张，7 张未转换",
                            DetailsOf({{"/text.jpg", notAPicture},
                                       {"/empty.bmp", notAPicture},
                                       {"/pipe.jpg", notAPicture},
                                       {"/dangling.bmp", "原图片不存在"},
                                       {"/loop.gif", "无法读取原图片"},
                                       {"/folder.bmp", notAPicture},
                                       {"/gone/g.jpg", "原图片不存在"}}));
  EXPECT_EQ(Snapshot(PathIn("src")), sourcesBefore);
  auto targets = Snapshot(PathIn("out"));
  for (const std::string& name : std::vector<std::string>{"keep.txt", "text.jpg.jpg"}) {
    EXPECT_EQ(targets[name], targetsBefore.at(name)) << name;
    targets.erase(name);
  }
  std::vector<std::string> written;
  for (const auto& entry : targets) written.push_back(entry.first);
  std::vector<std::string> expected;
  for (const std::string& name : good) expected.push_back(name + ".jpg");
  expected.push_back("png.jpg.jpg");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);
  for (const std::string& name : expected) {
    const Rgb picture = Decode(PathIn("out/" + name), PathIn("probe"), "JPEG");
    const std::string source = PathIn("src/" + name.substr(0, name.size() - 4));
    EXPECT_LT(testpictures::MeanDifference(picture, Decode(source, PathIn("probe"))), 8.0) << name;
  }
  EXPECT_TRUE(Spools().empty());
}

// The list's own folder as the target folder: a target that is one of the listed pictures is
// left alone and named; every source stays byte for byte.
TEST_F(BatchPanelTest, ARunIntoItsOwnSourceFolderLeavesEverySourceByteForByte) {
  Folder("src");
  Picture("src/a.bmp", "BMP", 35, 39);
  Picture("src/a.bmp.jpg", "JPEG", 41, 35);  // a.bmp's target, listed itself
  Picture("src/b.jpg", "JPEG", 39, 35);
  ListFolder(PathIn("src"));
  ASSERT_EQ(Rows().size(), 3u);
  const auto before = Snapshot(PathIn("src"));
  Run(PathIn("src"));

  ExpectFinishedAndExplored(PathIn("src"), "已转换 2 张，1 张未转换",
                            PathIn("src") + "/a.bmp：目标文件是本次转换的原图片");
  auto after = Snapshot(PathIn("src"));
  for (const char* made : {"a.bmp.jpg.jpg", "b.jpg.jpg"}) EXPECT_EQ(after.erase(made), 1u) << made;
  EXPECT_EQ(after, before);
}

// A folder the scan could not read is named in the final box, once however often it was
// scanned, even when every listed picture converted.
TEST_F(BatchPanelTest, FoldersTheScanCouldNotReadAreNamedInTheFinalBox) {
  Folder("src");
  Folder("out");
  Picture("src/a.bmp", "BMP", 35, 39);
  Folder("src/closed");
  Picture("src/closed/hidden.bmp", "BMP", 35, 39);
  ASSERT_EQ(chmod(PathIn("src/closed").c_str(), 0), 0);
  {
    testsupport::OrdinaryFolderRights rights;
    ListFolder(PathIn("src"));
    ListFolder(PathIn("src"));
  }
  ASSERT_EQ(chmod(PathIn("src/closed").c_str(), 0755), 0);
  ASSERT_EQ(Rows().size(), 2u);
  Run(PathIn("out"));
  // Scanned twice, a.bmp is listed twice: one picture, one target, nothing lost.
  ExpectFinishedAndExplored(PathIn("out"), "已转换 2 张，0 张未转换，1 个文件夹无法读取",
                            PathIn("src") + "/closed：无法读取的文件夹");
  EXPECT_EQ(testsupport::FolderEntries(PathIn("out")), std::vector<std::string>{"a.bmp.jpg"});
}

TEST_F(BatchPanelTest, FoldersThatVanishDuringTheRunEndItNormally) {
  Folder("src");
  Folder("src/first");
  Folder("src/later");
  Folder("out");
  Picture("src/first/a.bmp", "BMP", 35, 39);
  // Large enough that the run cannot end before the folders go, however the machine is loaded:
  // one picture, linked under twelve names.
  Picture("src/later/p0.bmp", "BMP", 2400, 1600);
  for (int i = 1; i < 12; ++i) {
    ASSERT_EQ(link(PathIn("src/later/p0.bmp").c_str(),
                   PathIn("src/later/p" + std::to_string(i) + ".bmp").c_str()), 0);
  }
  Touch("keep.txt");
  ListFolder(PathIn("src"));
  ASSERT_EQ(Rows().size(), 13u);

  // Once the first target is written, both the folder of the remaining sources and the target
  // folder disappear under the run.
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Exists(PathIn("out/a.bmp.jpg")) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    testsupport::RemoveTree(PathIn("src/later"));
    testsupport::RemoveTree(PathIn("out"));
    removed = true;
  });
  Run(PathIn("out"));
  remover.join();

  ASSERT_TRUE(removed);
  // Rows in flight when the folders went may still have been written; every other row is
  // reported with its reason.
  const auto report = services_.Messages();
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].text, RunFinished);
  std::smatch counts;
  ASSERT_TRUE(std::regex_match(report[0].informative, counts, std::regex("已转换 (\\d+) 张，(\\d+) 张未转换")))
      << report[0].informative;
  const int converted = std::stoi(counts[1]), notConverted = std::stoi(counts[2]);
  EXPECT_EQ(converted + notConverted, 13);
  EXPECT_GE(converted, 1);
  std::istringstream lines(report[0].details);
  int reported = 0;
  for (std::string line; std::getline(lines, line); ++reported) {
    EXPECT_NE(line.find("/src/later/p"), std::string::npos) << line;
    // Gone before its turn, its target folder gone, or removed while being read.
    const bool why = line.find("：原图片不存在") != std::string::npos ||
                     line.find("：无法写入目标文件") != std::string::npos ||
                     line.find("：无法识别的图片格式") != std::string::npos;
    EXPECT_TRUE(why) << line;
  }
  EXPECT_EQ(reported, notConverted);
  ASSERT_EQ(services_.EventsOf(ScriptedServices::Kind::Explore).size(), 1u);
  EXPECT_FALSE(Exists(PathIn("out")));  // never made again by the run
  EXPECT_TRUE(Exists(PathIn("src/first/a.bmp")));
  EXPECT_EQ(ReadFileBytes(PathIn("keep.txt")), std::vector<uint8_t>{'x'});
  EXPECT_TRUE(Spools().empty());
  EXPECT_EQ(Rows().size(), 13u);
}

// The progress windows keep room for the lines they show: the scan's counts; the run's counts,
// the file begun last, and the rate with the time left.
TEST_F(BatchPanelTest, ProgressWindowsKeepRoomForTheirLines) {
  Folder("out");
  Picture("a.bmp", "BMP", 35, 39);
  ListFolder(TempDir());
  const auto scan = services_.EventsOf(ScriptedServices::Kind::Progress);
  ASSERT_EQ(scan.size(), 1u);
  EXPECT_EQ(scan[0].progressLines, 1);
  Run(PathIn("out"));
  const auto run = services_.EventsOf(ScriptedServices::Kind::Progress);
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0].progressLines, 3);
}

// The button of the final box saves what zephlora-convert --report writes for the same folders,
// behind a byte-order mark, where the save-file dialog says.
TEST_F(BatchPanelTest, SavedReportIsTheCommandsCsvWithAByteOrderMark) {
  Folder("src");
  Folder("out");
  Picture("src/a.bmp", "BMP", 35, 39);
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("src/broken.jpg"), "not a picture"));
  Picture("src/春节, 全家福.png", "PNG", 20, 20);
  ListFolder(PathIn("src"));
  ASSERT_EQ(Rows().size(), 3u);

  const std::string saved = PathIn("保存的报告.csv");
  services_.QueueListButtonPresses(1);
  services_.QueueSaveFile(saved);
  Run(PathIn("out"));

  const auto& events = services_.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].kind, ScriptedServices::Kind::MessageBox);
  EXPECT_EQ(events[1].text, RunFinished);
  EXPECT_EQ(events[1].informative, "已转换 2 张，1 张未转换");
  EXPECT_EQ(events[1].details, DetailsOf({{"broken.jpg", "无法识别的图片格式"}}));
  EXPECT_EQ(events[1].listPresses, 1);
  EXPECT_EQ(events[2].kind, ScriptedServices::Kind::SaveFile);
  EXPECT_EQ(events[2].text, "保存报告");
  EXPECT_EQ(events[2].details, PathIn("out") + "/转换报告.csv");
  EXPECT_EQ(events[2].informative, "CSV 文件|*.csv");
  EXPECT_EQ(events[3].kind, ScriptedServices::Kind::Explore);
  EXPECT_EQ(services_.UnscriptedCount(), 0);

  // The command over the same folders, into its own report.
  batch::CommandOptions options;
  options.source = PathIn("src");
  options.target = PathIn("out");
  options.report = PathIn("command.csv");
  options.quiet = true;
  batch::CommandStreams streams;
  streams.out = std::tmpfile();
  streams.err = std::tmpfile();
  ASSERT_NE(streams.out, nullptr);
  ASSERT_NE(streams.err, nullptr);
  EXPECT_EQ(batch::RunCommand(options, streams), batch::ExitSomeNotConverted);
  std::fclose(streams.out);
  std::fclose(streams.err);

  const auto bytes = ReadFileBytes(saved);
  const std::string report(bytes.begin(), bytes.end());
  ASSERT_GE(report.size(), 3u);
  EXPECT_EQ(report.substr(0, 3), "\xEF\xBB\xBF");
  const auto command = ReadFileBytes(PathIn("command.csv"));
  EXPECT_EQ(report.substr(3), std::string(command.begin(), command.end()));
  EXPECT_NE(report.find("\"" + PathIn("src/春节, 全家福.png") + "\""), std::string::npos) << report;
}

TEST_F(BatchPanelTest, ReportThatCannotBeSavedIsSaidAndNothingIsWritten) {
  Folder("src");
  Folder("out");
  Folder("a folder.csv");
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("src/broken.jpg"), "not a picture"));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("earlier.csv"), "kept"));
  ListFolder(PathIn("src"));
  const struct {
    const char* name;
    std::string path;
    bool said;
  } cases[] = {
      {"cancelled", "", false},
      {"a folder that does not exist", PathIn("gone/report.csv"), true},
      {"a folder in the way", PathIn("a folder.csv"), true},
  };
  const auto before = Snapshot(TempDir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services_.QueueListButtonPresses(1);
    services_.QueueSaveFile(c.path);
    if (c.said) services_.QueueMessageAnswer(platform::AnswerOk);
    Run(PathIn("out"));
    const auto messages = services_.Messages();
    ASSERT_EQ(messages.size(), c.said ? 2u : 1u);
    if (c.said) {
      EXPECT_EQ(messages[1].text, "报告无法保存到“" + c.path + "”，请换一个位置再试。");
      EXPECT_EQ(messages[1].style, platform::MessageOk | platform::MessageIconWarning);
    }
    EXPECT_EQ(Snapshot(TempDir()), before);
    EXPECT_EQ(services_.UnscriptedCount(), 0);
  }
}

// A folder dropped on the panel is scanned as one chosen in the picker, its rows appended; one
// dropped on the target box fills it as the button does. What is not a folder when it lands is
// refused with a message, and nothing changes.
TEST_F(BatchPanelTest, DroppedFoldersFillTheirBoxes) {
  Folder("src");
  Touch("src/t.jpg");
  Folder("other");
  Touch("other/o.gif");
  Folder("out");
  const batch::Panel panel = app::BatchPanelOf(*window_);
  ListFolder(PathIn("src"));
  services_.ClearEvents();
  batch::OnSourceFolderDropped(panel, services_, PathIn("other"));
  EXPECT_EQ(SourceFolderText(), PathIn("other"));
  EXPECT_EQ(Rows(), (std::vector<Row>{{"t.jpg", PathIn("src/t.jpg"), 1},
                                      {"o.gif", PathIn("other/o.gif"), 1}}));
  ASSERT_EQ(services_.Events().size(), 1u);
  EXPECT_EQ(services_.Events()[0].kind, ScriptedServices::Kind::Progress);
  EXPECT_EQ(services_.Events()[0].text, "正在查找图片");

  batch::OnTargetFolderDropped(panel, services_, PathIn("out"));
  EXPECT_EQ(TargetFolderText(), PathIn("out") + "/");

  services_.ClearEvents();
  for (const std::string& path : {PathIn("gone"), PathIn("src/t.jpg")}) {
    batch::OnSourceFolderDropped(panel, services_, path);
    batch::OnTargetFolderDropped(panel, services_, path);
  }
  const auto messages = services_.Messages();
  ASSERT_EQ(services_.Events().size(), 4u);
  ASSERT_EQ(messages.size(), 4u);
  for (size_t i = 0; i < messages.size(); ++i) {
    const std::string path = i < 2 ? PathIn("gone") : PathIn("src/t.jpg");
    EXPECT_EQ(messages[i].text, "“" + path + "”不是文件夹或已不存在，请拖入一个文件夹。");
    EXPECT_EQ(messages[i].style, platform::MessageOk | platform::MessageIconWarning);
  }
  EXPECT_EQ(SourceFolderText(), PathIn("other"));
  EXPECT_EQ(TargetFolderText(), PathIn("out") + "/");
  EXPECT_EQ(Rows().size(), 2u);
}

// The folders and pictures the program was started with: the source box shows their folder, each
// folder is scanned as a chosen one is, each picture listed, in the order given, each once.
TEST_F(BatchPanelTest, GivenFoldersAndPicturesAreListedInTheOrderGivenEachOnce) {
  Folder("相册");
  Folder("相册/closed");
  Folder("my pics");
  Touch("相册/照片 一.jpg");
  Touch("相册/closed/c.bmp");
  Touch("my pics/a b.png");
  Touch("my pics/z.gif");
  ASSERT_EQ(chmod(PathIn("相册/closed").c_str(), 0), 0);
  const batch::Panel panel = app::BatchPanelOf(*window_);
  {
    testsupport::OrdinaryFolderRights rights;
    batch::ListGivenPaths(panel, services_, TempDir(),
                          {{PathIn("my pics/a b.png"), false, {}},
                           {PathIn("相册"), true, {}},
                           {PathIn("my pics"), true, {}},
                           {PathIn("相册/照片 一.jpg"), false, {}}});
  }
  ASSERT_EQ(chmod(PathIn("相册/closed").c_str(), 0755), 0);
  EXPECT_EQ(SourceFolderText(), TempDir());
  EXPECT_EQ(Rows(), (std::vector<Row>{{"a b.png", PathIn("my pics/a b.png"), 1},
                                      {"照片 一.jpg", PathIn("相册/照片 一.jpg"), 1},
                                      {"z.gif", PathIn("my pics/z.gif"), 1}}));
  // The folder its scan could not read waits in the list for the run's report.
  EXPECT_EQ(platform::ListNotes(window_->pictureList),
            std::vector<std::string>{PathIn("相册/closed")});
  const auto& events = services_.Events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) EXPECT_EQ(event.text, "正在查找图片");
}

// The file managers' "转换为 JPEG": two pictures and a folder, named with spaces and in Chinese,
// become JPEG files beside their sources, each with its source's date; nothing else changes
// anywhere, the temporary folder included, and the final box is the plain one.
TEST_F(BatchPanelTest, ConvertedBesideTheirSourcesAndNothingElseChanges) {
  Folder("my pics");
  Folder("相册");
  Folder("相册/2024 夏");
  Picture("my pics/a b.png", "PNG", 35, 39);
  Picture("相册/照片.bmp", "BMP", 41, 35);
  Picture("相册/2024 夏/IMG_0001.JPG", "JPEG", 39, 35);
  Picture("相册/2024 夏/海.tif", "TIFF", 33, 17);
  Touch("相册/notes.txt");
  // Each picture its own date, to the nanosecond, as a camera's card gives them.
  const char* const sources[] = {"my pics/a b.png", "相册/照片.bmp", "相册/2024 夏/IMG_0001.JPG",
                                 "相册/2024 夏/海.tif"};
  for (int i = 0; i < 4; ++i) {
    const timespec times[2] = {{0, UTIME_OMIT}, {1500000000 + 86400 * i, 123456789 + i}};
    ASSERT_EQ(utimensat(AT_FDCWD, PathIn(sources[i]).c_str(), times, 0), 0) << sources[i];
  }
  const auto before = Snapshot(TempDir());
  services_.QueueMessageAnswer(platform::AnswerOk);

  EXPECT_TRUE(batch::ConvertBesideSources(
      {PathIn("my pics/a b.png"), PathIn("相册/照片.bmp"), PathIn("相册/2024 夏")}, services_));

  const auto& events = services_.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].text, "正在查找图片");
  EXPECT_EQ(events[1].text, "正在转换");
  EXPECT_EQ(events[1].title.substr(0, events[1].title.find('\n')), "已转换 4 / 4");
  EXPECT_EQ(events[2].kind, ScriptedServices::Kind::MessageBox);
  EXPECT_EQ(events[2].text, RunFinished);
  EXPECT_EQ(events[2].title, "信息：");
  EXPECT_EQ(events[2].informative, "");
  EXPECT_EQ(events[2].details, "");
  EXPECT_EQ(services_.UnscriptedCount(), 0);

  auto after = Snapshot(TempDir());
  const struct {
    const char* source;
    const char* format;
  } made[] = {{"my pics/a b.png", "PNG"},
              {"相册/照片.bmp", "BMP"},
              {"相册/2024 夏/IMG_0001.JPG", "JPEG"},
              {"相册/2024 夏/海.tif", "TIFF"}};
  for (const auto& m : made) EXPECT_EQ(after.erase(std::string(m.source) + ".jpg"), 1u) << m.source;
  EXPECT_EQ(after, before);
  EXPECT_TRUE(Spools().empty());
  for (const auto& m : made) {
    const std::string target = std::string(m.source) + ".jpg";
    // Beside its picture, with its picture's date.
    platform::FileTime sourceTime, targetTime;
    ASSERT_TRUE(platform::ReadModificationTime(PathIn(m.source).c_str(), &sourceTime));
    ASSERT_TRUE(platform::ReadModificationTime(PathIn(target).c_str(), &targetTime));
    EXPECT_EQ(targetTime, sourceTime) << target;
    const Rgb picture = Decode(PathIn(target), PathIn("probe"), "JPEG");
    const Rgb source = testpictures::ReadPicture(PathIn(m.source), m.format);
    EXPECT_LT(testpictures::MeanDifference(picture, source), 8.0) << target;
  }
}

// A picture given twice, or given and found again in a folder given, or reached through a link to
// its folder, is converted once; a folder converted a second time makes its JPEG files anew
// instead of converting them again.
TEST_F(BatchPanelTest, APathGivenTwiceIsConvertedOnce) {
  Folder("album");
  Picture("album/a.png", "PNG", 35, 39);
  ASSERT_EQ(symlink("album", PathIn("album-link").c_str()), 0);
  for (int time = 0; time < 2; ++time) {
    services_.ClearEvents();
    EXPECT_TRUE(batch::ConvertBesideSources({PathIn("album/a.png"), PathIn("album/a.png"),
                                             PathIn("album"), PathIn("album-link")},
                                            services_));
    const auto progress = services_.EventsOf(ScriptedServices::Kind::Progress);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[2].title.substr(0, progress[2].title.find('\n')), "已转换 1 / 1") << time;
    ASSERT_EQ(services_.Messages().size(), 1u);
    EXPECT_EQ(services_.Messages()[0].details, "") << time;
    EXPECT_EQ(testsupport::FolderEntries(PathIn("album")).size(), 2u) << time;
  }
}

// What cannot be converted is named in the final box, the run goes on with the rest, and the
// run says it did not convert everything: a picture that vanished, a folder that cannot be read
// (the one given and one below a folder given), a file that is no picture.
TEST_F(BatchPanelTest, VanishedPicturesAndUnreadableFoldersAreNamedInTheFinalBox) {
  Folder("src");
  Folder("src/closed");
  Folder("shut");
  Picture("src/a.bmp", "BMP", 35, 39);
  Picture("src/closed/hidden.bmp", "BMP", 35, 39);
  Picture("shut/b.bmp", "BMP", 35, 39);
  Touch("notes.txt");
  ASSERT_EQ(chmod(PathIn("src/closed").c_str(), 0), 0);
  ASSERT_EQ(chmod(PathIn("shut").c_str(), 0), 0);
  bool converted = true;
  {
    testsupport::OrdinaryFolderRights rights;
    converted = batch::ConvertBesideSources(
        {PathIn("gone.jpg"), PathIn("src"), PathIn("shut"), PathIn("notes.txt")}, services_);
  }
  ASSERT_EQ(chmod(PathIn("src/closed").c_str(), 0755), 0);
  ASSERT_EQ(chmod(PathIn("shut").c_str(), 0755), 0);
  EXPECT_FALSE(converted);
  const auto messages = services_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, RunFinished);
  EXPECT_EQ(messages[0].informative, "已转换 1 张，2 张未转换，2 个文件夹无法读取");
  EXPECT_EQ(messages[0].details, PathIn("src/closed") + "：无法读取的文件夹\n" + PathIn("shut") +
                                     "：无法读取的文件夹\n" + PathIn("gone.jpg") + "：原图片不存在\n" +
                                     PathIn("notes.txt") + "：无法识别的图片格式");
  EXPECT_EQ(messages[0].listActionText, "保存报告…");
  EXPECT_TRUE(testpictures::ReadPicture(PathIn("src/a.bmp.jpg"), "JPEG").width == 35);
  EXPECT_FALSE(Exists(PathIn("gone.jpg.jpg")));
  EXPECT_FALSE(Exists(PathIn("notes.txt.jpg")));
  EXPECT_FALSE(Exists(PathIn("shut/b.bmp.jpg")));
}

// The panel's kept choice to leave what was converted before holds for a run beside the sources:
// a second run leaves the JPEG files that carry their pictures' dates, and converts a picture
// changed since.
TEST_F(BatchPanelTest, TheKeptChoiceToSkipConvertedPicturesHoldsBesideTheSources) {
  ASSERT_TRUE(batch::SaveOptions(batch::OptionsFilePath(), {false, true}));
  Folder("album");
  Picture("album/a.png", "PNG", 35, 39);
  Picture("album/b.bmp", "BMP", 41, 35);
  EXPECT_TRUE(batch::ConvertBesideSources({PathIn("album")}, services_));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("album/a.png.jpg"), "kept as it is"));
  const timespec taken[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
  for (const char* name : {"album/a.png", "album/a.png.jpg"}) {
    ASSERT_EQ(utimensat(AT_FDCWD, PathIn(name).c_str(), taken, 0), 0);
  }
  Picture("album/b.bmp", "BMP", 20, 20);  // changed since: a new date
  services_.ClearEvents();
  EXPECT_TRUE(batch::ConvertBesideSources({PathIn("album")}, services_));
  ASSERT_EQ(services_.Messages().size(), 1u);
  EXPECT_EQ(services_.Messages()[0].informative, "已转换 1 张，0 张未转换，1 张此前已转换，跳过");
  const auto kept = ReadFileBytes(PathIn("album/a.png.jpg"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept as it is");
  EXPECT_EQ(Decode(PathIn("album/b.bmp.jpg"), PathIn("probe"), "JPEG").width, 20);
}

// A cancelled run says so and does not count as converted; a folder with no picture converts
// nothing and says that it found none.
TEST_F(BatchPanelTest, ACancelledOrEmptyRunBesideTheSources) {
  Folder("many");
  for (int i = 0; i < 40; ++i) Picture("many/p" + std::to_string(i) + ".png", "PNG", 64, 48);
  services_.QueueProgressCancel(0);  // the scan's window runs through
  services_.QueueProgressCancel(1);
  EXPECT_FALSE(batch::ConvertBesideSources({PathIn("many")}, services_));
  ASSERT_EQ(services_.Messages().size(), 1u);
  EXPECT_EQ(services_.Messages()[0].text, RunCancelled);

  Folder("empty");
  Touch("empty/readme.txt");
  services_.ClearEvents();
  EXPECT_TRUE(batch::ConvertBesideSources({PathIn("empty")}, services_));
  ASSERT_EQ(services_.Messages().size(), 1u);
  EXPECT_EQ(services_.Messages()[0].text, RunFinished);
  EXPECT_EQ(services_.Messages()[0].informative, "没有找到可以转换的图片");
  EXPECT_EQ(testsupport::FolderEntries(PathIn("empty")).size(), 1u);
}

// The options' window opens from its button; both check boxes are off at first, each click is
// kept at once, and a window made later (the next start) shows what was kept. A store that
// cannot be written is said, and the choice holds for the run.
TEST_F(BatchPanelTest, OptionsAreOffAtFirstAndKeptBetweenStarts) {
  EXPECT_FALSE(window_->batchOptionsWindow->isVisible());
  window_->show();
  window_->batchOptionsButton->click();
  EXPECT_TRUE(window_->batchOptionsWindow->isVisible());
  EXPECT_TRUE(window_->batchOptionsWindow->isModal());
  EXPECT_FALSE(window_->keepFoldersCheck->isChecked());
  EXPECT_FALSE(window_->skipConvertedCheck->isChecked());
  EXPECT_FALSE(Exists(PathIn("config"))) << "nothing written before a choice";
  window_->keepFoldersCheck->click();
  window_->closeOptionsButton->click();
  EXPECT_FALSE(window_->batchOptionsWindow->isVisible());
  EXPECT_EQ(batch::LoadOptions(PathIn("config/zephlora/options.conf")).keepFolders, true);

  const auto kept = [this] {
    app::MainWindow next("http://127.0.0.1:9");
    batch::LoadPanelOptions(app::BatchPanelOf(next));
    return std::make_pair(next.keepFoldersCheck->isChecked(), next.skipConvertedCheck->isChecked());
  };
  EXPECT_EQ(kept(), std::make_pair(true, false));
  window_->skipConvertedCheck->click();
  window_->keepFoldersCheck->click();
  EXPECT_EQ(kept(), std::make_pair(false, true));
  EXPECT_EQ(services_.Events().size(), 0u);

  ASSERT_TRUE(testsupport::WriteFileText(PathIn("blocked"), "a file where the folder goes"));
  setenv("XDG_CONFIG_HOME", PathIn("blocked").c_str(), 1);
  window_->keepFoldersCheck->click();
  EXPECT_TRUE(window_->keepFoldersCheck->isChecked());
  const auto messages = services_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "选项无法保存到“" + PathIn("blocked") +
                                  "/zephlora/options.conf”，下次启动时将恢复原来的选项。");
  EXPECT_EQ(messages[0].style, platform::MessageOk | platform::MessageIconWarning);
}

// With "保持文件夹结构" each row keeps the folders below the folder whose scan listed it, rows of
// two scans each below their own; with "跳过已转换的图片" a second run writes nothing and says so
// of every row, and a changed picture is written again.
TEST_F(BatchPanelTest, KeepFoldersAndSkipConvertedOverTwoScans) {
  Folder("phone");
  Folder("phone/DCIM");
  Folder("phone/DCIM/100APPLE");
  Folder("camera");
  Folder("camera/\xE6\x98\xA5\xE8\x8A\x82");  // 春节
  Folder("out");
  Picture("phone/DCIM/100APPLE/IMG_0001.JPG", "JPEG", 35, 39);
  Picture("phone/top.png", "PNG", 20, 20);
  Picture("camera/\xE6\x98\xA5\xE8\x8A\x82/IMG_0001.JPG", "JPEG", 41, 35);
  ListFolder(PathIn("phone"));
  ListFolder(PathIn("camera") + "/");
  ASSERT_EQ(Rows().size(), 3u);
  window_->keepFoldersCheck->click();
  window_->skipConvertedCheck->click();

  Run(PathIn("out"));
  const std::string choices = "本次选项：保持文件夹结构，跳过已转换的图片";
  ExpectFinishedAndExplored(PathIn("out"), choices);
  std::vector<std::string> written;
  for (const auto& entry : Snapshot(PathIn("out"))) written.push_back(entry.first);
  EXPECT_EQ(written, (std::vector<std::string>{"DCIM", "DCIM/100APPLE", "DCIM/100APPLE/IMG_0001.JPG.jpg",
                                               "top.png.jpg", "\xE6\x98\xA5\xE8\x8A\x82",
                                               "\xE6\x98\xA5\xE8\x8A\x82/IMG_0001.JPG.jpg"}));

  const auto before = Snapshot(PathIn("out"));
  Run(PathIn("out"));
  const std::string skipped = DetailsOf({{"IMG_0001.JPG", "已转换，跳过"}, {"top.png", "已转换，跳过"}});
  ExpectFinishedAndExplored(PathIn("out"), "已转换 0 张，0 张未转换，3 张此前已转换，跳过\n" + choices,
                            skipped);
  EXPECT_EQ(services_.Events()[0].title.rfind("已转换 3 / 3", 0), 0u) << "they count as done";
  EXPECT_EQ(Snapshot(PathIn("out")), before);

  Picture("phone/top.png", "PNG", 22, 22);
  const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, PathIn("phone/top.png").c_str(), later, 0), 0);
  Run(PathIn("out"));
  ExpectFinishedAndExplored(PathIn("out"), "已转换 1 张，0 张未转换，2 张此前已转换，跳过\n" + choices,
                            DetailsOf({{"IMG_0001.JPG", "已转换，跳过"}}));
  EXPECT_EQ(Decode(PathIn("out/top.png.jpg"), PathIn("probe"), "JPEG").width, 22);
}

// A run in a format, quality, size and without location other than the text's: the targets are
// named with the format's extension and made as chosen, the final box names the choices, and the
// next start keeps every option but the format, which starts at ".jpg" as it always has.
TEST_F(BatchPanelTest, FormatQualitySizeAndLocationChosenInThePanel) {
  Folder("out");
  Picture("a.jpg", "JPEG", 400, 300);
  Picture("b.png", "PNG", 30, 60);
  const bool exiftool = metadatatools::HaveExiftool();
  if (exiftool) {
    ASSERT_TRUE(metadatatools::WriteTags(PathIn("a.jpg"), {"-EXIF:Make=Canon", "-EXIF:GPSLatitude=31.2",
                                                          "-EXIF:GPSLatitudeRef=N"}));
  }
  ListFolder(TempDir());
  ASSERT_EQ(Rows().size(), 2u);
  ASSERT_EQ(window_->targetFormatCombo->currentIndex(), 0);
  window_->targetFormatCombo->setCurrentIndex(2);  // .webp
  window_->qualitySpin->setValue(60);
  window_->longestSideCheck->click();
  window_->longestSideSpin->setValue(100);
  window_->stripLocationCheck->click();

  Run(PathIn("out"));
  ExpectFinishedAndExplored(PathIn("out"), "本次选项：目标格式 .webp，质量 60，最长边不超过 100 像素，去除位置信息");
  std::vector<std::string> written;
  for (const auto& entry : Snapshot(PathIn("out"))) written.push_back(entry.first);
  EXPECT_EQ(written, (std::vector<std::string>{"a.jpg.webp", "b.png.webp"}));
  // Brought down to 100 pixels, the smaller one as it was.
  EXPECT_EQ(Decode(PathIn("out/a.jpg.webp"), PathIn("probe.webp")).width, 100);
  EXPECT_EQ(Decode(PathIn("out/a.jpg.webp"), PathIn("probe.webp")).height, 75);
  EXPECT_EQ(Decode(PathIn("out/b.png.webp"), PathIn("probe.webp")).width, 30);
  if (exiftool) {
    EXPECT_EQ(metadatatools::Tags(PathIn("out/a.jpg.webp"), {"EXIF:Make", "EXIF:GPSLatitude"}),
              (std::vector<std::string>{"Canon", "-"}));
  }

  app::MainWindow next("http://127.0.0.1:9");
  batch::LoadPanelOptions(app::BatchPanelOf(next));
  EXPECT_EQ(next.targetFormatCombo->currentIndex(), 0);
  EXPECT_EQ(next.qualitySpin->value(), 60);
  EXPECT_TRUE(next.longestSideCheck->isChecked());
  EXPECT_TRUE(next.longestSideSpin->isEnabled());
  EXPECT_EQ(next.longestSideSpin->value(), 100);
  EXPECT_TRUE(next.stripLocationCheck->isChecked());
  EXPECT_FALSE(next.keepFoldersCheck->isChecked());
}

}  // namespace
