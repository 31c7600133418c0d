#include "platform/desktop_services.h"

#include <unistd.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QString>
#include <QTranslator>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/http_fetch.h"
#include "platform/file_filter.h"
#include "platform/process.h"
#include "platform/qt_text.h"

namespace platform {

namespace {

QtMessageHandler previousHandler = nullptr;

void FilterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const char* category = context.category != nullptr ? context.category : "";
  if (type != QtFatalMsg &&
      (std::strcmp(category, "js") == 0 || std::strcmp(category, "qt.webenginecontext") == 0 ||
       message == QLatin1String("Sandboxing disabled by user."))) {
    return;
  }
  if (previousHandler != nullptr) previousHandler(type, context, message);
}

QMessageBox::Icon IconOf(int style) {
  switch (style & 0xF0) {
    case MessageIconError: return QMessageBox::Critical;
    case MessageIconQuestion: return QMessageBox::Question;
    case MessageIconWarning: return QMessageBox::Warning;
    case MessageIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

QMessageBox::StandardButtons ButtonsOf(int style) {
  switch (style & 0xF) {
    case MessageOkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageAbortRetryIgnore:
      return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case MessageYesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MessageYesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageRetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
  }
}

// The first button of the row is the default, as in the system's boxes.
QMessageBox::StandardButton FirstButtonOf(int style) {
  switch (style & 0xF) {
    case MessageAbortRetryIgnore: return QMessageBox::Abort;
    case MessageYesNoCancel:
    case MessageYesNo: return QMessageBox::Yes;
    case MessageRetryCancel: return QMessageBox::Retry;
    default: return QMessageBox::Ok;
  }
}

// Boxes of several buttons without Cancel (Yes/No, Abort/Retry/Ignore) end only with one of
// their buttons.
bool MustBeAnswered(int style) {
  const int buttons = style & 0xF;
  return buttons == MessageYesNo || buttons == MessageAbortRetryIgnore;
}

int AnswerOf(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Cancel: return AnswerCancel;
    case QMessageBox::Abort: return AnswerAbort;
    case QMessageBox::Retry: return AnswerRetry;
    case QMessageBox::Ignore: return AnswerIgnore;
    case QMessageBox::Yes: return AnswerYes;
    case QMessageBox::No: return AnswerNo;
    default: return AnswerOk;
  }
}

// Qt lets Escape and the title bar's close button pick No (or Abort); a box that must be
// answered ignores both and offers no close button.
class MessageWindow : public QMessageBox {
 public:
  explicit MessageWindow(bool mustBeAnswered) : mustBeAnswered_(mustBeAnswered) {
    // Before the flags: a change of modality puts the close button back.
    setWindowModality(Qt::ApplicationModal);
    if (mustBeAnswered_) {
      setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                     ~Qt::WindowCloseButtonHint);
    }
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (mustBeAnswered_ && event->matches(QKeySequence::Cancel)) {
      event->accept();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }

  void closeEvent(QCloseEvent* event) override {
    if (mustBeAnswered_) {
      event->ignore();
      return;
    }
    QMessageBox::closeEvent(event);
  }

 private:
  const bool mustBeAnswered_;
};

}  // namespace

void PrepareToolkit() {
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  std::string flags =
      "--disable-background-networking --disable-component-update --no-first-run "
      "--disable-sync --disable-domain-reliability --no-pings";
  // Flags the user gave the toolkit stay, after ours, so they win.
  if (const char* given = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) {
    if (given[0] != 0) flags = flags + " " + given;
  }
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  // The web view shares its OpenGL contexts with the window; Qt wants to know before it starts.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void QuietToolkitMessages() {
  previousHandler = qInstallMessageHandler(FilterMessage);
}

std::vector<std::string> ToolkitLanguages(const std::string& systemLocale) {
  for (const char* traditional : {"zh_TW", "zh_HK", "zh_MO"}) {
    if (systemLocale.compare(0, 5, traditional) == 0) return {"zh_TW", "zh_CN"};
  }
  return {"zh_CN"};
}

bool InstallToolkitTranslations() {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return false;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  const std::vector<std::string> languages = ToolkitLanguages(S(QLocale::system().name()));
  bool installed = false;
  // Each catalogue in the first of the languages it comes in: Qt's web engine, for one, has no
  // Traditional catalogue.
  for (const char* catalogue : {"qt", "qtwebengine"}) {
    for (const std::string& language : languages) {
      auto* translator = new QTranslator(application);
      if (translator->load(QString::fromLatin1(catalogue) + '_' + Q(language), folder) &&
          QCoreApplication::installTranslator(translator)) {
        installed = true;
        break;
      }
      delete translator;
    }
  }
  return installed;
}

std::string QtFileFilter(const std::string& filter) {
  const std::vector<std::string> parts = platform::FilterParts(filter);
  std::string result;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string patterns = parts[i + 1];
    for (char& c : patterns) {
      if (c == ';') c = ' ';
    }
    if (!result.empty()) result += ";;";
    result += parts[i] + " (" + patterns + ")";
  }
  return result;
}

namespace {

// The rows of a message box's list, as the table shows them.
class MessageListModel : public QAbstractTableModel {
 public:
  MessageListModel(const MessageList& list, QObject* parent) : QAbstractTableModel(parent) {
    headings_[0] = Q(list.firstHeading);
    headings_[1] = Q(list.secondHeading);
    rows_.reserve(static_cast<qsizetype>(list.rows.size()));
    for (const auto& row : list.rows) rows_.push_back({Q(row.first), Q(row.second)});
  }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    const auto& row = rows_[index.row()];
    return index.column() == 0 ? row.first : row.second;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1) {
      return {};
    }
    return headings_[section];
  }

  // The widest text of a column in the given font. Measuring every text of a long report costs
  // more than showing it, so only the texts likely to be widest are measured: the longest,
  // counting a character outside ASCII (Chinese, as a rule) as two.
  int WidestIn(int column, const QFontMetrics& metrics) const {
    constexpr int Measured = 64;
    std::vector<std::pair<int, const QString*>> longest;
    longest.reserve(static_cast<size_t>(rows_.size()));
    for (const auto& row : rows_) {
      const QString& text = column == 0 ? row.first : row.second;
      int length = 0;
      for (const QChar c : text) length += c.unicode() < 0x80 ? 1 : 2;
      longest.emplace_back(length, &text);
    }
    const auto end = longest.size() > Measured ? longest.begin() + Measured : longest.end();
    std::partial_sort(longest.begin(), end, longest.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    int widest = metrics.horizontalAdvance(headings_[column]);
    for (auto text = longest.begin(); text != end; ++text) {
      widest = std::max(widest, metrics.horizontalAdvance(*text->second));
    }
    return widest;
  }

 private:
  QString headings_[2];
  QVector<QPair<QString, QString>> rows_;
};

// A table whose preferred size is set from its contents.
class MessageListView : public QTableView {
 public:
  using QTableView::QTableView;
  QSize sizeHint() const override { return preferred_; }
  void SetPreferred(const QSize& size) { preferred_ = size; }

 private:
  QSize preferred_;
};

// A message box with a list under its text: every row on one line, at least MinListWidth wide,
// wider as the first column's texts (paths) need, up to most of the screen; the second column
// (the reasons) always in view, a longer path cut in its middle, whole in its tooltip, when
// copied and when the box is widened. The rows can be selected and copied; a button beside the
// box's own acts on the list and leaves the box open. Escape and the close button end it as they
// end the plain box. The box can be resized.
class MessageListBox : public QDialog {
 public:
  static constexpr int MinListWidth = 600;
  static constexpr int RowsShown = 14;

  MessageListBox(const std::string& text, int style, const std::string& title,
                 const std::string& informative, const MessageList& list)
      : mustBeAnswered_(MustBeAnswered(style)), action_(list.action) {
    setObjectName(QStringLiteral("messageListBox"));
    setWindowTitle(Q(title));
    setWindowModality(Qt::ApplicationModal);
    Qt::WindowFlags flags = windowFlags() & ~Qt::WindowContextHelpButtonHint;
    if (mustBeAnswered_) {
      flags = (flags | Qt::CustomizeWindowHint | Qt::WindowTitleHint) & ~Qt::WindowCloseButtonHint;
    }
    setWindowFlags(flags);

    auto* layout = new QGridLayout(this);
    const QMessageBox::Icon icon = IconOf(style);
    int textColumn = 0;
    if (icon != QMessageBox::NoIcon) {
      auto* picture = new QLabel(this);
      const QStyle::StandardPixmap which =
          icon == QMessageBox::Critical  ? QStyle::SP_MessageBoxCritical
          : icon == QMessageBox::Warning ? QStyle::SP_MessageBoxWarning
          : icon == QMessageBox::Question ? QStyle::SP_MessageBoxQuestion
                                          : QStyle::SP_MessageBoxInformation;
      const int size = QWidget::style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
      picture->setPixmap(QWidget::style()->standardIcon(which, nullptr, this).pixmap(size, size));
      picture->setAlignment(Qt::AlignTop);
      layout->addWidget(picture, 0, 0, 2, 1);
      textColumn = 1;
    }
    auto* message = new QLabel(Q(text), this);
    message->setObjectName(QStringLiteral("messageText"));
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message, 0, textColumn);
    if (!informative.empty()) {
      auto* line = new QLabel(Q(informative), this);
      line->setObjectName(QStringLiteral("messageInformative"));
      line->setTextFormat(Qt::PlainText);
      line->setTextInteractionFlags(Qt::TextSelectableByMouse);
      layout->addWidget(line, 1, textColumn);
    }

    model_ = new MessageListModel(list, this);
    table_ = new MessageListView(this);
    table_->setObjectName(QStringLiteral("messageList"));
    table_->setModel(model_);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setMinimumWidth(MinListWidth);
    layout->addWidget(table_, 2, 0, 1, textColumn + 1);

    auto* buttons = new QDialogButtonBox(this);
    for (QMessageBox::StandardButton button :
         {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No, QMessageBox::Abort,
          QMessageBox::Retry, QMessageBox::Ignore, QMessageBox::Cancel}) {
      if (!(ButtonsOf(style) & button)) continue;
      QPushButton* made =
          buttons->addButton(static_cast<QDialogButtonBox::StandardButton>(button));
      made->setAutoDefault(false);
      if (button == FirstButtonOf(style)) made->setDefault(true);
      connect(made, &QPushButton::clicked, this, [this, button] { done(button); });
    }
    if (ButtonsOf(style) & QMessageBox::Cancel) escapeAnswer_ = QMessageBox::Cancel;
    if (!list.actionText.empty()) {
      QPushButton* act = buttons->addButton(Q(list.actionText), QDialogButtonBox::ActionRole);
      act->setObjectName(QStringLiteral("messageListAction"));
      act->setAutoDefault(false);
      connect(act, &QPushButton::clicked, this, [this] {
        if (action_) action_();
      });
    }
    layout->addWidget(buttons, 3, 0, 1, textColumn + 1);

    auto* copy = new QShortcut(QKeySequence::Copy, table_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, &MessageListBox::CopySelectedRows);
    FitToContents();
  }

 protected:
  void reject() override {
    if (!mustBeAnswered_) done(escapeAnswer_);
  }

 private:
  // The columns as wide as their widest texts; the box as wide as both, within the screen.
  void FitToContents() {
    ensurePolished();
    table_->ensurePolished();
    const QFontMetrics metrics = table_->fontMetrics();
    const int padding = 2 * table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 16;
    const int frame = 2 * table_->frameWidth();
    const int scrollBar = table_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table_);
    QRect room(0, 0, 1280, 1024);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) room = screen->availableGeometry();
    const int most = std::max(MinListWidth, room.width() * 4 / 5) - frame - scrollBar;
    const int second = model_->WidestIn(1, metrics) + padding;
    const int first = std::min(model_->WidestIn(0, metrics) + padding, std::max(most - second, second));
    table_->horizontalHeader()->resizeSection(0, first);
    table_->horizontalHeader()->resizeSection(1, second);
    // Rows as tall as a line of their text, which may come from a taller fallback font.
    const int line = metrics.boundingRect(QStringLiteral("图片 Agjpqy")).height();
    table_->verticalHeader()->setDefaultSectionSize(std::max(metrics.height(), line) + 8);
    const int rowHeight = table_->verticalHeader()->defaultSectionSize();
    const int height = std::min(table_->horizontalHeader()->sizeHint().height() +
                                    std::min(model_->rowCount(QModelIndex()), RowsShown) * rowHeight +
                                    frame + scrollBar,
                                room.height() / 2);
    table_->SetPreferred(QSize(std::max(first + second + frame + scrollBar, MinListWidth), height));
    table_->updateGeometry();
    resize(sizeHint());
  }

  void CopySelectedRows() {
    QString text;
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    QList<int> numbers;
    for (const QModelIndex& row : rows) numbers.push_back(row.row());
    std::sort(numbers.begin(), numbers.end());
    for (int row : numbers) {
      text += model_->index(row, 0).data().toString() + '\t' +
              model_->index(row, 1).data().toString() + '\n';
    }
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
  }

  const bool mustBeAnswered_;
  const std::function<void()> action_;
  int escapeAnswer_ = QMessageBox::Ok;
  MessageListModel* model_;
  MessageListView* table_;
};

}  // namespace

int DesktopServices::ShowMessage(const std::string& text, int style, const std::string& title,
                                 const std::string& informative, const std::string& details,
                                 const MessageList* list) {
  if (list != nullptr && !list->rows.empty()) {
    MessageListBox box(text, style, title, informative, *list);
    return AnswerOf(static_cast<QMessageBox::StandardButton>(box.exec()));
  }
  MessageWindow box(MustBeAnswered(style));
  box.setWindowTitle(Q(title));
  box.setText(Q(text));
  box.setTextFormat(Qt::PlainText);
  if (!informative.empty()) box.setInformativeText(Q(informative));
  if (!details.empty()) box.setDetailedText(Q(details));
  box.setIcon(IconOf(style));
  box.setStandardButtons(ButtonsOf(style));
  box.setDefaultButton(FirstButtonOf(style));
  box.exec();
  return AnswerOf(box.standardButton(box.clickedButton()));
}

namespace {

// One line of a progress window's text. It keeps the height of a line of its font and the width
// of 32 Chinese characters whatever the font and the style sheet make of them, so that its text
// is never cut at the top or bottom; a longer line, such as a long file name, is cut in the
// middle instead of widening the window.
class ProgressLine : public QLabel {
 public:
  static constexpr int MinWidth = 420;
  static constexpr int Characters = 32;

  explicit ProgressLine(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  void SetLine(const QString& line) {
    if (line == full_) return;
    full_ = line;
    Elide();
  }

  QSize sizeHint() const override {
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    const int around = 2 * margin();
    const int width = std::max(MinWidth, Characters * metrics.horizontalAdvance(QChar(0x4E2D)));
    // Chinese glyphs often come from a fallback font that stands taller than the label's own,
    // so the height is that of a laid-out line of the texts the window shows.
    const QRect line = metrics.boundingRect(QRect(0, 0, width, 1000), Qt::AlignLeft | Qt::AlignVCenter,
                                            QStringLiteral("已转换每秒约剩查找图片 Agjpqy 0123456789 …"));
    const int height = std::max({metrics.height(), metrics.lineSpacing(), line.height()});
    return {width + margins.left() + margins.right() + around,
            height + margins.top() + margins.bottom() + around};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Elide();
  }

  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
      updateGeometry();
      Elide();
    }
  }

 private:
  void Elide() {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, contentsRect().width());
    if (shown != text()) setText(shown);
  }

  QString full_;
};

// The progress window: a few lines of text, a bar and one button. Escape, the button and the
// title bar's close button all ask the work to stop; the window stays until the work says it is
// over. Its size follows its parts' fonts, so no line is squeezed.
class ProgressDialog : public QDialog {
 public:
  ProgressDialog(const ProgressWindow& window, const std::function<ProgressView()>& poll,
                 const std::function<void()>& cancel, QWidget* parent)
      : QDialog(parent), poll_(poll), cancel_(cancel) {
    setObjectName("progressWindow");
    setWindowTitle(Q(window.title));
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    for (int line = 0; line < std::max(1, window.lines); ++line) {
      lines_.push_back(new ProgressLine(this));
      layout->addWidget(lines_.back());
    }
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    button_ = new QPushButton(Q(window.cancelText), this);
    button_->setAutoDefault(false);
    connect(button_, &QPushButton::clicked, this, &ProgressDialog::reject);
    layout->addWidget(bar_);
    layout->addWidget(button_, 0, Qt::AlignRight);
    connect(&timer_, &QTimer::timeout, this, &ProgressDialog::Update);
    timer_.start(kPollMs);
    Update();
  }

  void reject() override {
    if (cancelled_) return;
    cancelled_ = true;
    button_->setEnabled(false);
    cancel_();
  }

 private:
  static constexpr int kPollMs = 50;

  void Update() {
    const ProgressView view = poll_();
    QStringList lines = Q(view.text).split('\n');
    // More lines than there is room for go together on the last one.
    while (lines.size() > lines_.size()) lines[lines.size() - 2] += ' ' + lines.takeLast();
    for (int line = 0; line < lines_.size(); ++line) {
      lines_[line]->SetLine(line < lines.size() ? lines[line] : QString());
    }
    bar_->setRange(0, view.total > 0 ? view.total : 0);
    if (view.total > 0) bar_->setValue(view.done);
    if (view.finished) {
      timer_.stop();
      accept();
    }
  }

  std::function<ProgressView()> poll_;
  std::function<void()> cancel_;
  QList<ProgressLine*> lines_;
  QProgressBar* bar_;
  QPushButton* button_;
  QTimer timer_;
  bool cancelled_ = false;
};

// While the work runs before its window appears, the program's windows are as blocked as the
// window will make them: asking one to close does nothing, and a drag from another program is
// refused (drags do not wait as other input does, and a drop would start work in the middle of
// this work).
class CloseBlocker : public QObject {
 public:
  CloseBlocker() { QCoreApplication::instance()->installEventFilter(this); }
  ~CloseBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    const bool blocked = type == QEvent::Close || type == QEvent::DragEnter ||
                         type == QEvent::DragMove || type == QEvent::Drop;
    if (!blocked || !watched->isWidgetType()) return false;
    event->ignore();
    return true;
  }
};

}  // namespace

void DesktopServices::ShowProgress(const ProgressWindow& window,
                                   const std::function<ProgressView()>& poll,
                                   const std::function<void()>& cancel) {
  // Until the window appears, the program's windows go on painting but take no input, as they
  // will not while it is shown.
  QElapsedTimer clock;
  clock.start();
  bool finished = poll().finished;
  if (!finished && window.showAfterMs > 0) {
    const CloseBlocker blocker;
    QEventLoop waiting;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &waiting, [&] {
      finished = poll().finished;
      if (finished || clock.elapsed() >= window.showAfterMs) waiting.quit();
    });
    check.start(10);
    waiting.exec(QEventLoop::ExcludeUserInputEvents);
  }
  if (finished) return;
  ProgressDialog dialog(window, poll, cancel, QApplication::activeWindow());
  dialog.exec();
}

std::string DesktopServices::PickFolder(const std::string& title) {
  return S(QFileDialog::getExistingDirectory(nullptr, Q(title)));
}

std::string DesktopServices::PickSaveFile(const std::string& title, const std::string& suggested,
                                          const std::string& filter) {
  // Over the box that asked, so that it shows above it.
  QFileDialog dialog(QApplication::activeModalWidget(), Q(title), Q(suggested),
                     Q(QtFileFilter(filter)));
  dialog.setObjectName(QStringLiteral("saveFileDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // "(*.csv)|*.csv" gives a name typed as "report" the extension csv.
  const std::string patterns = filter.substr(filter.find('|') == std::string::npos ? 0 : filter.find('|') + 1);
  if (patterns.compare(0, 2, "*.") == 0) {
    dialog.setDefaultSuffix(Q(patterns.substr(2, patterns.find_first_of(";|") - 2)));
  }
  if (dialog.exec() != QDialog::Accepted) return "";
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? "" : S(chosen.front());
}

OpenFileAnswer DesktopServices::OpenFile(const std::string& filter) {
  // Each entry is shown by its own name; the patterns that Qt's syntax adds stay out of sight.
  const QString path = QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                                    Q(QtFileFilter(filter)), nullptr,
                                                    QFileDialog::HideNameFilterDetails);
  OpenFileAnswer answer;
  answer.confirmed = !path.isEmpty();
  answer.path = S(path);
  return answer;
}

void DesktopServices::OpenUrl(const std::string& url) {
  QDesktopServices::openUrl(QUrl(Q(url)));
}

void DesktopServices::Explore(const std::string& folder) {
  if (folder.empty()) return;
  std::string path = folder;
  // A relative folder lies under the current directory, as the shell takes it.
  if (path[0] != '/') {
    const std::string current = CurrentDirectory();
    if (current.empty()) return;
    path = current.back() == '/' ? current + path : current + "/" + path;
  }
  // Percent-encoded from the bytes, so that a name that is not UTF-8 reaches the file browser
  // as it is on disk.
  QDesktopServices::openUrl(
      QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/")));
}

std::vector<uint8_t> DesktopServices::FetchUrlBytes(const std::string& url) {
  return FetchUrlBytesOverHttp(url);
}

void DesktopServices::EndProcess(int code, bool /*orderly*/) {
  // The toolkit and the web view are left to the operating system: tearing them down from
  // inside a handler would run their handlers of this program's window again.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace platform
