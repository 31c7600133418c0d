#pragma once
// The main window, its 28 controls and the batch panel's options. Each control is a member named for its role and carries
// the object name app/control_names.h gives that role; the handlers of the two panels read and
// write the controls through the helpers of platform/controls.h.
#include <QObject>
#include <QRect>
#include <QWidget>
#include <functional>
#include <string>

#include "app/drop_rules.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QWebEngineView;

namespace app {

extern const char* const MainWindowTitle;  // "澜岳设计ZEPHLORA图片格式转换器1.0版"

// Outer size of the window, frame and caption included, and its client area.
constexpr int WindowOuterWidth = 599;
constexpr int WindowOuterHeight = 450;
constexpr int ClientWidth = 593;
constexpr int ClientHeight = 424;

// The most a combo box's dropped list takes, in pixels.
constexpr int DroppedListHeight = 160;

// A common dialog has no window of its own: it is only the settings a dialog is shown with.
class CommonDialog : public QObject {
 public:
  CommonDialog(const char* name, const QRect& place, std::string filter, QObject* parent);
  const std::string filter;  // "name|patterns" entries, as Services::OpenFile takes them
  const QRect place;         // the stored place; nothing uses it
};

class MainWindow : public QWidget {
 public:
  // Creates the window hidden, with every control; the web view starts loading the banner of
  // the site at siteAddress (no final "/"). The window deletes itself when closed: a test that
  // closes it holds it in a QPointer, not in a unique_ptr.
  explicit MainWindow(const std::string& siteAddress);

  // The strip above the panels.
  QLabel* logoPicture;
  QWidget* bannerCanvas;
  QWebEngineView* bannerView;
  // The pictures the batch panel found.
  QTableWidget* pictureList;
  CommonDialog* pictureFileDialog;
  CommonDialog* unusedFileDialog;

  // The single-picture panel.
  QGroupBox* singlePictureBox;
  QLabel* pictureFileLabel;
  QLineEdit* pictureFileEdit;
  QPushButton* choosePictureButton;
  QLabel* saveFolderLabel;
  QLineEdit* saveFolderEdit;
  QPushButton* chooseSaveFolderButton;
  QLabel* saveNameLabel;
  QLineEdit* saveNameEdit;
  QLabel* saveFormatLabel;
  QComboBox* saveFormatCombo;
  QPushButton* convertPictureButton;

  // The batch panel.
  QGroupBox* batchBox;
  QLabel* sourceFolderLabel;
  QLineEdit* sourceFolderEdit;
  QPushButton* chooseSourceFolderButton;
  QLabel* targetFolderLabel;
  QLineEdit* targetFolderEdit;
  QPushButton* chooseTargetFolderButton;
  QLabel* targetFormatLabel;
  QComboBox* targetFormatCombo;
  QPushButton* convertBatchButton;

  // The batch panel's options: a button in the panel's free space opens their window, which
  // holds a check box for each.
  QPushButton* batchOptionsButton;
  QDialog* batchOptionsWindow;
  QCheckBox* keepFoldersCheck;
  QCheckBox* skipConvertedCheck;
  QLabel* qualityLabel;
  QSpinBox* qualitySpin;
  QCheckBox* longestSideCheck;
  QSpinBox* longestSideSpin;
  QLabel* longestSideUnitLabel;
  QCheckBox* stripLocationCheck;
  QPushButton* closeOptionsButton;

  // Runs once when the window is about to be destroyed (it is closed, and never refuses).
  std::function<void()> onDestroying;

  // Queues the window's destruction; it takes effect when the event loop next runs.
  void RequestDestroy();
  bool DestroyRequested() const { return destroyRequested_; }
  bool EverShown() const { return everShown_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool destroyRequested_ = false;
  bool everShown_ = false;
  bool destroying_ = false;
};

// Calls handler whenever the left mouse button is released over widget. The event still
// reaches the widget afterwards.
void OnLeftButtonRelease(QWidget* widget, std::function<void()> handler);

// Makes widget a part of the drop zone: a drag of files or folders over it is accepted, as a
// copy, when DecideDrop says the zone takes it, and refused by the cursor otherwise; when one
// lands, handler gets the action and the path once the drop is over (the file manager is not
// kept waiting while a dropped folder is scanned). pictureFilter is the single panel's
// open-file filter. A drag of plain text keeps an edit box's own handling.
void OnDrop(QWidget* widget, DropZone zone, std::string pictureFilter,
            std::function<void(DropAction, const std::string&)> handler);

}  // namespace app
