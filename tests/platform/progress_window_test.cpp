// The desktop's progress window, on the real toolkit on an X display of its own (xvfb-run), with
// work on another thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/desktop_services.h"

namespace {

// Work that counts to total, a step every few milliseconds, until it is told to stop.
class Work {
 public:
  // The thread starts at once and adds one to done_ every stepMs until it reaches total or stop_
  // is set, so Work(40, 5) ends after about 200 ms.
  explicit Work(int total, int stepMs) : total_(total) {
    thread_ = std::thread([this, stepMs] {
      while (done_ < total_ && !stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        ++done_;
      }
      // Set whether the count finished or was stopped; View passes it as the last field, and that
      // is how the window learns the work is over.
      ended_ = true;
    });
  }
  // Stopping and joining before the members go keeps the thread from outliving the counters it
  // touches.
  ~Work() {
    stop_ = true;
    thread_.join();
  }
  // ShowProgress polls this; done_ is read twice, so the text and the count can differ by a step.
  platform::ProgressView View() const {
    return {"步骤 " + std::to_string(done_.load()), done_.load(), total_, ended_.load()};
  }
  // Counting the calls lets a test check that cancelling reaches the work exactly once.
  void Stop() {
    ++cancels_;
    stop_ = true;
  }
  int Cancels() const { return cancels_; }
  int Done() const { return done_; }

 private:
  const int total_;
  std::atomic<int> done_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> cancels_{0};
  std::thread thread_;
};

// The third field is 0 here. With 2000, a job of about 50 ms shows no window at all (see the
// second test).
const platform::ProgressWindow kWindow{"正在转换", "取消", 0};

TEST(ProgressWindowTest, EscapeAndTheButtonCancelOnceAndTheWindowWaitsForTheWork) {
  for (bool escape : {true, false}) {
    Work work(1000, 5);
    bool shownWithItsParts = false, stayedAfterCancel = false;
    // ShowProgress blocks in its own event loop, so the check is queued beforehand and runs inside
    // that loop 200 ms in; an ASSERT in it leaves only the lambda.
    QTimer::singleShot(200, [&] {
      auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(window, nullptr);
      shownWithItsParts = window->windowTitle() == QString::fromUtf8("正在转换") &&
                          window->findChild<QLabel*>()->text().startsWith(QString::fromUtf8("步骤 ")) &&
                          window->findChild<QProgressBar*>()->maximum() == 1000 &&
                          window->findChild<QPushButton*>()->text() == QString::fromUtf8("取消");
      // Escape is pressed twice to show that a second press does not cancel again.
      if (escape) {
        QTest::keyClick(window, Qt::Key_Escape);
        QTest::keyClick(window, Qt::Key_Escape);
      } else {
        QTest::mouseClick(window->findChild<QPushButton*>(), Qt::LeftButton);
      }
      // Right after the cancel the window must still be shown, because it closes only when the
      // work reports that it has ended.
      stayedAfterCancel = window->isVisible();
    });
    platform::DesktopServices services;
    services.ShowProgress(kWindow, [&] { return work.View(); }, [&] { work.Stop(); });
    EXPECT_TRUE(shownWithItsParts);
    EXPECT_TRUE(stayedAfterCancel) << "the window waits for the rows in flight";
    EXPECT_EQ(work.Cancels(), 1);
    // Fewer than 1000 steps means the cancel really stopped the work before its roughly 5 seconds.
    EXPECT_LT(work.Done(), 1000);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

// A 5 ms timer notes whether any modal widget ever appears. The 50 ms job under the 2000 setting
// must show none, and the 200 ms job under kWindow must show one that closes with no cancel.
TEST(ProgressWindowTest, ShortWorkShowsNoWindowAndLongWorkEndsItByItself) {
  bool appeared = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] { appeared |= QApplication::activeModalWidget() != nullptr; });
  watch.start(5);
  {
    Work work(10, 5);
    platform::DesktopServices services;
    services.ShowProgress({"正在查找图片", "取消", 2000}, [&] { return work.View(); }, [&] { work.Stop(); });
    EXPECT_EQ(work.Done(), 10);
  }
  EXPECT_FALSE(appeared);
  {
    Work work(40, 5);
    platform::DesktopServices services;
    services.ShowProgress(kWindow, [&] { return work.View(); }, [&] { work.Stop(); });
    EXPECT_EQ(work.Done(), 40);
    EXPECT_EQ(work.Cancels(), 0);
  }
  EXPECT_TRUE(appeared);
}

// A window that takes every drop.
class TakesDrops : public QWidget {
 public:
  // Accepting every enter, move and drop means a refused drop in the test can only come from the
  // progress window's blocking.
  TakesDrops() { setAcceptDrops(true); }
  int drops = 0;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
  void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
  void dropEvent(QDropEvent* event) override {
    ++drops;
    event->acceptProposedAction();
  }
};

// Sends a drag of a folder over the window and drops it; whether the window took it.
bool DropOn(QWidget* window) {
  // The events go to the window handle, so they take the same path as drops from the window
  // system; the result is true only if both events were accepted.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp"))});
  const QPoint at = window->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window->windowHandle(), &enter);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window->windowHandle(), &drop);
  return enter.isAccepted() && drop.isAccepted();
}

// Before the window appears the program's windows take no input: a request to close one does
// nothing, and a drop is refused, as while the window is shown.
TEST(ProgressWindowTest, WindowsCannotBeClosedOrTakeDropsWhileTheWorkRuns) {
  TakesDrops main;
  main.resize(200, 100);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  bool droppedWhileWorking = true;
  // Fired 50 ms into the work, while ShowProgress is running; the drop and the close must both
  // have no effect.
  QTimer::singleShot(50, [&main, &droppedWhileWorking] {
    droppedWhileWorking = DropOn(&main);
    main.close();
  });
  Work work(40, 5);
  platform::DesktopServices services;
  services.ShowProgress({"正在查找图片", "取消", 5000}, [&] { return work.View(); }, [&] { work.Stop(); });
  EXPECT_EQ(work.Done(), 40);
  EXPECT_TRUE(main.isVisible());
  EXPECT_FALSE(droppedWhileWorking);
  EXPECT_EQ(main.drops, 0);
  // Once the work is over the window takes drops again.
  EXPECT_TRUE(DropOn(&main));
  EXPECT_EQ(main.drops, 1);
}

// Every line of the window whole, at any font size and padding the skin's style sheet may give:
// the run's three lines (counts, a long file name, rate and time left) and the scan's one.
TEST(ProgressWindowTest, EveryLineFitsItsLabelWhateverTheFont) {
  // The skin's style sheet comes from a path the build defines; each style below adds font size or
  // padding on top of it.
  QFile skin(QStringLiteral(ZEPHLORA_TEST_SKIN_SHEET));
  ASSERT_TRUE(skin.open(QIODevice::ReadOnly));
  const QString sheet = QString::fromUtf8(skin.readAll());
  // A name of more than 200 characters cannot fit, so the label has to cut it.
  const std::string longName = "IMG_" + std::string(200, '7') + "_春节全家福.jpg";
  const struct {
    const char* name;
    QString sheet;
  } styles[] = {
      {"no skin", QString()},
      {"the skin", sheet},
      {"the skin, small", sheet + "QWidget { font-size: 9px; }"},
      {"the skin, large", sheet + "QWidget { font-size: 26px; }"},
      {"the skin, padded labels", sheet + "QLabel { padding: 6px; font-size: 15px; }"},
  };
  const struct {
    const char* title;
    int lines;
    std::string text;
  } windows[] = {
      {"正在转换", 3, "已转换 19 / 153\n" + longName + "\n每秒 12 张，约剩 40 秒"},
      {"正在查找图片", 1, "已查找 12345 个文件夹，找到 1234567 张图片"},
  };
  for (const auto& style : styles) {
    for (const auto& window : windows) {
      SCOPED_TRACE(std::string(style.name) + ", " + window.title);
      // Set per case and cleared after the loops, so later tests get the default style.
      qApp->setStyleSheet(style.sheet);
      std::atomic<bool> stop{false};
      int checkedLabels = 0;
      // After 300 ms the labels are measured. stop is set on every path, so the view reports the
      // work as ended and ShowProgress returns even when no window is found.
      QTimer::singleShot(300, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
          ADD_FAILURE() << "no progress window";
          stop = true;
          return;
        }
        const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
        EXPECT_EQ(labels.size(), window.lines);
        for (QLabel* label : labels) {
          ++checkedLabels;
          // Each label must hold its text wrapped to its own width, at least one line high, at
          // least its size hint, and inside the dialog.
          const QRect room = label->contentsRect();
          const QRect needed = label->fontMetrics().boundingRect(
              QRect(0, 0, room.width(), 100000), static_cast<int>(label->alignment()), label->text());
          EXPECT_GE(room.height(), needed.height()) << label->text().toStdString();
          EXPECT_GE(room.height(), label->fontMetrics().height()) << label->text().toStdString();
          EXPECT_LE(needed.width(), room.width()) << label->text().toStdString();
          EXPECT_GE(label->height(), label->sizeHint().height());
          EXPECT_GE(label->width(), label->sizeHint().width());
          EXPECT_TRUE(dialog->rect().contains(label->geometry()));
        }
        // Short lines are shown whole; only the long file name is cut, in its middle.
        EXPECT_EQ(labels.front()->text().toStdString(), window.text.substr(0, window.text.find('\n')));
        if (window.lines == 3) {
          EXPECT_TRUE(labels[1]->text().startsWith(QStringLiteral("IMG_7")));
          EXPECT_TRUE(labels[1]->text().endsWith(QString::fromUtf8("全家福.jpg")));
          EXPECT_EQ(labels[2]->text(), QString::fromUtf8("每秒 12 张，约剩 40 秒"));
        }
        stop = true;
      });
      platform::DesktopServices services;
      // The fourth field gives the number of lines; the test expects that many labels. The view
      // always reports 19 of 153 and reports the work as ended once stop is set.
      services.ShowProgress({window.title, "取消", 0, window.lines},
                            [&] { return platform::ProgressView{window.text, 19, 153, stop.load()}; },
                            [&] { stop = true; });
      // This confirms that the timer ran and measured every label.
      EXPECT_EQ(checkedLabels, window.lines);
    }
  }
  qApp->setStyleSheet(QString());
}

}  // namespace
