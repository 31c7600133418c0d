// The desktop's progress window, on the real toolkit (offscreen), with work on another thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/desktop_services.h"

namespace {

// Work that counts to total, a step every few milliseconds, until it is told to stop.
class Work {
 public:
  explicit Work(int total, int stepMs) : total_(total) {
    thread_ = std::thread([this, stepMs] {
      while (done_ < total_ && !stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        ++done_;
      }
      ended_ = true;
    });
  }
  ~Work() {
    stop_ = true;
    thread_.join();
  }
  platform::ProgressView View() const {
    return {"步骤 " + std::to_string(done_.load()), done_.load(), total_, ended_.load()};
  }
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

const platform::ProgressWindow kWindow{"正在转换", "取消", 0};

TEST(ProgressWindowTest, EscapeAndTheButtonCancelOnceAndTheWindowWaitsForTheWork) {
  for (bool escape : {true, false}) {
    Work work(1000, 5);
    bool shownWithItsParts = false, stayedAfterCancel = false;
    QTimer::singleShot(200, [&] {
      auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(window, nullptr);
      shownWithItsParts = window->windowTitle() == QString::fromUtf8("正在转换") &&
                          window->findChild<QLabel*>()->text().startsWith(QString::fromUtf8("步骤 ")) &&
                          window->findChild<QProgressBar*>()->maximum() == 1000 &&
                          window->findChild<QPushButton*>()->text() == QString::fromUtf8("取消");
      if (escape) {
        QTest::keyClick(window, Qt::Key_Escape);
        QTest::keyClick(window, Qt::Key_Escape);
      } else {
        QTest::mouseClick(window->findChild<QPushButton*>(), Qt::LeftButton);
      }
      stayedAfterCancel = window->isVisible();
    });
    platform::DesktopServices services;
    services.ShowProgress(kWindow, [&] { return work.View(); }, [&] { work.Stop(); });
    EXPECT_TRUE(shownWithItsParts);
    EXPECT_TRUE(stayedAfterCancel) << "the window waits for the rows in flight";
    EXPECT_EQ(work.Cancels(), 1);
    EXPECT_LT(work.Done(), 1000);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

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

// Before the window appears the program's windows take no input, and a request to close one
// does nothing, as it does nothing while the window is shown.
TEST(ProgressWindowTest, WindowsCannotBeClosedWhileTheWorkRuns) {
  QWidget main;
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  QTimer::singleShot(50, [&main] { main.close(); });
  Work work(40, 5);
  platform::DesktopServices services;
  services.ShowProgress({"正在查找图片", "取消", 5000}, [&] { return work.View(); }, [&] { work.Stop(); });
  EXPECT_EQ(work.Done(), 40);
  EXPECT_TRUE(main.isVisible());
}

}  // namespace
