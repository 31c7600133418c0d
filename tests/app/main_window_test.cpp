/*
 * Tests the main window as built and the platform helpers that read and fill its controls, with no
 * program start-up around them. Each test makes its own window on an address no test serves. Some
 * tests read the expected layout table, which gives each control's name, class, parent, place and
 * texts. Others cover the batch options' window, the spin boxes and their key order, the window's
 * frame, fonts and list setup, and the height of the dropped lists under three looks. The last
 * ones call the list, combo, edit and filter helpers directly and drive the desktop's real
 * open-file dialog with a timer.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QWebEngineView>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/controls.h"
#include "platform/desktop_services.h"
#include "engine/formats.h"
#include "startup_fixture.h"
#include "support/test_support.h"

namespace {

// The banner's address is built from this, as the window-frame test checks with Site +
// "/ad/qduser.htm".
const std::string Site = "http://127.0.0.1:9";

// The names and texts below are UTF-8 literals and are read as such before any comparison with
// Qt's strings.
QString Q(const char* text) {
  return QString::fromUtf8(text);
}

// Every test builds its own window, so nothing one test does to the controls is seen by the next.
std::unique_ptr<app::MainWindow> MakeWindow() {
  return std::make_unique<app::MainWindow>(Site);
}

// One expected control. Its place is relative to its parent, as QWidget::geometry gives it.
struct ControlLayout {
  const char* name;
  const char* kind;    // Qt class
  const char* parent;  // objectName of the parent
  QRect place;
  std::vector<const char*> texts;  // text, caption, title, items or column titles
};

// The 26 widgets of the window. With the two common dialogs they make the 28 members counted
// below. The banner view sits at a negative offset inside 画板1, so part of it lies outside its
// parent.
const std::vector<ControlLayout> Controls = {
    {"图片框1", "QLabel", "窗口", {0, 8, 104, 56}, {}},
    {"超文本浏览框1", "QWebEngineView", "画板1", {-8, -16, 512, 80}, {}},
    {"画板1", "QWidget", "窗口", {104, 8, 472, 60}, {}},
    {"超级列表框1", "QTableWidget", "窗口", {32, 344, 520, 72}, {"图片名称", "图片全路径"}},
    {"编辑框5", "QLineEdit", "分组框2", {88, 96, 112, 24}, {"zephlora"}},
    {"标签7", "QLabel", "分组框2", {16, 96, 64, 24}, {"图片名称："}},
    {"按钮6", "QPushButton", "分组框2", {432, 88, 104, 32}, {"开始转换"}},
    // The text's five, then the formats only the engine writes.
    {"组合框2", "QComboBox", "分组框2", {352, 96, 72, 20},
     {".jpg", ".gif", ".png", ".bmp", ".tiff", ".webp", ".avif", ".jxl"}},
    {"标签6", "QLabel", "分组框2", {208, 96, 144, 24}, {"请选择转换的目标格式："}},
    {"按钮5", "QPushButton", "分组框2", {464, 56, 72, 24}, {"打开.."}},
    {"按钮4", "QPushButton", "分组框2", {464, 24, 72, 24}, {"打开.."}},
    {"编辑框4", "QLineEdit", "分组框2", {88, 56, 360, 24}, {""}},
    {"标签5", "QLabel", "分组框2", {16, 56, 72, 24}, {"目标文件夹："}},
    {"编辑框3", "QLineEdit", "分组框2", {88, 24, 360, 24}, {""}},
    {"标签4", "QLabel", "分组框2", {16, 24, 64, 24}, {"图片文件："}},
    {"分组框2", "QGroupBox", "窗口", {16, 72, 560, 128}, {"单个图片格式转换"}},
    {"标签3", "QLabel", "分组框1", {16, 56, 88, 40}, {"新图片文件夹："}},
    {"按钮3", "QPushButton", "分组框1", {240, 96, 96, 32}, {"开始转换"}},
    {"标签2", "QLabel", "分组框1", {16, 104, 128, 24}, {"请选择转换的目标格式："}},
    // The text's ".jpg", then the other formats the engine writes.
    {"组合框1", "QComboBox", "分组框1", {152, 104, 72, 20}, {".jpg", ".png", ".webp", ".avif", ".jxl"}},
    {"按钮2", "QPushButton", "分组框1", {464, 64, 72, 24}, {"打开.."}},
    {"按钮1", "QPushButton", "分组框1", {464, 24, 72, 24}, {"打开.."}},
    {"编辑框2", "QLineEdit", "分组框1", {104, 64, 344, 24}, {""}},
    {"编辑框1", "QLineEdit", "分组框1", {104, 24, 344, 24}, {""}},
    {"标签1", "QLabel", "分组框1", {16, 24, 88, 24}, {"原图片文件夹："}},
    {"分组框1", "QGroupBox", "窗口", {16, 208, 560, 216}, {"批量图片格式转换"}},
};

// Gathers the texts each kind shows: every item of a combo box, every column title of a table, and
// one text for a label, edit box, button or group box. A plain QWidget or the web view gives none,
// which fits, since their rows in the table list no texts.
std::vector<QString> TextsOf(QWidget* control) {
  std::vector<QString> texts;
  if (auto* label = qobject_cast<QLabel*>(control)) texts.push_back(label->text());
  if (auto* edit = qobject_cast<QLineEdit*>(control)) texts.push_back(edit->text());
  if (auto* button = qobject_cast<QPushButton*>(control)) texts.push_back(button->text());
  if (auto* box = qobject_cast<QGroupBox*>(control)) texts.push_back(box->title());
  if (auto* combo = qobject_cast<QComboBox*>(control)) {
    for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i));
  }
  if (auto* list = qobject_cast<QTableWidget*>(control)) {
    for (int i = 0; i < list->columnCount(); ++i) texts.push_back(list->horizontalHeaderItem(i)->text());
  }
  return texts;
}

// Every control must be found by its name, have the listed class, parent and place, and be visible
// and enabled. Those listing texts must show exactly those.
TEST(MainWindow, HoldsItsControlsByNameKindParentPlaceAndTexts) {
  auto window = MakeWindow();
  EXPECT_EQ(window->objectName(), Q("窗口"));
  int widgets = 0;
  for (const ControlLayout& layout : Controls) {
    SCOPED_TRACE(layout.name);
    // findChild searches the whole tree, so controls nested in the group boxes or the banner
    // canvas are found from the window.
    auto* control = window->findChild<QWidget*>(Q(layout.name));
    ASSERT_NE(control, nullptr);
    ++widgets;
    EXPECT_EQ(QString(control->metaObject()->className()), Q(layout.kind));
    ASSERT_NE(control->parentWidget(), nullptr);
    EXPECT_EQ(control->parentWidget()->objectName(), Q(layout.parent));
    EXPECT_EQ(control->geometry(), layout.place);
    EXPECT_TRUE(control->isVisibleTo(window.get()));
    EXPECT_TRUE(control->isEnabled());
    if (!layout.texts.empty()) {
      std::vector<QString> expected;
      for (const char* text : layout.texts) expected.push_back(Q(text));
      EXPECT_EQ(TextsOf(control), expected);
    }
    // Only the kinds a user works with take Tab focus. Labels, group boxes and the plain banner
    // canvas must not.
    const bool tabStop = (control->focusPolicy() & Qt::TabFocus) != 0;
    const QString kind = Q(layout.kind);
    const bool shouldStop = kind == "QLineEdit" || kind == "QPushButton" || kind == "QComboBox" ||
                            kind == "QTableWidget" || kind == "QWebEngineView";
    EXPECT_EQ(tabStop, shouldStop);
  }
  // The two common dialogs are settings, not windows.
  for (const char* name : {"通用对话框1", "通用对话框2"}) {
    auto* dialog = window->findChild<app::CommonDialog*>(Q(name));
    ASSERT_NE(dialog, nullptr) << name;
    EXPECT_EQ(window->findChild<QWidget*>(Q(name)), nullptr);
  }
  EXPECT_EQ(window->pictureFileDialog->filter, app::PictureFileFilter());
  EXPECT_EQ(window->unusedFileDialog->filter, "");
  // 26 widgets from the table plus the two dialogs.
  EXPECT_EQ(widgets + 2, 28);
  // Each member holds the control of its role, which the skin and the tests find by name.
  const std::vector<std::pair<const QObject*, const char*>> members = {
      {window->logoPicture, "图片框1"},
      {window->bannerCanvas, "画板1"},
      {window->bannerView, "超文本浏览框1"},
      {window->pictureList, "超级列表框1"},
      {window->pictureFileDialog, "通用对话框1"},
      {window->unusedFileDialog, "通用对话框2"},
      {window->singlePictureBox, "分组框2"},
      {window->pictureFileLabel, "标签4"},
      {window->pictureFileEdit, "编辑框3"},
      {window->choosePictureButton, "按钮4"},
      {window->saveFolderLabel, "标签5"},
      {window->saveFolderEdit, "编辑框4"},
      {window->chooseSaveFolderButton, "按钮5"},
      {window->saveNameLabel, "标签7"},
      {window->saveNameEdit, "编辑框5"},
      {window->saveFormatLabel, "标签6"},
      {window->saveFormatCombo, "组合框2"},
      {window->convertPictureButton, "按钮6"},
      {window->batchBox, "分组框1"},
      {window->sourceFolderLabel, "标签1"},
      {window->sourceFolderEdit, "编辑框1"},
      {window->chooseSourceFolderButton, "按钮1"},
      {window->targetFolderLabel, "标签3"},
      {window->targetFolderEdit, "编辑框2"},
      {window->chooseTargetFolderButton, "按钮2"},
      {window->targetFormatLabel, "标签2"},
      {window->targetFormatCombo, "组合框1"},
      {window->convertBatchButton, "按钮3"},
  };
  // The member list must cover all 28 roles, so a member added to the window without a check here
  // changes nothing unseen.
  EXPECT_EQ(members.size(), 28u);
  for (const auto& member : members) {
    ASSERT_NE(member.first, nullptr) << member.second;
    EXPECT_EQ(member.first->objectName(), Q(member.second));
  }
}

// The batch panel's options take free space: their button lies inside the batch panel and over
// no control of the layout, visible or not, and their window holds a check box for each, both
// off, under the names the skin and the tests look for.
TEST(MainWindow, BatchOptionsTakeFreeSpaceAndMoveNothing) {
  // The options' button must lie inside the batch panel and overlap no other control that shares a
  // coordinate space with it.
  auto window = MakeWindow();
  auto* button = window->findChild<QPushButton*>(Q("按钮7"));
  ASSERT_EQ(button, window->batchOptionsButton);
  EXPECT_EQ(button->parentWidget(), window->batchBox);
  EXPECT_EQ(button->text(), Q("选项…"));
  const QRect place = button->geometry();
  EXPECT_EQ(place, QRect(464, 100, 72, 24));
  EXPECT_TRUE(window->batchBox->rect().contains(place));
  for (const ControlLayout& layout : Controls) {
    const QWidget* control = window->findChild<QWidget*>(Q(layout.name));
    // Controls inside 分组框2 or 画板1 are placed in other coordinates and cannot be compared this way,
    // so they are skipped.
    if (control->parentWidget() != window->batchBox && control->parentWidget() != window.get()) continue;
    // Controls of the window itself, in the batch panel's coordinates.
    const QRect other = control->parentWidget() == window->batchBox
                            ? control->geometry()
                            : control->geometry().translated(-window->batchBox->pos());
    // The batch panel holds the button, so it would always intersect it.
    if (control == window->batchBox) continue;
    EXPECT_FALSE(other.intersects(place)) << layout.name;
  }
  // The options' window exists from the start but stays hidden until it is opened.
  auto* options = window->findChild<QDialog*>(Q("窗口2"));
  ASSERT_EQ(options, window->batchOptionsWindow);
  EXPECT_EQ(options->windowTitle(), Q("选项"));
  EXPECT_FALSE(options->isVisible());
  const std::vector<std::pair<const char*, const char*>> checks = {{"选择框1", "保持文件夹结构"},
                                                                   {"选择框2", "跳过已转换的图片"}};
  for (const auto& check : checks) {
    auto* box = options->findChild<QCheckBox*>(Q(check.first));
    ASSERT_NE(box, nullptr) << check.first;
    EXPECT_EQ(box->text(), Q(check.second));
    EXPECT_FALSE(box->isChecked());
  }
  // The window's members must be these very boxes, not copies with the same names.
  EXPECT_EQ(options->findChild<QCheckBox*>(Q("选择框1")), window->keepFoldersCheck);
  EXPECT_EQ(options->findChild<QCheckBox*>(Q("选择框2")), window->skipConvertedCheck);
  EXPECT_EQ(options->findChild<QPushButton*>(Q("按钮8")), window->closeOptionsButton);
}

// The target's choices sit in the options' window after the two options before them, in the
// order the keys go: quality 1 to 100 at 75, the longest side off (its number 2000, 1 to 65535,
// taken only while ticked), the location kept. A spin box takes no number beyond its range.
TEST(MainWindow, TheTargetsChoicesFollowTheOptionsInTheirWindow) {
  // Each choice is found in the options' window under its name, then its text, range, start value
  // and place in the key order are checked.
  auto window = MakeWindow();
  QDialog* options = window->batchOptionsWindow;
  EXPECT_EQ(options->findChild<QLabel*>(Q("标签8")), window->qualityLabel);
  EXPECT_EQ(window->qualityLabel->text(), Q("质量："));
  EXPECT_EQ(options->findChild<QSpinBox*>(Q("调节器1")), window->qualitySpin);
  EXPECT_EQ(options->findChild<QCheckBox*>(Q("选择框3")), window->longestSideCheck);
  EXPECT_EQ(window->longestSideCheck->text(), Q("最长边不超过"));
  EXPECT_EQ(options->findChild<QSpinBox*>(Q("调节器2")), window->longestSideSpin);
  EXPECT_EQ(options->findChild<QLabel*>(Q("标签9")), window->longestSideUnitLabel);
  EXPECT_EQ(window->longestSideUnitLabel->text(), Q("像素"));
  EXPECT_EQ(options->findChild<QCheckBox*>(Q("选择框4")), window->stripLocationCheck);
  EXPECT_EQ(window->stripLocationCheck->text(), Q("去除位置信息"));

  const struct {
    QSpinBox* box;
    int low, high, value;
  } numbers[] = {{window->qualitySpin, 1, 100, 75}, {window->longestSideSpin, 1, 65535, 2000}};
  for (const auto& number : numbers) {
    SCOPED_TRACE(number.box->objectName().toStdString());
    EXPECT_EQ(number.box->minimum(), number.low);
    EXPECT_EQ(number.box->maximum(), number.high);
    EXPECT_EQ(number.box->value(), number.value);
    // Typed or set, a number beyond the range never gets in.
    number.box->setEnabled(true);
    number.box->setFocus();
    number.box->selectAll();
    // Types the first number past the top, one digit at a time: "101" for quality and "65536" for
    // the longest side. The box must end at or below its maximum.
    for (const QChar digit : QString::number(number.high + 1)) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + digit.digitValue(), Qt::NoModifier, digit);
      QApplication::sendEvent(number.box, &press);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(number.box, &enter);
    EXPECT_LE(number.box->value(), number.high);
    // Setting a number below the range clamps it to the minimum, so 0 reads back as 1.
    number.box->setValue(number.low - 1);
    EXPECT_EQ(number.box->value(), number.low);
  }
  EXPECT_FALSE(window->longestSideCheck->isChecked());
  // The spin box is disabled first, so the tick alone must enable it, and the untick disable it
  // again.
  window->longestSideSpin->setEnabled(false);
  window->longestSideCheck->setChecked(true);
  EXPECT_TRUE(window->longestSideSpin->isEnabled());
  window->longestSideCheck->setChecked(false);
  EXPECT_FALSE(window->longestSideSpin->isEnabled());
  EXPECT_FALSE(window->stripLocationCheck->isChecked());

  // The keys go from the first option through every choice to the button.
  const std::vector<QWidget*> order = {window->keepFoldersCheck, window->skipConvertedCheck,
                                       window->qualitySpin,      window->longestSideCheck,
                                       window->longestSideSpin,  window->stripLocationCheck,
                                       window->closeOptionsButton};
  // Walks the focus chain from the first option for at most 64 steps, since the chain is a loop.
  // Controls not in the expected order are skipped.
  std::vector<QWidget*> chain;
  QWidget* at = order.front();
  for (int step = 0; step < 64 && chain.size() < order.size(); ++step, at = at->nextInFocusChain()) {
    // A spin box takes the keys through the edit box inside it.
    QWidget* control = at->parentWidget() != nullptr && qobject_cast<QSpinBox*>(at->parentWidget())
                           ? at->parentWidget()
                           : at;
    // A spin box shows up through its inner edit box; mapping that edit box back to the spin box
    // could add it twice in a row, so a repeat is not added again.
    if (std::find(order.begin(), order.end(), control) == order.end()) continue;
    if (chain.empty() || chain.back() != control) chain.push_back(control);
  }
  EXPECT_EQ(chain, order);
}

// The window must have a fixed size and a frame with minimize and close but no maximize. It must
// be hidden at first, centred, and carry its icon and stretched logo.
TEST(MainWindow, IsAFixedCentredWindowWithMinimizeAndCloseOnly) {
  auto window = MakeWindow();
  EXPECT_EQ(window->windowTitle(), Q("澜岳设计ZEPHLORA图片格式转换器1.0版"));
  EXPECT_EQ(window->size(), QSize(593, 424));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window->isVisible());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The centring works on 599 by 450, not on the 593 by 424 of the window's size. On a 1920 by
  // 1080 screen that puts the window at (660, 315).
  EXPECT_EQ(window->pos(), QPoint((screen.width() - 599) / 2, (screen.height() - 450) / 2));
  EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(48, 48)));
  // The logo fills the picture box, stretched.
  ASSERT_FALSE(window->logoPicture->pixmap().isNull());
  // The 123 by 46 logo is stretched into the 104 by 56 picture box.
  EXPECT_EQ(window->logoPicture->pixmap().size(), QSize(123, 46));
  EXPECT_TRUE(window->logoPicture->hasScaledContents());
  EXPECT_EQ(window->bannerView->url(), QUrl(QString::fromStdString(Site + "/ad/qduser.htm")));
}

// Each key is pressed and released on an edit box. The pending events are then run, so a close
// caused by any key would have happened before the check.
TEST(MainWindow, EscapeAndEnterLeaveItOpen) {
  auto window = MakeWindow();
  window->show();
  window->sourceFolderEdit->setFocus();
  for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_F1}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(window->sourceFolderEdit, &press);
    QApplication::sendEvent(window->sourceFolderEdit, &release);
  }
  QApplication::processEvents();
  EXPECT_TRUE(window->isVisible());
}

// The two start buttons carry their own 12-pixel font. The four open buttons have no font set on
// them, so they take whatever the window or skin gives.
TEST(MainWindow, StartButtonsUseTheirOwnFontAndTheRestTheDefault) {
  auto window = MakeWindow();
  for (QPushButton* button : {window->convertBatchButton, window->convertPictureButton}) {
    EXPECT_EQ(button->font().family(), Q("微软雅黑"));
    EXPECT_EQ(button->font().pixelSize(), 12);
    EXPECT_EQ(button->font().weight(), QFont::Normal);
    EXPECT_FALSE(button->isDefault());
    EXPECT_FALSE(button->autoDefault());
  }
  for (QPushButton* button : {window->chooseSourceFolderButton, window->chooseTargetFolderButton,
                              window->choosePictureButton, window->chooseSaveFolderButton}) {
    EXPECT_FALSE(button->testAttribute(Qt::WA_SetFont));
  }
}

// The two columns are 258 pixels each with left-aligned titles. The row header is hidden, one row
// can be selected, and the cells cannot be sorted or edited.
TEST(MainWindow, ListsAndCombosStartAsLaidOut) {
  auto window = MakeWindow();
  QTableWidget* list = window->pictureList;
  EXPECT_EQ(list->columnCount(), 2);
  EXPECT_EQ(list->rowCount(), 0);
  for (int column = 0; column < 2; ++column) {
    EXPECT_EQ(list->columnWidth(column), 258);
    EXPECT_EQ(list->horizontalHeader()->defaultAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  }
  EXPECT_TRUE(list->showGrid());
  EXPECT_FALSE(list->horizontalHeader()->isHidden());
  EXPECT_TRUE(list->verticalHeader()->isHidden());
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(list->isSortingEnabled());
  EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  for (QComboBox* combo : {window->targetFormatCombo, window->saveFormatCombo}) {
    EXPECT_FALSE(combo->isEditable());
    EXPECT_EQ(platform::ComboSelectedIndex(combo), 0);
    EXPECT_EQ(platform::ComboItemText(combo, 0), ".jpg");
  }
}

// Height of a dropped list's first item and of the whole dropped list.
struct Dropped {
  int item;
  // The height of the whole pop-up window that holds the list.
  int list;
};

// Opens the pop-up and runs the events so it is laid out before measuring, then closes it again.
Dropped Drop(QComboBox* combo) {
  combo->showPopup();
  QApplication::processEvents();
  const Dropped dropped{combo->view()->visualRect(combo->model()->index(0, 0)).height(),
                        combo->view()->window()->height()};
  combo->hidePopup();
  QApplication::processEvents();
  return dropped;
}

// Each combo box against a plain one of the same place and items, under the window's style, a
// style whose lists are not menus, and the skin (which changes the style after the window exists).
TEST(MainWindow, DroppedListsHaveItemsOnePixelTallerAndStayWithin160Pixels) {
  // A plain combo box with the same parent, place and items is the yardstick under each look.
  auto window = MakeWindow();
  window->show();
  const struct {
    const char* look;
    std::function<void()> apply;
  } looks[] = {
      {"the window's style", [] {}},
      {"Windows style", [] { QApplication::setStyle(QStringLiteral("Windows")); }},
      {"the skin",
       [] {
         // The skin's style sheet is put on after the window exists, so the rule must hold however
         // the style changes later.
         QApplication::setStyle(QStringLiteral("Fusion"));
         qApp->setStyleSheet(QString::fromStdString(apptest::SkinStyleSheet()));
       }},
  };
  for (const auto& look : looks) {
    look.apply();
    QApplication::processEvents();
    for (QComboBox* combo : {window->targetFormatCombo, window->saveFormatCombo}) {
      SCOPED_TRACE(::testing::Message() << look.look << ", " << combo->objectName().toStdString());
      // The plain box shares the real one's parent, so both get the same style and style sheet. It
      // is destroyed at the end of each pass.
      QComboBox plain(combo->parentWidget());
      plain.setGeometry(combo->geometry());
      for (int i = 0; i < combo->count(); ++i) plain.addItem(combo->itemText(i));
      plain.show();
      const Dropped own = Drop(combo);
      const Dropped standard = Drop(&plain);
      // Each item of the window's lists is exactly one pixel taller than a plain list's item.
      EXPECT_EQ(own.item, standard.item + 1);
      // Few items: all of them show, taller by a pixel each, and no more than 160 in all; more
      // than fit stop the list at 160, where it scrolls.
      if (standard.list + combo->count() <= 160) {
        EXPECT_GE(own.list, standard.list + combo->count());
        EXPECT_LE(own.list, 160);
      } else {
        EXPECT_EQ(own.list, 160);
      }
    }
  }
  // Many items: the list stops at 160 pixels and scrolls, where a plain one grows.
  QComboBox* combo = window->saveFormatCombo;
  QComboBox plain(combo->parentWidget());
  // Adds 40 more items, making 48 in the save format box, so the list must stop at its limit.
  for (int i = 0; i < 40; ++i) {
    combo->addItem(QString::number(i));
    plain.addItem(QString::number(i));
  }
  plain.show();
  EXPECT_EQ(Drop(combo).list, 160);
  EXPECT_GT(Drop(&plain).list, 160);
}

// ListAppendRow returns the new row's index and puts the name in column 0. A row with no state
// image reads -1.
TEST(Controls, ListRowsCellsAndStateImages) {
  auto window = MakeWindow();
  QTableWidget* list = window->pictureList;
  EXPECT_EQ(platform::ListAppendRow(list, "a.jpg"), 0);
  EXPECT_EQ(platform::ListAppendRow(list, "图.bmp"), 1);
  EXPECT_EQ(platform::ListRowCount(list), 2);
  EXPECT_EQ(platform::ListStateImage(list, 0), -1);
  platform::ListSetCellText(list, 1, 1, "/数据/图.bmp");
  platform::ListSetStateImage(list, 1, 1);
  EXPECT_EQ(platform::ListCellText(list, 1, 0), "图.bmp");
  EXPECT_EQ(platform::ListCellText(list, 1, 1), "/数据/图.bmp");
  EXPECT_EQ(platform::ListCellText(list, 0, 1), "");
  EXPECT_EQ(platform::ListStateImage(list, 1), 1);
  EXPECT_EQ(platform::ListStateImage(list, 0), -1);
  // Outside the table: nothing happens, nothing is read.
  platform::ListSetCellText(list, 2, 0, "x");
  platform::ListSetCellText(list, 0, 2, "x");
  platform::ListSetStateImage(list, -1, 1);
  EXPECT_EQ(platform::ListRowCount(list), 2);
  EXPECT_EQ(platform::ListCellText(list, -1, 0), "");
  EXPECT_EQ(platform::ListCellText(list, 5, 0), "");
  EXPECT_EQ(platform::ListStateImage(list, 2), -1);
  // Clicking a header sorts nothing.
  list->horizontalHeader()->sectionClicked(0);
  EXPECT_EQ(platform::ListCellText(list, 0, 0), "a.jpg");
}

// A name that is not valid UTF-8 (a stray byte, an overlong form, a surrogate) must read back byte
// for byte from the cell.
TEST(Controls, CellsKeepBytesThatAreNotUtf8) {
  auto window = MakeWindow();
  QTableWidget* list = window->pictureList;
  const std::string name = "a\xFF\xC0\x80\xED\xA0\x80.bmp";  // stray, overlong, surrogate
  const int row = platform::ListAppendRow(list, name);
  platform::ListSetCellText(list, row, 1, "/d/" + name);
  EXPECT_EQ(platform::ListCellText(list, row, 0), name);
  EXPECT_EQ(platform::ListCellText(list, row, 1), "/d/" + name);
  // A cell set again with plain text reads that text, not the bytes it held before.
  platform::ListSetCellText(list, row, 1, "/d/b.bmp");
  EXPECT_EQ(platform::ListCellText(list, row, 1), "/d/b.bmp");
  list->item(row, 0)->setText(Q("shown"));
  EXPECT_EQ(platform::ListCellText(list, row, 0), "shown");
}

// A combo index past the last item or below zero reads an empty text, and no selection reads -1.
TEST(Controls, ComboAndEditBoxTexts) {
  auto window = MakeWindow();
  EXPECT_EQ(platform::ComboItemText(window->saveFormatCombo, 7), ".jxl");
  EXPECT_EQ(platform::ComboItemText(window->saveFormatCombo, 8), "");
  EXPECT_EQ(platform::ComboItemText(window->saveFormatCombo, -1), "");
  window->saveFormatCombo->setCurrentIndex(-1);
  EXPECT_EQ(platform::ComboSelectedIndex(window->saveFormatCombo), -1);
  // After a long path is set, the cursor sits at 0 with nothing selected, so the edit box shows
  // the path's beginning.
  const std::string longPath = "/一个/很长的/路径/" + std::string(200, 'x');
  platform::SetEditText(window->pictureFileEdit, longPath);
  EXPECT_EQ(platform::EditText(window->pictureFileEdit), longPath);
  EXPECT_EQ(window->pictureFileEdit->cursorPosition(), 0);
  EXPECT_FALSE(window->pictureFileEdit->hasSelectedText());
  EXPECT_EQ(platform::EditText(window->saveNameEdit), "zephlora");
}

// Left, right, left presses on the edit box must call the handler twice, once per left release
// only.
TEST(Controls, LeftButtonReleaseReachesTheHandlerAndTheControl) {
  auto window = MakeWindow();
  int calls = 0;
  app::OnLeftButtonRelease(window->sourceFolderEdit, [&calls] { ++calls; });
  const QPointF at(5, 5);
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::LeftButton}) {
    QMouseEvent press(QEvent::MouseButtonPress, at, window->sourceFolderEdit->mapToGlobal(at), button, button,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, window->sourceFolderEdit->mapToGlobal(at), button,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window->sourceFolderEdit, &press);
    QApplication::sendEvent(window->sourceFolderEdit, &release);
  }
  EXPECT_EQ(calls, 2);
}

// Entries separated by "|" come in pairs of a label then patterns. Each pair becomes the label
// with its patterns in brackets, ";" inside the patterns becomes a space, and pairs are joined by
// ";;". An empty filter stays empty.
TEST(Controls, OpenFileFilterInQtsSyntax) {
  EXPECT_EQ(platform::QtFileFilter("(*.bmp;*.jpg;*.gif;*.tiff;*.png)|*.bmp;*.jpg;*.gif;*.tiff;*.png"),
            "(*.bmp;*.jpg;*.gif;*.tiff;*.png) (*.bmp *.jpg *.gif *.tiff *.png)");
  EXPECT_EQ(platform::QtFileFilter("图片|*.jpg|全部|*.*"), "图片 (*.jpg);;全部 (*.*)");
  EXPECT_EQ(platform::QtFileFilter(""), "");
}

// The desktop's open-file dialog with the picture filter: its one entry named as it always was,
// listing every picture the program reads whatever the case of its name, and nothing else.
class PictureFileDialogTest : public testsupport::TempDirTest {};

// Each known extension is written three times, in lower, upper and mixed case. Files that only
// look like pictures are added beside them, and the sorted names of the pictures are what the
// dialog must list.
TEST_F(PictureFileDialogTest, ListsEveryPictureInAnyCase) {
  const std::string folder = PathIn("相册");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::vector<std::string> pictures;
  for (const char* known : engine::PictureExtensions()) {
    const QString extension = QString::fromLatin1(known);
    QString mixed = extension;
    mixed[0] = mixed[0].toUpper();
    for (const QString& name : {"a." + extension, "B." + extension.toUpper(), "c." + mixed}) {
      pictures.push_back(name.toStdString());
    }
  }
  for (const std::string& name : pictures) {
    ASSERT_TRUE(testsupport::WriteFileText(folder + "/" + name, "x"));
  }
  for (const char* name : {"notes.txt", "a.jpg.bak", "icon.ico", "b.heics", "c.xpng"}) {
    ASSERT_TRUE(testsupport::WriteFileText(folder + "/" + name, "x"));
  }
  std::sort(pictures.begin(), pictures.end());

  std::vector<std::string> listed;
  QString entry;
  QTimer timer;
  // OpenFile blocks in the dialog's own loop, so a timer polls every 20 ms until the dialog shows,
  // then stops and reads it.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    timer.stop();
    // These are object names inside Qt's own file dialog. If either is not found, entry or listed
    // stays empty and the checks below fail.
    if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
      entry = types->count() == 1 ? types->itemText(0) : QString();
    }
    dialog->setDirectory(QString::fromStdString(folder));
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    QDeadlineTimer deadline(20000);
    // The listing fills while events run, so it is read afresh on each pass until it has as many
    // names as expected, or 20 seconds pass.
    while (list != nullptr && listed.size() != pictures.size() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      listed.clear();
      const QModelIndex root = list->rootIndex();
      for (int row = 0; row < list->model()->rowCount(root); ++row) {
        listed.push_back(list->model()->index(row, 0, root).data().toString().toStdString());
      }
    }
    // Rejecting ends the dialog's loop, and OpenFile returns unconfirmed.
    dialog->reject();
  });
  timer.start(20);
  platform::DesktopServices services;
  EXPECT_FALSE(services.OpenFile(app::PictureFileFilter()).confirmed);
  // The one entry is the filter's label, the part before the first "|".
  EXPECT_EQ(entry, QStringLiteral("(*.bmp;*.jpg;*.gif;*.tiff;*.png)"));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, pictures);
}

}  // namespace
