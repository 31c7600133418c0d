// The desktop services on a real X display (run under xvfb-run): Qt's own message boxes and file
// dialogs, answered with real keys and clicks through the X server, and the file browser started
// through a stand-in xdg-open that writes down what it was given.
#include "platform/desktop_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_session.h"
#include "platform/process.h"
#include "support/test_support.h"

// Failures show Qt's texts as text.
void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace {

using namespace std::chrono_literals;
using platform::DesktopServices;

const std::string PictureFilter = "(*.bmp;*.jpg;*.gif;*.tiff;*.png)|*.bmp;*.jpg;*.gif;*.tiff;*.png";

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Lets the toolkit work for a while.
void Pump(int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  } while (!deadline.hasExpired());
}

// Calls action with the modal dialog that the code under test shows, once it is on the screen.
// A dialog that is still open long after is ended with a failure, so that a test never hangs.
void WhenShown(std::function<void(QDialog*)> action) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible() || dialog->windowHandle() == nullptr ||
        !dialog->windowHandle()->isExposed()) {
      return;
    }
    timer->stop();
    timer->deleteLater();
    QPointer<QDialog> shown(dialog);
    action(dialog);
    QTimer::singleShot(20000, qApp, [shown] {
      if (shown && shown->isVisible()) {
        ADD_FAILURE() << "the dialog was left open";
        shown->done(0);
      }
    });
  });
  timer->start(20);
}

// A button's text as the user reads it: without its mnemonic, "(&Y)" or "&".
QString Shown(QString text) {
  text.remove(QRegularExpression(QStringLiteral("\\(&.\\)$")));
  return text.remove(QLatin1Char('&'));
}

// Clicks the middle of a box's button with the real pointer.
bool Click(QMessageBox* box, QMessageBox::StandardButton which) {
  QAbstractButton* button = box->button(which);
  if (button == nullptr) return false;
  const QPoint at = button->mapTo(box, button->rect().center());
  return apptest::ClickAt(box->winId(), at.x(), at.y());
}

class DesktopTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: run under xvfb-run";
    if (!apptest::HaveXdotool()) GTEST_SKIP() << "xdotool is missing";
  }

  DesktopServices services;
};

// ---- message boxes

struct BoxStyle {
  int style;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton byDefault;
  QMessageBox::Icon icon;
  int answerOnReturn;
};

// The styles the program shows: plain OK, OK with the information icon, the fatal error box,
// and the Yes/No offer of the update check.
const BoxStyle Styles[] = {
    {platform::MessageOk, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::NoIcon, platform::AnswerOk},
    {platform::MessageOk | platform::MessageIconInformation, QMessageBox::Ok, QMessageBox::Ok,
     QMessageBox::Information, platform::AnswerOk},
    {platform::MessageOk | platform::MessageIconError, QMessageBox::Ok, QMessageBox::Ok,
     QMessageBox::Critical, platform::AnswerOk},
    {platform::MessageYesNo, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
     QMessageBox::NoIcon, platform::AnswerYes},
};

TEST_F(DesktopTest, EachBoxStyleShowsItsButtonsIconAndDefault) {
  for (const BoxStyle& style : Styles) {
    SCOPED_TRACE(::testing::Message() << "style " << style.style);
    WhenShown([&style](QDialog* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), Q("信息："));  // none given
      EXPECT_EQ(box->text(), Q("文件已成功保存到/tmp/输出"));
      EXPECT_EQ(box->standardButtons(), style.buttons);
      EXPECT_EQ(box->buttons().size(), style.buttons == QMessageBox::Ok ? 1 : 2);
      EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(style.byDefault));
      EXPECT_EQ(box->icon(), style.icon);
      EXPECT_TRUE(box->isModal());
      EXPECT_TRUE(apptest::PressKey(box->winId(), "Return"));
    });
    EXPECT_EQ(services.MessageBox("文件已成功保存到/tmp/输出", style.style), style.answerOnReturn);
  }
}

TEST_F(DesktopTest, YesNoBoxEndsOnlyWithYesOrNo) {
  const struct {
    QMessageBox::StandardButton button;
    int answer;
  } cases[] = {{QMessageBox::Yes, 5}, {QMessageBox::No, 6}};
  for (const auto& c : cases) {
    WhenShown([&c](QDialog* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_NE(box, nullptr);
      EXPECT_FALSE(box->windowFlags() & Qt::WindowCloseButtonHint);
      EXPECT_TRUE(apptest::PressKey(box->winId(), "Escape"));
      Pump(400);
      EXPECT_TRUE(box->isVisible()) << "Escape ended the box";
      EXPECT_TRUE(apptest::CloseWindow(box->winId()));
      Pump(400);
      EXPECT_TRUE(box->isVisible()) << "the close request ended the box";
      EXPECT_TRUE(Click(box, c.button));
    });
    EXPECT_EQ(services.MessageBox("发现软件有最新版本,是否进行在线更新到最新版本?", platform::MessageYesNo,
                                  "软件更新提示:"),
              c.answer);
  }
}

TEST_F(DesktopTest, OkBoxesEndWithEscapeOrCloseAsOk) {
  for (int style : {0, platform::MessageOk | platform::MessageIconInformation}) {
    for (bool byEscape : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "style " << style << (byEscape ? " Escape" : " close"));
      WhenShown([byEscape](QDialog* dialog) {
        EXPECT_TRUE(byEscape ? apptest::PressKey(dialog->winId(), "Escape")
                             : apptest::CloseWindow(dialog->winId()));
      });
      EXPECT_EQ(services.MessageBox("转换完毕", style), platform::AnswerOk);
    }
  }
}

// ---- the open-file dialog

// The names the dialog lists in its current folder, once it has read them.
std::vector<std::string> Listed(QFileDialog* dialog, size_t expected) {
  auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
  std::vector<std::string> names;
  if (list == nullptr) return names;
  QDeadlineTimer deadline(10000);
  do {
    names.clear();
    QAbstractItemModel* model = list->model();
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row) {
      const QModelIndex index = model->index(row, 0, root);
      if (model->flags(index) & Qt::ItemIsEnabled) {
        names.push_back(index.data().toString().toStdString());
      }
    }
    std::sort(names.begin(), names.end());
    if (names.size() == expected) break;
    Pump(50);
  } while (!deadline.hasExpired());
  return names;
}

TEST_F(DesktopTest, OpenFileDialogShowsItsEntryByNameAndMatchesAnyCase) {
  const std::string folder = PathIn("图片");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  for (const char* name : {"a.BMP", "b.jpg", "c.Png", "d.TIFF", "e.gif", "f.txt", "g.jpeg", "h.tif",
                           "i.png.txt"}) {
    ASSERT_TRUE(testsupport::WriteFileText(folder + "/" + name, "x"));
  }
  WhenShown([&folder](QDialog* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->windowTitle(), QStringLiteral("Open"));
    auto* types = files->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 1);
    EXPECT_EQ(types->itemText(0), QStringLiteral("(*.bmp;*.jpg;*.gif;*.tiff;*.png)"));
    EXPECT_EQ(types->currentIndex(), 0);
    files->setDirectory(Q(folder));
    EXPECT_EQ(Listed(files, 5),
              (std::vector<std::string>{"a.BMP", "b.jpg", "c.Png", "d.TIFF", "e.gif"}));
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("c.Png"));
    EXPECT_TRUE(apptest::PressKey(files->winId(), "Return"));
  });
  const platform::OpenFileAnswer chosen = services.OpenFile(PictureFilter);
  EXPECT_TRUE(chosen.confirmed);
  EXPECT_EQ(chosen.path, folder + "/c.Png");

  WhenShown([](QDialog* dialog) { EXPECT_TRUE(apptest::PressKey(dialog->winId(), "Escape")); });
  const platform::OpenFileAnswer cancelled = services.OpenFile(PictureFilter);
  EXPECT_FALSE(cancelled.confirmed);
  EXPECT_EQ(cancelled.path, "");
}

// ---- a box with a list, and the save-file dialog

// A report of a hundred rows, one of them with a path far wider than the screen.
platform::MessageList ReportList(int* pressed) {
  platform::MessageList list;
  list.firstHeading = "文件";
  list.secondHeading = "原因";
  for (int row = 0; row < 100; ++row) {
    list.rows.emplace_back("/home/用户/图片/2024/春节/IMG_" + std::to_string(1000 + row) + ".JPG",
                           "无法识别的图片格式");
  }
  list.rows[7].first = "/srv/" + std::string(400, 'd') + "/很长的名字.jpg";  // wider than the screen
  list.actionText = "保存报告…";
  list.action = [pressed] { ++*pressed; };
  return list;
}

QPushButton* ActionButton(QDialog* box) {
  return box->findChild<QPushButton*>(QStringLiteral("messageListAction"));
}

TEST_F(DesktopTest, ListBoxShowsEveryRowWholeAndItsButtonKeepsItOpen) {
  int pressed = 0;
  const platform::MessageList list = ReportList(&pressed);
  WhenShown([&](QDialog* box) {
    EXPECT_EQ(box->windowTitle(), Q("信息："));
    EXPECT_TRUE(box->isModal());
    auto* text = box->findChild<QLabel*>(QStringLiteral("messageText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), Q("转换完毕"));
    auto* line = box->findChild<QLabel*>(QStringLiteral("messageInformative"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), Q("已转换 3 张，100 张未转换"));
    auto* table = box->findChild<QTableView*>(QStringLiteral("messageList"));
    ASSERT_NE(table, nullptr);
    EXPECT_GE(table->width(), 600);
    EXPECT_LE(box->width(), box->screen()->availableGeometry().width());
    ASSERT_EQ(table->model()->rowCount(), 100);
    EXPECT_EQ(table->model()->headerData(0, Qt::Horizontal).toString(), Q("文件"));
    EXPECT_EQ(table->model()->headerData(1, Qt::Horizontal).toString(), Q("原因"));
    EXPECT_EQ(table->model()->index(7, 0).data().toString(), Q(list.rows[7].first));
    // Every row on one line: the paths whole, the reasons in view beside the one path longer
    // than the screen, which is cut in its middle and whole in its tooltip.
    const QFontMetrics metrics = table->fontMetrics();
    EXPECT_FALSE(table->wordWrap());
    EXPECT_GE(table->columnWidth(0), metrics.horizontalAdvance(Q(list.rows[0].first)));
    EXPECT_LT(table->columnWidth(0), metrics.horizontalAdvance(Q(list.rows[7].first)));
    EXPECT_EQ(table->textElideMode(), Qt::ElideMiddle);
    EXPECT_EQ(table->model()->index(7, 0).data(Qt::ToolTipRole).toString(), Q(list.rows[7].first));
    EXPECT_LE(table->columnViewportPosition(1) + metrics.horizontalAdvance(Q("无法识别的图片格式")),
              table->viewport()->width());
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(table->rowHeight(0), table->verticalHeader()->defaultSectionSize());
    EXPECT_GE(table->rowHeight(0), metrics.boundingRect(Q(list.rows[0].first)).height());
    // The rows can be copied as text.
    table->selectRow(7);
    table->setFocus();
    EXPECT_TRUE(apptest::PressKey(box->winId(), "ctrl+c"));
    Pump(300);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), Q(list.rows[7].first + "\t无法识别的图片格式\n"));
    // Its button acts and leaves the box open; the box's own button ends it.
    QPushButton* save = ActionButton(box);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), Q("保存报告…"));
    const QPoint at = save->mapTo(box, save->rect().center());
    EXPECT_TRUE(apptest::ClickAt(box->winId(), at.x(), at.y()));
    Pump(400);
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(apptest::PressKey(box->winId(), "Return"));
  });
  EXPECT_EQ(services.MessageBox("转换完毕", platform::MessageOk, "", "已转换 3 张，100 张未转换", list),
            platform::AnswerOk);
  EXPECT_EQ(pressed, 1);

  // Escape and the close button end it as OK, as they end the plain box.
  for (bool byEscape : {true, false}) {
    WhenShown([byEscape](QDialog* box) {
      EXPECT_EQ(box->objectName(), QStringLiteral("messageListBox"));
      EXPECT_TRUE(byEscape ? apptest::PressKey(box->winId(), "Escape")
                           : apptest::CloseWindow(box->winId()));
    });
    EXPECT_EQ(services.MessageBox("转换已取消", platform::MessageOk, "", "", list), platform::AnswerOk);
  }
  // Without rows it is the plain box.
  WhenShown([](QDialog* box) {
    EXPECT_NE(qobject_cast<QMessageBox*>(box), nullptr);
    EXPECT_TRUE(apptest::PressKey(box->winId(), "Return"));
  });
  EXPECT_EQ(services.MessageBox("转换完毕", platform::MessageOk, "", "", platform::MessageList{}),
            platform::AnswerOk);
}

// The name the user types, with the filter's extension added when it has none.
TEST_F(DesktopTest, SaveFileDialogAnswersTheChosenPath) {
  const std::string folder = PathIn("报告");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const struct {
    const char* typed;
    std::string answer;
  } cases[] = {
      {"本月", folder + "/本月.csv"},
      {"report.csv", folder + "/report.csv"},
  };
  for (const auto& c : cases) {
    WhenShown([&](QDialog* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_NE(files, nullptr);
      EXPECT_EQ(files->windowTitle(), Q("保存报告"));
      EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
      auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name->text(), Q("转换报告.csv"));
      name->setText(Q(c.typed));
      EXPECT_TRUE(apptest::PressKey(files->winId(), "Return"));
    });
    EXPECT_EQ(services.PickSaveFile("保存报告", folder + "/转换报告.csv", "CSV 文件|*.csv"), c.answer);
  }
  WhenShown([](QDialog* dialog) { EXPECT_TRUE(apptest::PressKey(dialog->winId(), "Escape")); });
  EXPECT_EQ(services.PickSaveFile("保存报告", folder + "/转换报告.csv", "CSV 文件|*.csv"), "");
  EXPECT_TRUE(testsupport::FolderEntries(folder).empty()) << "the dialog itself writes nothing";
}

// ---- exploring a folder

std::string PercentDecoded(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

class ExploreTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) return;
    savedDirectory_ = platform::CurrentDirectory();
    savedPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // The stand-in for the desktop's opener writes down its argument, one line per call.
    const std::string bin = PathIn("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    record_ = PathIn("opened.txt");
    ASSERT_TRUE(testsupport::WriteFileText(
        bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_ + "'\n"));
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
    setenv("PATH", (bin + ":" + savedPath_).c_str(), 1);
  }

  void TearDown() override {
    if (!savedDirectory_.empty()) platform::SetCurrentDirectory(savedDirectory_);
    if (!savedPath_.empty()) setenv("PATH", savedPath_.c_str(), 1);
    DesktopTest::TearDown();
  }

  // The lines written by the opener so far, once there are count of them.
  std::vector<std::string> Opened(size_t count) {
    std::vector<std::string> lines;
    QDeadlineTimer deadline(10000);
    do {
      const auto bytes = testsupport::ReadFileBytes(record_);
      lines.clear();
      std::string line;
      for (uint8_t byte : bytes) {
        if (byte == '\n') {
          lines.push_back(line);
          line.clear();
        } else {
          line += static_cast<char>(byte);
        }
      }
      if (lines.size() >= count) break;
      Pump(50);
    } while (!deadline.hasExpired());
    return lines;
  }

  std::string record_;

 private:
  std::string savedDirectory_;
  std::string savedPath_;
};

TEST_F(ExploreTest, RelativeFolderOpensUnderTheCurrentDirectoryByteForByte) {
  const std::string current = PathIn("当前 目录");
  ASSERT_EQ(mkdir(current.c_str(), 0755), 0);
  ASSERT_TRUE(platform::SetCurrentDirectory(current));
  const struct {
    const char* folder;
    std::string path;
  } cases[] = {
      {"out", current + "/out"},
      {"out/../其他 文件夹", current + "/out/../其他 文件夹"},
      {"./a b", current + "/./a b"},
      {"raw\xFF\xFE name", current + "/raw\xFF\xFE name"},  // not UTF-8
      {"/srv/图片/", "/srv/图片/"},
      {"/tmp/50%;#?x", "/tmp/50%;#?x"},
  };
  size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // An empty folder text opens nothing; the next call's line follows the last one.
    services.Explore("");
    services.Explore(c.folder);
    const std::vector<std::string> opened = Opened(++count);
    ASSERT_EQ(opened.size(), count);
    const std::string& url = opened.back();
    ASSERT_EQ(url.rfind("file:///", 0), 0u) << url;
    EXPECT_EQ(PercentDecoded(url.substr(7)), c.path) << url;
  }
}

// ---- the toolkit's language

// Tests that run only in a copy of this program started by RunInLocale, whose environment names
// the language; the variable tells which of them is meant.
const char* const LocaleChild = "ZEPHLORA_TEST_LOCALE_CHILD";

bool IsLocaleChild(const char* test) {
  const char* chosen = std::getenv(LocaleChild);
  return chosen != nullptr && std::strcmp(chosen, test) == 0;
}

class SystemLanguage : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: run under xvfb-run";
    if (!apptest::HaveXdotool()) GTEST_SKIP() << "xdotool is missing";
  }

  // Runs this program's test InLocale.test alone, with LC_ALL and LANG set to locale and no
  // LANGUAGE; its exit code, or -1 when it did not end in time. Its output goes to output.
  int RunInLocale(const std::string& locale, const std::string& test, std::string* output) {
    std::vector<std::string> variables = apptest::EnvironmentWithLocale(locale);
    variables.push_back(std::string(LocaleChild) + "=" + test);
    std::vector<char*> environment;
    for (std::string& entry : variables) environment.push_back(entry.data());
    environment.push_back(nullptr);
    std::string filter = "--gtest_filter=InLocale." + test;
    const std::string log = PathIn(test + ".log");

    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      char program[] = "/proc/self/exe";
      char* arguments[] = {program, filter.data(), nullptr};
      execve(program, arguments, environment.data());
      _exit(127);
    }
    const std::optional<int> code = apptest::WaitForExit(pid, 120s);
    apptest::Stop(pid);
    const auto bytes = testsupport::ReadFileBytes(log);
    output->assign(bytes.begin(), bytes.end());
    return code.value_or(-1);
  }
};

// The program speaks Chinese, so Qt's own buttons and dialogs do too under every locale: the
// plain C locale of a server or a container, a Chinese desktop, and Taiwan's Traditional script.
TEST_F(SystemLanguage, EveryLocaleGetsQtsChineseDialogsAndButtons) {
  const struct {
    const char* locale;
    const char* child;
  } cases[] = {
      {"C.UTF-8", "Simplified"},
      {"zh_CN.UTF-8", "Simplified"},
      {"zh_TW.UTF-8", "Traditional"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    std::string output;
    EXPECT_EQ(RunInLocale(c.locale, c.child, &output), 0) << output;
    EXPECT_NE(output.find(std::string("[       OK ] InLocale.") + c.child), std::string::npos)
        << output;
  }
}

TEST(ToolkitLanguagesTest, TraditionalWhereItIsWrittenSimplifiedEverywhere) {
  const struct {
    const char* locale;
    std::vector<std::string> languages;
  } cases[] = {
      {"zh_TW", {"zh_TW", "zh_CN"}}, {"zh_HK", {"zh_TW", "zh_CN"}}, {"zh_MO", {"zh_TW", "zh_CN"}},
      {"zh_CN", {"zh_CN"}},          {"zh_SG", {"zh_CN"}},          {"C", {"zh_CN"}},
      {"en_US", {"zh_CN"}},          {"sw_KE", {"zh_CN"}},          {"", {"zh_CN"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ToolkitLanguages(c.locale), c.languages) << c.locale;
  }
}

// What the user of a language meets: the standard buttons and the open-file dialog's default
// title in that language; the program's own texts and the pickers' given titles unchanged.
void ExpectDialogTexts(const QString& ok, const QString& yes, const QString& no,
                       const QString& openTitle) {
  DesktopServices services;
  WhenShown([&ok](QDialog* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), Q("提示:"));
    EXPECT_EQ(box->text(), Q("你使用的版本已停止使用，请下载最新版本使用！"));
    EXPECT_EQ(Shown(box->button(QMessageBox::Ok)->text()), ok);
    EXPECT_TRUE(apptest::PressKey(box->winId(), "Return"));
  });
  EXPECT_EQ(services.MessageBox("你使用的版本已停止使用，请下载最新版本使用！",
                                platform::MessageOk | platform::MessageIconInformation, "提示:"),
            platform::AnswerOk);

  WhenShown([&yes, &no](QDialog* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), Q("信息："));
    EXPECT_EQ(Shown(box->button(QMessageBox::Yes)->text()), yes);
    EXPECT_EQ(Shown(box->button(QMessageBox::No)->text()), no);
    EXPECT_TRUE(Click(box, QMessageBox::No));
  });
  EXPECT_EQ(services.MessageBox("是否继续?", platform::MessageYesNo), platform::AnswerNo);

  WhenShown([&openTitle](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), openTitle);
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->itemText(0), QStringLiteral("(*.bmp;*.jpg;*.gif;*.tiff;*.png)"));
    EXPECT_TRUE(apptest::PressKey(dialog->winId(), "Escape"));
  });
  EXPECT_FALSE(services.OpenFile(PictureFilter).confirmed);

  WhenShown([](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), Q("选择新图片文件夹"));
    EXPECT_TRUE(apptest::PressKey(dialog->winId(), "Escape"));
  });
  EXPECT_EQ(services.PickFolder("选择新图片文件夹"), "");
}

TEST(InLocale, Simplified) {
  if (!IsLocaleChild("Simplified")) GTEST_SKIP() << "runs in a copy started by SystemLanguage";
  ASSERT_TRUE(platform::InstallToolkitTranslations());
  ExpectDialogTexts(Q("确定"), Q("是"), Q("否"), Q("打开"));
}

TEST(InLocale, Traditional) {
  if (!IsLocaleChild("Traditional")) GTEST_SKIP() << "runs in a copy started by SystemLanguage";
  EXPECT_EQ(QLocale::system().name(), QStringLiteral("zh_TW"));
  ASSERT_TRUE(platform::InstallToolkitTranslations());
  ExpectDialogTexts(Q("確定"), Q("是"), Q("否"), Q("開啟"));
}

}  // namespace
