/*
 * Builds the fixed-size main window with every control at an absolute position: the logo and a
 * clipped web banner on top, then the single-picture and batch panels with their edits, buttons
 * and drop-down lists. The picture list is laid over the batch panel, and a modal options window
 * sits behind a button. Small helper objects add behaviour by filtering events on the controls
 * they are installed on. DropFilter asks DecideDrop about each drag and queues its handler with
 * the verdict, DropRefuser keeps drags away from the banner, ReleaseFilter reports left-button
 * releases, and TallerItems wraps a combo box's delegate. Each control takes its object name from
 * the names table, and closing runs onDestroying once.
 */
#include "app/main_window.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QChildEvent>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDropEvent>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "app/control_names.h"
#include "app/embedded_files.h"
#include "engine/convert.h"
#include "engine/target_format.h"
#include "platform/controls.h"
#include "platform/files.h"

namespace app {

const char* const MainWindowTitle = "澜岳设计ZEPHLORA图片格式转换器1.0版";

// The build stops unless platform::ListStateImageRole stays the first role after Qt::UserRole.
static_assert(platform::ListStateImageRole == Qt::UserRole + 1, "the state image's item data role");

namespace {

// Every caption and object name in this file passes through here and is read as UTF-8.
QString Q(const char* text) {
  return QString::fromUtf8(text);
}

template <typename Control>
Control* Place(Control* control, const char* name, int left, int top, int width, int height) {
  control->setObjectName(Q(name));
  control->setGeometry(left, top, width, height);
  return control;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, int width, int height,
                  const char* text) {
  auto* label = Place(new QLabel(Q(text), parent), name, left, top, width, height);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, int height,
                    const char* text) {
  auto* edit = Place(new QLineEdit(parent), name, left, top, width, height);
  edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  edit->setMaxLength(32767);  // Qt's largest
  platform::SetEditText(edit, text);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top, int width,
                        int height, const char* text) {
  auto* button = Place(new QPushButton(Q(text), parent), name, left, top, width, height);
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// Hands every call to the delegate the combo box picked for its style, with items one pixel
// taller.
class TallerItems : public QAbstractItemDelegate {
 public:
  explicit TallerItems(QObject* parent) : QAbstractItemDelegate(parent) {}

  QAbstractItemDelegate* Inner() const { return inner_; }
  // Moves the forwarding of sizeHintChanged from the old inner delegate to the new one. Without
  // the disconnect, a replaced delegate would still signal through this wrapper.
  void SetInner(QAbstractItemDelegate* inner) {
    if (inner_ != nullptr) QObject::disconnect(inner_, nullptr, this, nullptr);
    inner_ = inner;
    if (inner_ != nullptr) {
      QObject::connect(inner_, &QAbstractItemDelegate::sizeHintChanged, this,
                       &QAbstractItemDelegate::sizeHintChanged);
    }
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The guarded pointer turns null if the inner delegate is destroyed, so every forwarded call
    // checks it and does nothing without it.
    if (inner_ != nullptr) inner_->paint(painter, option, index);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (inner_ == nullptr) return QSize();
    // Only the height grows, so an item 16 pixels tall becomes 17.
    return inner_->sizeHint(option, index) + QSize(0, 1);
  }

  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    return inner_ != nullptr && inner_->editorEvent(event, model, option, index);
  }

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    return inner_ != nullptr && inner_->helpEvent(event, view, option, index);
  }

 private:
  // A guarded pointer, never deleted here; Qt clears it when the inner delegate is destroyed.
  QPointer<QAbstractItemDelegate> inner_;
};

// A drop-down list whose dropped list is at most DroppedListHeight tall, with items one pixel
// taller than its style's.
class DropDownList : public QComboBox {
 public:
  // taller_ has the combo box as its parent and is destroyed with it.
  explicit DropDownList(QWidget* parent) : QComboBox(parent), taller_(new TallerItems(this)) {
    WrapDelegate();
    // The view's parent is the frame that pops up around the list, so its maximum height bounds
    // the dropped list.
    view()->parentWidget()->setMaximumHeight(DroppedListHeight);
  }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() != QEvent::StyleChange) {
      QComboBox::changeEvent(event);
      return;
    }
    // The combo box puts in the delegate its new style wants only while its own is in place.
    view()->setItemDelegate(taller_->Inner());
    QComboBox::changeEvent(event);
    // Wrapping again picks up the delegate that the new style installed.
    WrapDelegate();
  }

 private:
  void WrapDelegate() {
    // The current delegate must be read before taller_ takes its place in the view.
    taller_->SetInner(view()->itemDelegate());
    view()->setItemDelegate(taller_);
  }

  TallerItems* taller_;
};

QComboBox* MakeCombo(QWidget* parent, const char* name, int left, int top, int width, int height,
                     const std::vector<const char*>& items) {
  auto* combo = Place(new DropDownList(parent), name, left, top, width, height);
  // The choices are fixed: no text can be typed, and nothing typed is added.
  combo->setEditable(false);
  combo->setInsertPolicy(QComboBox::NoInsert);
  for (const char* item : items) combo->addItem(Q(item));
  // The first item is selected, so the box never starts empty.
  combo->setCurrentIndex(0);
  return combo;
}

// The font of the two start buttons: 微软雅黑 at 12 pixels, with the CJK fonts of this system
// behind it when it is absent.
QFont StartButtonFont(const QFont& base) {
  QFont font = base;
  font.setFamilies({Q("微软雅黑"), Q("Microsoft YaHei"), Q("Noto Sans CJK SC")});
  font.setPixelSize(12);
  // The weight is normal even if the base font was bold.
  font.setWeight(QFont::Normal);
  return font;
}

// Calls the handler on each left-button release over the watched object. It never consumes the
// event, so the control still gets its click.
class ReleaseFilter : public QObject {
 public:
  ReleaseFilter(QObject* parent, std::function<void()> handler)
      : QObject(parent), handler_(std::move(handler)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && handler_) {
      handler_();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> handler_;
};

// The local paths a drag carries, as the bytes of their names, each with what stands there now.
std::vector<DroppedPath> DroppedPaths(const QMimeData* data) {
  // One entry is made per URL, even for one that is not a local file. DecideDrop therefore sees
  // the true count and refuses a drag of two items when only one of them is a file.
  std::vector<DroppedPath> paths;
  for (const QUrl& url : data->urls()) {
    DroppedPath dropped;
    // A file URL that names another host is treated like a web address: it gets an empty path and
    // kind Other.
    if (url.isLocalFile() && (url.host().isEmpty() || url.host() == QLatin1String("localhost"))) {
      // From the percent-encoded form, so that a name that is not UTF-8 keeps its bytes.
      dropped.path =
          QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
      if (platform::IsFolder(dropped.path.c_str())) {
        dropped.kind = PathKind::Folder;
      } else if (platform::IsRegularFile(dropped.path.c_str())) {
        dropped.kind = PathKind::File;
      }
    }
    paths.push_back(std::move(dropped));
  }
  return paths;
}

// Judges each drag over one widget by its zone and the picture filter. It remembers the verdict of
// the enter and move events so that the drop keeps to it.
class DropFilter : public QObject {
 public:
  DropFilter(QWidget* widget, DropZone zone, std::string pictureFilter,
             std::function<void(DropAction, const std::string&)> handler)
      : QObject(widget),
        zone_(zone),
        pictureFilter_(std::move(pictureFilter)),
        handler_(std::move(handler)),
        textDrops_(qobject_cast<QLineEdit*>(widget) != nullptr) {}

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    const QEvent::Type type = event->type();
    // Events other than drags pass to the widget untouched.
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    auto* drag = static_cast<QDropEvent*>(event);
    if (!drag->mimeData()->hasUrls()) {
      // Returning false lets a line edit take dragged plain text itself.
      if (textDrops_) return false;
      drag->ignore();
      return true;
    }
    const std::vector<DroppedPath> paths = DroppedPaths(drag->mimeData());
    const DropAction now = DecideDrop(zone_, paths, pictureFilter_);
    // At the drop, what the cursor promised stands even when the path has changed since; the
    // handler then tells the user.
    if (type != QEvent::Drop || now != DropAction::Refuse) {
      pending_ = now;
      // Only the first path is kept, because DecideDrop accepts exactly one.
      pendingPath_ = paths.empty() ? std::string() : paths.front().path;
    }
    // A copy, never a move: the file manager must not take the dragged folder away.
    const Qt::DropActions possible = drag->possibleActions();
    // A link is used when the source offers no copy, and a move-only drag is refused. For example,
    // a drag offering Move and Link gets Link.
    const Qt::DropAction as = possible & Qt::CopyAction   ? Qt::CopyAction
                              : possible & Qt::LinkAction ? Qt::LinkAction
                                                          : Qt::IgnoreAction;
    if (pending_ == DropAction::Refuse || as == Qt::IgnoreAction) {
      drag->ignore();
      return true;
    }
    drag->setDropAction(as);
    drag->accept();
    if (type == QEvent::Drop) {
      const DropAction action = pending_;
      const std::string path = pendingPath_;
      // Reset so that the next drag is refused until its first event has been judged.
      pending_ = DropAction::Refuse;
      // The handler runs from the event loop after the drop event has returned, with its own
      // copies of the action and the path.
      QMetaObject::invokeMethod(
          this, [handler = handler_, action, path] { handler(action, path); }, Qt::QueuedConnection);
    }
    return true;
  }

 private:
  const DropZone zone_;
  const std::string pictureFilter_;
  const std::function<void(DropAction, const std::string&)> handler_;
  // True for a line edit, which keeps its own handling of dragged text; every other widget refuses
  // drags that carry no URLs.
  const bool textDrops_;
  // The last verdict given while the drag was over the widget; it is Refuse between drags.
  DropAction pending_ = DropAction::Refuse;
  std::string pendingPath_;
};

// Refuses every drag over an object and whatever it holds, now or later: the web view would
// otherwise take a dropped file for an address and show it in the banner.
class DropRefuser : public QObject {
 public:
  // Installs itself on the parent and on all of the parent's present descendants.
  explicit DropRefuser(QObject* parent) : QObject(parent) { Watch(parent); }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        event->ignore();
        // The drag is marked as ignored and the event is consumed, so the web view never sees it.
        return true;
      case QEvent::ChildAdded:
        // A child added later gets the filter, and so do its own children. Widgets created inside
        // the view after this point are covered too.
        Watch(static_cast<QChildEvent*>(event)->child());
        return false;
      default:
        return false;
    }
  }

 private:
  void Watch(QObject* object) {
    object->installEventFilter(this);
    // Installing the filter again on an object that already has it does not make the object
    // filtered twice.
    for (QObject* child : object->findChildren<QObject*>()) child->installEventFilter(this);
  }
};

}  // namespace

// Turns on drops for the widget and leaves the decisions to the filter. The filter is parented to
// the widget and is destroyed with it.
void OnDrop(QWidget* widget, DropZone zone, std::string pictureFilter,
            std::function<void(DropAction, const std::string&)> handler) {
  widget->setAcceptDrops(true);
  widget->installEventFilter(
      new DropFilter(widget, zone, std::move(pictureFilter), std::move(handler)));
}

// Holds a dialog's settings only: its object name, its filter and its place. It shows nothing
// itself.
CommonDialog::CommonDialog(const char* name, const QRect& place, std::string filter,
                           QObject* parent)
    : QObject(parent), filter(std::move(filter)), place(place) {
  setObjectName(Q(name));
}

// The filter is the widget's child, so it lives exactly as long as the widget.
void OnLeftButtonRelease(QWidget* widget, std::function<void()> handler) {
  widget->installEventFilter(new ReleaseFilter(widget, std::move(handler)));
}

// The window flags leave out the maximize button, and with the fixed size below the window cannot
// be resized.
MainWindow::MainWindow(const std::string& siteAddress)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
  setObjectName(Q(object_name::MainWindow));
  setWindowTitle(Q(MainWindowTitle));
  // The window deletes itself once it is closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(ClientWidth, ClientHeight);
  QPixmap icon;
  // The icon is loaded from bytes built into the program, so no icon file is needed beside it.
  icon.loadFromData(WindowIcon.data, static_cast<uint>(WindowIcon.size), "PNG");
  setWindowIcon(QIcon(icon));

  // The panels first, so that the picture list, which lies over the batch panel without being
  // its child, stays above it.
  singlePictureBox = Place(new QGroupBox(Q("单个图片格式转换"), this), object_name::SinglePictureBox,
                           16, 72, 560, 128);
  batchBox = Place(new QGroupBox(Q("批量图片格式转换"), this), object_name::BatchBox, 16, 208, 560, 216);
  for (QGroupBox* box : {singlePictureBox, batchBox}) box->setAlignment(Qt::AlignLeft);

  logoPicture = Place(new QLabel(this), object_name::LogoPicture, 0, 8, 104, 56);
  QPixmap logo;
  logo.loadFromData(LogoPicture.data, static_cast<uint>(LogoPicture.size), "JPEG");
  logoPicture->setPixmap(logo);
  // The 123 x 46 logo is stretched to fill the 104 x 56 frame, without keeping its proportions.
  logoPicture->setScaledContents(true);
  logoPicture->setFrameShape(QFrame::NoFrame);

  // The canvas clips the larger web view: only its part from (8, 16) on shows.
  bannerCanvas = Place(new QWidget(this), object_name::BannerCanvas, 104, 8, 472, 60);
  // The 512 x 80 view sits at (-8, -16) inside the 472 x 60 canvas. It loses 8 pixels on the left
  // and 16 on top, and its last 32 pixels on the right and 4 at the bottom also fall outside.
  bannerView = Place(new QWebEngineView(bannerCanvas), object_name::BannerView, -8, -16, 512, 80);
  bannerView->setFocusPolicy(Qt::StrongFocus);
  bannerView->setZoomFactor(1.0);  // the middle of the browser's five text sizes
  // The banner page lies under the siteAddress given by the caller.
  bannerView->setUrl(QUrl(QString::fromStdString(siteAddress + "/ad/qduser.htm")));
  // The refuser is parented to the canvas, so it covers the web view and whatever the view creates
  // inside it.
  new DropRefuser(bannerCanvas);

  // The list is a child of the window, not of the batch panel; its top at y 344 falls within the
  // panel's span of 208 to 424.
  pictureList = Place(new QTableWidget(0, 2, this), object_name::PictureList, 32, 344, 520, 72);
  pictureList->setHorizontalHeaderLabels({Q("图片名称"), Q("图片全路径")});
  QHeaderView* header = pictureList->horizontalHeader();
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  header->setStretchLastSection(false);
  // The two 258-pixel columns leave 4 of the list's 520 pixels.
  pictureList->setColumnWidth(0, 258);
  pictureList->setColumnWidth(1, 258);
  pictureList->verticalHeader()->hide();
  pictureList->setShowGrid(true);
  pictureList->setSortingEnabled(false);
  pictureList->setSelectionMode(QAbstractItemView::SingleSelection);
  pictureList->setSelectionBehavior(QAbstractItemView::SelectItems);
  pictureList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  pictureList->setWordWrap(false);
  // The selection is hidden while the list has no focus.
  QPalette listPalette = pictureList->palette();
  listPalette.setColor(QPalette::Inactive, QPalette::Highlight, listPalette.color(QPalette::Base));
  listPalette.setColor(QPalette::Inactive, QPalette::HighlightedText, listPalette.color(QPalette::Text));
  pictureList->setPalette(listPalette);
  // A click anywhere in a row selects its first cell only.
  QTableWidget* list = pictureList;
  // The handler follows cellPressed, not clicked, so the first cell is current from the moment of
  // the press.
  QObject::connect(list, &QTableWidget::cellPressed, list, [list](int row, int column) {
    if (column != 0) list->setCurrentCell(row, 0);
  });

  // Created with an empty filter; it is given a place like a control, though it shows nothing.
  unusedFileDialog =
      new CommonDialog(object_name::UnusedFileDialog, QRect(440, 336, 32, 24), "", this);
  pictureFileDialog = new CommonDialog(object_name::PictureFileDialog, QRect(368, 344, 32, 16),
                                       PictureFileFilter(), this);

  // In the order the layout has always listed them.
  QGroupBox* single = singlePictureBox;
  // Creation order sets the default tab order and which sibling lies on top, so the controls
  // follow the layout's list rather than their order on screen.
  saveNameEdit = MakeEdit(single, object_name::SaveNameEdit, 88, 96, 112, 24, "zephlora");
  saveNameLabel = MakeLabel(single, object_name::SaveNameLabel, 16, 96, 64, 24, "图片名称：");
  convertPictureButton =
      MakeButton(single, object_name::ConvertPictureButton, 432, 88, 104, 32, "开始转换");
  convertPictureButton->setFont(StartButtonFont(convertPictureButton->font()));
  // The text's five, then the formats only the engine writes.
  saveFormatCombo = MakeCombo(single, object_name::SaveFormatCombo, 352, 96, 72, 20,
                              {".jpg", ".gif", ".png", ".bmp", ".tiff", ".webp", ".avif", ".jxl"});
  saveFormatLabel =
      MakeLabel(single, object_name::SaveFormatLabel, 208, 96, 144, 24, "请选择转换的目标格式：");
  chooseSaveFolderButton =
      MakeButton(single, object_name::ChooseSaveFolderButton, 464, 56, 72, 24, "打开..");
  choosePictureButton =
      MakeButton(single, object_name::ChoosePictureButton, 464, 24, 72, 24, "打开..");
  saveFolderEdit = MakeEdit(single, object_name::SaveFolderEdit, 88, 56, 360, 24, "");
  saveFolderLabel = MakeLabel(single, object_name::SaveFolderLabel, 16, 56, 72, 24, "目标文件夹：");
  pictureFileEdit = MakeEdit(single, object_name::PictureFileEdit, 88, 24, 360, 24, "");
  pictureFileLabel = MakeLabel(single, object_name::PictureFileLabel, 16, 24, 64, 24, "图片文件：");

  QGroupBox* batch = batchBox;
  targetFolderLabel = MakeLabel(batch, object_name::TargetFolderLabel, 16, 56, 88, 40, "新图片文件夹：");
  convertBatchButton = MakeButton(batch, object_name::ConvertBatchButton, 240, 96, 96, 32, "开始转换");
  convertBatchButton->setFont(StartButtonFont(convertBatchButton->font()));
  targetFormatLabel =
      MakeLabel(batch, object_name::TargetFormatLabel, 16, 104, 128, 24, "请选择转换的目标格式：");
  // The engine's formats in the table's order, the text's ".jpg" first and chosen.
  std::vector<const char*> targetFormats;
  // Each item is pushed in table order, so the combo box's index is the index in
  // engine::kTargetFormats.
  for (const engine::TargetFormatInfo& format : engine::kTargetFormats) {
    targetFormats.push_back(format.extension);
  }
  targetFormatCombo =
      MakeCombo(batch, object_name::TargetFormatCombo, 152, 104, 72, 20, targetFormats);
  chooseTargetFolderButton =
      MakeButton(batch, object_name::ChooseTargetFolderButton, 464, 64, 72, 24, "打开..");
  chooseSourceFolderButton =
      MakeButton(batch, object_name::ChooseSourceFolderButton, 464, 24, 72, 24, "打开..");
  targetFolderEdit = MakeEdit(batch, object_name::TargetFolderEdit, 104, 64, 344, 24, "");
  sourceFolderEdit = MakeEdit(batch, object_name::SourceFolderEdit, 104, 24, 344, 24, "");
  sourceFolderLabel = MakeLabel(batch, object_name::SourceFolderLabel, 16, 24, 88, 24, "原图片文件夹：");

  // The options, beyond the layout: their button takes the free place below the two "打开.."
  // buttons, in line with them; their window grows with the options it holds.
  batchOptionsButton = MakeButton(batch, object_name::OptionsButton, 464, 100, 72, 24, "选项…");
  // A child of the window, so it is destroyed with the window.
  batchOptionsWindow = new QDialog(this, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  batchOptionsWindow->setObjectName(Q(object_name::OptionsWindow));
  batchOptionsWindow->setWindowTitle(Q("选项"));
  batchOptionsWindow->setModal(true);
  auto* options = new QVBoxLayout(batchOptionsWindow);
  // SetFixedSize makes the window take exactly the size of its layout and grow as rows are added.
  options->setSizeConstraint(QLayout::SetFixedSize);
  keepFoldersCheck = new QCheckBox(Q("保持文件夹结构"), batchOptionsWindow);
  keepFoldersCheck->setObjectName(Q(object_name::KeepFoldersCheck));
  keepFoldersCheck->setToolTip(Q("新图片按原图片所在的子文件夹存放，子文件夹按需创建"));
  skipConvertedCheck = new QCheckBox(Q("跳过已转换的图片"), batchOptionsWindow);
  skipConvertedCheck->setObjectName(Q(object_name::SkipConvertedCheck));
  skipConvertedCheck->setToolTip(Q("新图片已存在且修改时间与原图片相同时不再转换"));
  // The target's choices, after the two above in the order the keys go.
  auto* qualityRow = new QHBoxLayout;
  qualityLabel = new QLabel(Q("质量："), batchOptionsWindow);
  qualityLabel->setObjectName(Q(object_name::QualityLabel));
  qualitySpin = new QSpinBox(batchOptionsWindow);
  qualitySpin->setObjectName(Q(object_name::QualitySpin));
  qualitySpin->setRange(1, 100);
  qualitySpin->setValue(75);
  qualitySpin->setKeyboardTracking(false);  // one change when the number is done, not per key
  qualitySpin->setToolTip(Q("1 到 100，数值越大图片越清晰、文件越大；PNG 为无损格式，不受影响"));
  qualityLabel->setBuddy(qualitySpin);
  qualityRow->addWidget(qualityLabel);
  qualityRow->addWidget(qualitySpin);
  qualityRow->addStretch();
  auto* sizeRow = new QHBoxLayout;
  longestSideCheck = new QCheckBox(Q("最长边不超过"), batchOptionsWindow);
  longestSideCheck->setObjectName(Q(object_name::LongestSideCheck));
  longestSideCheck->setToolTip(Q("较大的图片按比例缩小，较小的图片保持原样"));
  longestSideSpin = new QSpinBox(batchOptionsWindow);
  longestSideSpin->setObjectName(Q(object_name::LongestSideSpin));
  // The upper limit is the engine's kLargestLongestSide.
  longestSideSpin->setRange(1, engine::kLargestLongestSide);
  longestSideSpin->setValue(2000);
  longestSideSpin->setKeyboardTracking(false);
  // Disabled to match the unticked check box; the toggled connection keeps the two in step
  // afterwards.
  longestSideSpin->setEnabled(false);
  QObject::connect(longestSideCheck, &QCheckBox::toggled, longestSideSpin, &QWidget::setEnabled);
  longestSideUnitLabel = new QLabel(Q("像素"), batchOptionsWindow);
  longestSideUnitLabel->setObjectName(Q(object_name::LongestSideUnitLabel));
  sizeRow->addWidget(longestSideCheck);
  sizeRow->addWidget(longestSideSpin);
  sizeRow->addWidget(longestSideUnitLabel);
  sizeRow->addStretch();
  stripLocationCheck = new QCheckBox(Q("去除位置信息"), batchOptionsWindow);
  stripLocationCheck->setObjectName(Q(object_name::StripLocationCheck));
  stripLocationCheck->setToolTip(Q("去除 EXIF 与 XMP 中的全部 GPS 信息，拍摄时间、相机、方向与色彩配置保留"));
  closeOptionsButton = new QPushButton(Q("确定"), batchOptionsWindow);
  closeOptionsButton->setObjectName(Q(object_name::OptionsCloseButton));
  closeOptionsButton->setDefault(true);
  // 确定 only accepts the dialog, and the chosen values stay in the controls.
  QObject::connect(closeOptionsButton, &QPushButton::clicked, batchOptionsWindow, &QDialog::accept);
  options->addWidget(keepFoldersCheck);
  options->addWidget(skipConvertedCheck);
  options->addLayout(qualityRow);
  options->addLayout(sizeRow);
  options->addWidget(stripLocationCheck);
  options->addSpacing(8);
  options->addWidget(closeOptionsButton, 0, Qt::AlignRight);
  // It opens with the first option in the focus, so that the keys work it at once.
  QObject::connect(batchOptionsButton, &QPushButton::clicked, batchOptionsWindow, [this] {
    keepFoldersCheck->setFocus();
    // open() shows the window as modal to its parent and returns at once, so this lambda does not
    // wait for the window to close.
    batchOptionsWindow->open();
  });

  // Centred on the primary screen by the outer size, each half truncated toward zero.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // For example, an outer size of 601 x 481 on a 1920 x 1080 screen gives (659, 299). A screen
    // smaller than the window gives negative offsets.
    move(area.x() + (area.width() - WindowOuterWidth) / 2,
         area.y() + (area.height() - WindowOuterHeight) / 2);
  }
}

void MainWindow::RequestDestroy() {
  // Sets destroyRequested_ and leaves the close to the event loop, so it does not happen inside
  // the caller's call.
  destroyRequested_ = true;
  QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // destroying_ ensures onDestroying runs only once, even if close events arrive again.
  if (!destroying_) {
    destroying_ = true;
    if (onDestroying) onDestroying();
  }
  // Every close is accepted, and with WA_DeleteOnClose the window is then deleted.
  event->accept();
}

void MainWindow::showEvent(QShowEvent* event) {
  // Records that the window has been shown at least once; nothing here clears the flag.
  everShown_ = true;
  QWidget::showEvent(event);
}

}  // namespace app
