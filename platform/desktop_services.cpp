#include "platform/desktop_services.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QString>
#include <QTranslator>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/http_fetch.h"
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
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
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

int DesktopServices::ShowMessage(const std::string& text, int style, const std::string& title,
                                 const std::string& informative, const std::string& details) {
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

// The progress window: a text, a bar and one button. Escape, the button and the title bar's
// close button all ask the work to stop; the window stays until the work says it is over.
class ProgressDialog : public QDialog {
 public:
  ProgressDialog(const ProgressWindow& window, const std::function<ProgressView()>& poll,
                 const std::function<void()>& cancel, QWidget* parent)
      : QDialog(parent), poll_(poll), cancel_(cancel) {
    setObjectName("progressWindow");
    setWindowTitle(Q(window.title));
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setFixedWidth(kTextWidth);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    button_ = new QPushButton(Q(window.cancelText), this);
    button_->setAutoDefault(false);
    connect(button_, &QPushButton::clicked, this, &ProgressDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(bar_);
    layout->addWidget(button_, 0, Qt::AlignRight);
    setFixedSize(sizeHint());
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
  static constexpr int kTextWidth = 420;
  static constexpr int kPollMs = 50;

  void Update() {
    const ProgressView view = poll_();
    // Long file names are cut in the middle rather than widening the window.
    QStringList lines = Q(view.text).split('\n');
    for (QString& line : lines) line = text_->fontMetrics().elidedText(line, Qt::ElideMiddle, kTextWidth);
    text_->setText(lines.join('\n'));
    bar_->setRange(0, view.total > 0 ? view.total : 0);
    if (view.total > 0) bar_->setValue(view.done);
    if (view.finished) {
      timer_.stop();
      accept();
    }
  }

  std::function<ProgressView()> poll_;
  std::function<void()> cancel_;
  QLabel* text_;
  QProgressBar* bar_;
  QPushButton* button_;
  QTimer timer_;
  bool cancelled_ = false;
};

// While the work runs before its window appears, the program's windows are as blocked as the
// window will make them: asking one to close does nothing.
class CloseBlocker : public QObject {
 public:
  CloseBlocker() { QCoreApplication::instance()->installEventFilter(this); }
  ~CloseBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close || !watched->isWidgetType()) return false;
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
