// The main window on a real X display (run under xvfb-run): files and folders dragged onto it as
// the toolkit delivers a drag from a file manager, and the batch run's final box with its list
// and the report saved through the real save-file dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/program_state.h"
#include "app/wiring.h"
#include "batch/batch_panel.h"
#include "platform/controls.h"
#include "platform/desktop_services.h"
#include "platform/scripted_services.h"
#include "support/pictures.h"
#include "support/test_support.h"

namespace {

using platform::ScriptedServices;

// Converts with QString::fromStdString, which reads the bytes as UTF-8. This lets the Chinese
// folder names and messages built as std::string compare with the window's texts.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Runs the event loop until the deadline has passed, in slices of up to 20 ms with a 5 ms sleep
// between them. Queued work, posted events and short timers get their turn this way. Because it is
// a do loop, Pump(0) still processes events once. Pump(50) gives roughly 50 ms of processing.
void Pump(int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  } while (!deadline.hasExpired());
}

// Each test first creates its files, then builds the window through Show, so every path exists
// before any drop reaches the window.
class DesktopWindowTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: run under xvfb-run";
    testpictures::StartGdiplus();
  }

  // The window goes before the base class clears the test folder, so nothing it holds outlives the
  // tree it was pointed at.
  void TearDown() override {
    window_.reset();
    TempDirTest::TearDown();
  }

  // WireEvents connects the window to the given services and to state_. Drops and clicks then
  // reach either the scripted services or the desktop ones. The ASSERT inside Show only leaves
  // Show, so a caller that must stop on failure has to check for it.
  void Show(platform::Services& services) {
    window_ = std::make_unique<app::MainWindow>("http://127.0.0.1:9");
    app::WireEvents(*window_, services, state_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  std::string Text(QLineEdit* edit) { return platform::EditText(edit); }

  // Declared before state_, so by member order it would be destroyed after state_. TearDown resets
  // it first anyway.
  std::unique_ptr<app::MainWindow> window_;
  app::ProgramState state_;
};

// ---- drag and drop

struct Drag {
  // The outcome read from the move event: whether the widget under the point accepted it, and the
  // action it chose.
  bool accepted = false;
  Qt::DropAction as = Qt::IgnoreAction;
};

// Moves a drag of urls over the window to the middle of part, as the toolkit hands the window a
// drag from another program, and drops it there when the cursor accepts it (leaves otherwise).
Drag DragOnto(QWidget* window, QWidget* part, const QList<QUrl>& urls, bool drop = true,
              Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction,
              const std::function<void()>& beforeDrop = nullptr) {
  // Lives on the stack because every event below is sent synchronously. With no URLs the data
  // carries only text, which stands for a drag of plain words.
  QMimeData data;
  if (urls.isEmpty()) {
    data.setText(QStringLiteral("plain words"));
  } else {
    data.setUrls(urls);
  }
  // The point is the centre of part, in window coordinates. The events go to the window's QWindow,
  // so the toolkit itself routes them to whichever widget lies under that point.
  const QPoint at = part->mapTo(window, part->rect().center());
  QWindow* handle = window->windowHandle();
  QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &enter);
  QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &move);
  // The verdict comes from the move event, which is the one whose acceptance the toolkit tracks to
  // decide whether a drop may follow.
  Drag drag{move.isAccepted(), move.dropAction()};
  // beforeDrop runs after the window has judged the path acceptable and before the drop itself.
  // That gap is where a test can make the path vanish. Without a drop, a leave event ends the drag
  // as a refused one would.
  if (drag.accepted && drop) {
    if (beforeDrop) beforeDrop();
    QDropEvent dropped(QPointF(at), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
  } else {
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(handle, &leave);
  }
  // The drop's work runs once the drop is over.
  Pump(50);
  return drag;
}

// A single local-file URL.
QList<QUrl> Local(const std::string& path) {
  return {QUrl::fromLocalFile(Q(path))};
}

// The cases run in order, and each one expects the state left by all cases before it. Reordering
// or removing a case changes the expected columns. The rows grow as 1 after 相册 (its a.jpg), 2
// after other (b.BMP), and 3 when 相册 is appended again on the list. A refused case must leave
// every box and the row count as they were.
TEST_F(DesktopWindowTest, EachBoxTakesWhatItIsForAndRefusesTheRest) {
  for (const char* folder : {"相册", "other", "out", "single out"}) {
    ASSERT_EQ(mkdir(PathIn(folder).c_str(), 0755), 0);
  }
  // Only names matter here: the files hold one byte and are never decoded.
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("相册/a.jpg"), "x"));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("other/b.BMP"), "x"));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("IMG_0001.JPG"), "x"));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("notes.txt"), "x"));
  ScriptedServices services;
  Show(services);
  app::MainWindow& w = *window_;

  const struct {
    const char* name;
    QWidget* part;
    QList<QUrl> urls;
    bool accepted;
    // The four boxes and the rows of the list once it has landed.
    std::string source, target, picture, save;
    // The expected row count of the picture list after this case.
    int rows;
  } cases[] = {
      {"folder on the batch panel", w.batchBox, Local(PathIn("相册")), true,
       PathIn("相册"), "", "", "", 1},
      {"folder on the source box", w.sourceFolderEdit, Local(PathIn("other")), true,
       PathIn("other"), "", "", "", 2},
      {"folder on the picture list: appended again", w.pictureList, Local(PathIn("相册")), true,
       PathIn("相册"), "", "", "", 3},
      {"folder on the target box", w.targetFolderEdit, Local(PathIn("out")), true,
       PathIn("相册"), PathIn("out") + "/", "", "", 3},
      {"picture on the batch panel", w.batchBox, Local(PathIn("IMG_0001.JPG")), false,
       PathIn("相册"), PathIn("out") + "/", "", "", 3},
      {"picture on the target box", w.targetFolderEdit, Local(PathIn("IMG_0001.JPG")), false,
       PathIn("相册"), PathIn("out") + "/", "", "", 3},
      {"picture on the single panel", w.saveNameLabel, Local(PathIn("IMG_0001.JPG")), true,
       PathIn("相册"), PathIn("out") + "/", PathIn("IMG_0001.JPG"), "", 3},
      {"folder on the save box", w.saveFolderEdit, Local(PathIn("single out")), true,
       PathIn("相册"), PathIn("out") + "/", PathIn("IMG_0001.JPG"), PathIn("single out") + "/", 3},
      {"folder on the single panel", w.saveNameLabel, Local(PathIn("other")), false,
       PathIn("相册"), PathIn("out") + "/", PathIn("IMG_0001.JPG"), PathIn("single out") + "/", 3},
      {"text file on the picture box", w.pictureFileEdit, Local(PathIn("notes.txt")), false,
       PathIn("相册"), PathIn("out") + "/", PathIn("IMG_0001.JPG"), PathIn("single out") + "/", 3},
      {"two folders", w.batchBox, Local(PathIn("other")) + Local(PathIn("out")), false,
       PathIn("相册"), PathIn("out") + "/", PathIn("IMG_0001.JPG"), PathIn("single out") + "/", 3},
      {"a web address", w.batchBox, {QUrl(QStringLiteral("http://example.com/pictures/"))}, false,
       PathIn("相册"), PathIn("out") + "/", PathIn("IMG_0001.JPG"), PathIn("single out") + "/", 3},
      {"plain text on the batch panel", w.batchBox, {}, false,
       PathIn("相册"), PathIn("out") + "/", PathIn("IMG_0001.JPG"), PathIn("single out") + "/", 3},
      {"folder on the logo", w.logoPicture, Local(PathIn("other")), false,
       PathIn("相册"), PathIn("out") + "/", PathIn("IMG_0001.JPG"), PathIn("single out") + "/", 3},
      {"folder on the banner", w.bannerCanvas, Local(PathIn("other")), false,
       PathIn("相册"), PathIn("out") + "/", PathIn("IMG_0001.JPG"), PathIn("single out") + "/", 3},
  };
  // SCOPED_TRACE tags every failure with the case name, since all cases share the same
  // expectations.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Drag drag = DragOnto(&w, c.part, c.urls);
    EXPECT_EQ(drag.accepted, c.accepted);
    // A copy, never a move: the file manager must keep what was dragged.
    if (drag.accepted) {
      EXPECT_EQ(drag.as, Qt::CopyAction);
    }
    EXPECT_EQ(Text(w.sourceFolderEdit), c.source);
    EXPECT_EQ(Text(w.targetFolderEdit), c.target);
    EXPECT_EQ(Text(w.pictureFileEdit), c.picture);
    EXPECT_EQ(Text(w.saveFolderEdit), c.save);
    EXPECT_EQ(platform::ListRowCount(w.pictureList), c.rows);
  }
  // No message box and no folder picker appear. Progress is counted once for each accepted drop
  // that scans a folder: the batch panel, the source box and the picture list make 3. The target
  // box does not scan.
  EXPECT_TRUE(services.Messages().empty());
  EXPECT_EQ(services.EventsOf(ScriptedServices::Kind::PickFolder).size(), 0u);
  EXPECT_EQ(services.EventsOf(ScriptedServices::Kind::Progress).size(), 3u) << "one scan a drop";
  // The list cell at (1, 1) is expected to hold the path of other's b.BMP, with its upper-case
  // extension kept as found.
  EXPECT_EQ(platform::ListCellText(w.pictureList, 1, 1), PathIn("other/b.BMP"));
  // Where only a move is offered, nothing is taken.
  EXPECT_FALSE(DragOnto(&w, w.batchBox, Local(PathIn("other")), true, Qt::MoveAction).accepted);
  EXPECT_EQ(platform::ListRowCount(w.pictureList), 3);
  // The dragged folders still hold their files, so no drop moved anything out of them.
  for (const char* folder : {"相册", "other"}) {
    EXPECT_FALSE(testsupport::FolderEntries(PathIn(folder)).empty()) << folder;
  }
}

// What vanishes between the drag and the drop is refused with a message; nothing changes.
TEST_F(DesktopWindowTest, WhatVanishesBeforeTheDropIsSaidAndChangesNothing) {
  // One folder and one picture, each used for the drop zones that would otherwise take it.
  ASSERT_EQ(mkdir(PathIn("gone soon").c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("gone soon.png"), "x"));
  ScriptedServices services;
  Show(services);
  app::MainWindow& w = *window_;
  // In each case the path passes the move's check and is renamed away just before the drop. The
  // window must notice its absence at drop time.
  const struct {
    QWidget* part;
    std::string path;
    std::string message;
  } cases[] = {
      {w.batchBox, PathIn("gone soon"), "“" + PathIn("gone soon") + "”不是文件夹或已不存在，请拖入一个文件夹。"},
      {w.targetFolderEdit, PathIn("gone soon"), "“" + PathIn("gone soon") + "”不是文件夹或已不存在，请拖入一个文件夹。"},
      {w.saveFolderEdit, PathIn("gone soon"), "“" + PathIn("gone soon") + "”不是文件夹或已不存在，请拖入一个文件夹。"},
      {w.pictureFileEdit, PathIn("gone soon.png"), "“" + PathIn("gone soon.png") + "”不是图片文件或已不存在，请拖入一张图片。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Events are cleared per case so that the count below covers only this drop.
    services.ClearEvents();
    const Drag drag = DragOnto(&w, c.part, Local(c.path), true, Qt::CopyAction, [&] {
      ASSERT_EQ(rename(c.path.c_str(), (c.path + ".away").c_str()), 0);
    });
    ASSERT_TRUE(drag.accepted);
    // Renames the path back, because the same folder serves three cases in a row.
    ASSERT_EQ(rename((c.path + ".away").c_str(), c.path.c_str()), 0);
    const auto messages = services.Messages();
    // The warning must be the only event: no scan, no progress and no picker.
    ASSERT_EQ(services.Events().size(), 1u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, c.message);
    EXPECT_EQ(messages[0].style, platform::MessageOk | platform::MessageIconWarning);
  }
  // None of the refused drops may have filled a box or added rows.
  for (QLineEdit* edit : {w.sourceFolderEdit, w.targetFolderEdit, w.pictureFileEdit, w.saveFolderEdit}) {
    EXPECT_EQ(Text(edit), "");
  }
  EXPECT_EQ(platform::ListRowCount(w.pictureList), 0);
}

// ---- the final box and the saved report

// Calls action once a visible modal dialog of that object name is up; ends it with a failure
// if it is still open long after, so that a test never hangs.
void WhenShown(const QString& name, std::function<void(QDialog*)> action) {
  // Polls every 20 ms through a timer parented to qApp. Timers keep firing inside a modal dialog's
  // own event loop, so the action runs while the code that opened the dialog is still blocked. The
  // dialog must be the active modal widget, carry the object name, be visible and be exposed.
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, name, action] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || dialog->objectName() != name || !dialog->isVisible() ||
        dialog->windowHandle() == nullptr || !dialog->windowHandle()->isExposed()) {
      return;
    }
    // Stopping the timer and deleting it later makes action run exactly once, even if the dialog
    // stays up.
    timer->stop();
    timer->deleteLater();
    // QPointer turns null if the dialog is deleted, so the check 60 s later never touches a freed
    // dialog.
    QPointer<QDialog> shown(dialog);
    action(dialog);
    QTimer::singleShot(60000, qApp, [shown] {
      if (shown && shown->isVisible()) {
        ADD_FAILURE() << "the dialog was left open";
        // done(0) ends the dialog's modal loop, which lets the blocked caller return and the test
        // finish.
        shown->done(0);
      }
    });
  });
  timer->start(20);
}

TEST_F(DesktopWindowTest, FinalBoxListsWhatWasNotConvertedAndSavesTheReport) {
  // The file browser the run opens at its end is a stand-in that does nothing.
  const std::string bin = PathIn("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::WriteFileText(bin + "/xdg-open", "#!/bin/sh\nexit 0\n"));
  ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
  // Restores PATH when the test leaves, including an early return from a failed ASSERT.
  struct SearchPath {
    const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ~SearchPath() { setenv("PATH", saved.c_str(), 1); }
  } searchPath;
  setenv("PATH", (bin + ":" + searchPath.saved).c_str(), 1);

  for (const char* folder : {"src", "out"}) ASSERT_EQ(mkdir(PathIn(folder).c_str(), 0755), 0);
  // One real 35×39 BMP and one file with a picture's name but no picture in it. The second file's
  // 180-character name gives the box's list a long first cell.
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Gradient(35, 39), "BMP", PathIn("src/a.bmp")));
  const std::string longName = "src/" + std::string(180, 'n') + "_坏的.jpg";
  ASSERT_TRUE(testsupport::WriteFileText(PathIn(longName), "not a picture"));
  platform::DesktopServices services;
  Show(services);
  // Calls the drop handler directly rather than through a drag, so the list holds both files
  // before the run.
  batch::OnSourceFolderDropped(app::BatchPanelOf(*window_), services, PathIn("src"));
  ASSERT_EQ(platform::ListRowCount(window_->pictureList), 2);
  platform::SetEditText(window_->targetFolderEdit, PathIn("out"));

  // These flags prove that the callbacks ran at all. Without them, a dialog that never appeared
  // would leave no failure.
  bool boxChecked = false, saveChecked = false;
  // Registered before the click because the click blocks until the final box is closed. The
  // callback therefore runs inside the box's modal loop.
  WhenShown(QStringLiteral("messageListBox"), [&](QDialog* box) {
    auto* table = box->findChild<QTableView*>(QStringLiteral("messageList"));
    ASSERT_NE(table, nullptr);
    EXPECT_GE(table->width(), 600);
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), Q(PathIn(longName)));
    EXPECT_EQ(table->model()->index(0, 1).data().toString(), QString::fromUtf8("无法识别的图片格式"));
    auto* save = box->findChild<QPushButton*>(QStringLiteral("messageListAction"));
    ASSERT_NE(save, nullptr);
    // Registered before the save button is clicked, for the same reason: the save dialog runs its
    // own modal loop within this callback.
    WhenShown(QStringLiteral("saveFileDialog"), [&](QDialog* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_NE(files, nullptr);
      EXPECT_EQ(files->windowTitle(), QString::fromUtf8("保存报告"));
      EXPECT_EQ(files->directory().absolutePath(), Q(PathIn("out")));
      auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name->text(), QString::fromUtf8("转换报告.csv"));
      saveChecked = true;
      // Return accepts the proposed name in the proposed folder, so the report lands at
      // out/转换报告.csv.
      QTest::keyClick(name, Qt::Key_Return);
    });
    QTest::mouseClick(save, Qt::LeftButton);
    // Back in the box, which stays open until its own button.
    EXPECT_TRUE(box->isVisible());
    boxChecked = true;
    // Closing the box through its Ok button is what lets click() below return.
    box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  window_->convertBatchButton->click();
  EXPECT_TRUE(boxChecked);
  EXPECT_TRUE(saveChecked);

  const auto bytes = testsupport::ReadFileBytes(PathIn("out/转换报告.csv"));
  const std::string report(bytes.begin(), bytes.end());
  // The report starts with the three bytes of the UTF-8 byte order mark, followed by the header
  // line. The header's length is find('\n') - 3 because the mark is skipped.
  EXPECT_EQ(report.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(report.substr(3, report.find('\n') - 3), "source,target,result,reason");
  // a.bmp is converted to out/a.bmp.jpg with result 1. The file that could not be read is only
  // checked by the start of its row.
  EXPECT_NE(report.find("\n" + PathIn("src/a.bmp") + "," + PathIn("out/a.bmp.jpg") + ",1,converted\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\n" + PathIn(longName) + ","), std::string::npos) << report;
}

}  // namespace
