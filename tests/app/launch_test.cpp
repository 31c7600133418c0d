// The program started with paths: what it opens once its window shows, and --to-jpeg, each after
// the start-up it always makes, with the scripted desktop and real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <string>
#include <vector>

#include "app/launch_rules.h"
#include "app/main_window.h"
#include "app/program.h"
#include "app/wiring.h"
#include "platform/controls.h"
#include "startup_fixture.h"
#include "support/pictures.h"
#include "support/test_support.h"

namespace apptest {
namespace {

using Kind = platform::ScriptedServices::Kind;
using testsupport::LoopbackHttpServer;

class LaunchTest : public StartupTest {
 protected:
  void Picture(const std::string& relative, const std::string& format) {
    ASSERT_TRUE(testpictures::WritePicture(testpictures::Gradient(35, 39), format, PathIn(relative)))
        << relative;
  }
  void Folder(const std::string& relative) { ASSERT_EQ(mkdir(PathIn(relative).c_str(), 0755), 0); }

  // Starts the program and opens the paths, given relative to the test's folder, as the program
  // does once its window shows.
  void StartWith(const std::vector<std::string>& paths) {
    Serve(LoopbackHttpServer::Answer(200, "2"));
    ASSERT_EQ(Start(), std::nullopt);
    ASSERT_NE(Window(), nullptr);
    services->ClearEvents();
    const app::LaunchPlan plan =
        app::PlanLaunch(app::LookAtPaths(paths, TempDir()), Window()->pictureFileDialog->filter);
    app::OpenLaunchPlan(*Window(), *services, plan);
  }

  std::string Text(QLineEdit* edit) const { return platform::EditText(edit); }
  std::vector<std::string> ListedPaths() const {
    std::vector<std::string> paths;
    for (int row = 0; row < platform::ListRowCount(Window()->pictureList); ++row) {
      paths.push_back(platform::ListCellText(Window()->pictureList, row, 1));
    }
    return paths;
  }
};

TEST_F(LaunchTest, APictureFillsTheSinglePanelWithItsFolderAsTheTarget) {
  Folder("相册");
  Picture("相册/照片 一.png", "PNG");
  StartWith({"相册/照片 一.png"});
  EXPECT_EQ(Text(Window()->pictureFileEdit), PathIn("相册/照片 一.png"));
  EXPECT_EQ(Text(Window()->saveFolderEdit), PathIn("相册") + "/");
  EXPECT_EQ(Text(Window()->saveNameEdit), "zephlora");
  EXPECT_TRUE(Text(Window()->sourceFolderEdit).empty());
  EXPECT_EQ(platform::ListRowCount(Window()->pictureList), 0);
  EXPECT_TRUE(services->Events().empty());
  // The panel converts it as if chosen by hand: into the picture's own folder.
  services->QueueMessageAnswer(platform::AnswerOk);
  Window()->convertPictureButton->click();
  const auto messages = services->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "转换成功！");
  EXPECT_EQ(testpictures::ReadPicture(PathIn("相册/zephlora.jpg"), "JPEG").width, 35);
}

TEST_F(LaunchTest, AFolderIsScannedIntoTheBatchListAsAChosenOneIs) {
  Folder("my pics");
  Folder("my pics/sub");
  Picture("my pics/a b.bmp", "BMP");
  Picture("my pics/sub/c.jpg", "JPEG");
  StartWith({"my pics/"});
  EXPECT_EQ(Text(Window()->sourceFolderEdit), PathIn("my pics"));
  EXPECT_EQ(ListedPaths(), (std::vector<std::string>{PathIn("my pics/a b.bmp"), PathIn("my pics/sub/c.jpg")}));
  EXPECT_TRUE(Text(Window()->pictureFileEdit).empty());
  const auto& events = services->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Progress);
  EXPECT_EQ(events[0].text, "正在查找图片");
}

// Several pictures go into the batch list; what cannot be opened is named first, in one box, and
// the window stays.
TEST_F(LaunchTest, SeveralPicturesGoIntoTheBatchListAndRefusedPathsAreNamed) {
  Folder("p");
  Picture("p/a.png", "PNG");
  Picture("p/b.jpg", "JPEG");
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("p/notes.txt"), "x"));
  services->QueueMessageAnswer(platform::AnswerOk);
  StartWith({"p/a.png", "p/gone.jpg", "p/b.jpg", "p/notes.txt", "p/a.png"});
  EXPECT_EQ(Text(Window()->sourceFolderEdit), PathIn("p"));
  EXPECT_EQ(ListedPaths(), (std::vector<std::string>{PathIn("p/a.png"), PathIn("p/b.jpg")}));
  const auto messages = services->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "以下文件或文件夹无法打开，已略过：");
  EXPECT_EQ(messages[0].style, platform::MessageOk | platform::MessageIconWarning);
  EXPECT_EQ(messages[0].title, "信息：");
  EXPECT_EQ(messages[0].listHeadings, "路径|原因");
  EXPECT_EQ(messages[0].details,
            PathIn("p/gone.jpg") + "：不存在\n" + PathIn("p/notes.txt") + "：不是图片文件");
  EXPECT_EQ(services->UnscriptedCount(), 0);
  EXPECT_TRUE(Window()->isVisible());
}

// --to-jpeg starts as the program always starts, the update check included: with this build's
// marker the pictures are converted beside themselves; with any other, nothing is converted and
// the status says so.
TEST_F(LaunchTest, ToJpegHonoursTheUpdateCheck) {
  Folder("p");
  Picture("p/a.png", "PNG");
  const std::vector<std::string> paths = {PathIn("p/a.png")};

  ServeNothing();
  services->QueueMessageAnswer(platform::AnswerNo);
  services->QueueMessageAnswer(platform::AnswerOk);
  EXPECT_EQ(services->RunUntilEnd([&] { app::RunToJpeg(*services, state, paths); }), 1);
  const auto withdrawn = services->Messages();
  ASSERT_EQ(withdrawn.size(), 2u);
  EXPECT_EQ(withdrawn[0].title, "软件更新提示:");
  EXPECT_EQ(withdrawn[1].title, "提示:");
  EXPECT_TRUE(services->ExitRoutineHasRun());
  EXPECT_TRUE(services->EventsOf(Kind::Progress).empty());
  EXPECT_EQ(testsupport::FolderEntries(PathIn("p")).size(), 1u);
  EXPECT_EQ(Window(), nullptr);

  Reset();
  Serve(LoopbackHttpServer::Answer(200, "2"));
  services->QueueMessageAnswer(platform::AnswerOk);
  int status = -1;
  EXPECT_EQ(services->RunUntilEnd([&] { status = app::RunToJpeg(*services, state, paths); }),
            std::nullopt);
  EXPECT_EQ(status, 0);
  const auto& events = services->Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, Kind::BindEntry);  // the skin, for the windows it shows
  EXPECT_EQ(events[1].kind, Kind::Fetch);
  EXPECT_EQ(events[2].kind, Kind::Progress);
  EXPECT_EQ(events[3].kind, Kind::MessageBox);
  EXPECT_EQ(events[3].text, "转换完毕");
  EXPECT_EQ(testpictures::ReadPicture(PathIn("p/a.png.jpg"), "JPEG").height, 39);
  EXPECT_EQ(Window(), nullptr);
}

}  // namespace
}  // namespace apptest
