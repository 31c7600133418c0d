#include "platform/desktop_services.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QString>
#include <QTranslator>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/http_fetch.h"
#include "platform/process.h"

namespace platform {

namespace {

QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string S(const QString& text) {
  return text.toUtf8().toStdString();
}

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

bool InstallToolkitTranslations() {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return false;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  bool installed = false;
  for (const char* catalogue : {"qt", "qtwebengine"}) {
    auto* translator = new QTranslator(application);
    if (translator->load(QLocale::system(), QString::fromLatin1(catalogue), QStringLiteral("_"),
                         folder) &&
        QCoreApplication::installTranslator(translator)) {
      installed = true;
    } else {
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

int DesktopServices::ShowMessage(const std::string& text, int style, const std::string& title) {
  MessageWindow box(MustBeAnswered(style));
  box.setWindowTitle(Q(title));
  box.setText(Q(text));
  box.setTextFormat(Qt::PlainText);
  box.setIcon(IconOf(style));
  box.setStandardButtons(ButtonsOf(style));
  box.setDefaultButton(FirstButtonOf(style));
  box.exec();
  return AnswerOf(box.standardButton(box.clickedButton()));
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
