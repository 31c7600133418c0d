#include "platform/desktop_services.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QString>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/http_fetch.h"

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
  QMessageBox box;
  box.setWindowTitle(Q(title));
  box.setText(Q(text));
  box.setTextFormat(Qt::PlainText);
  if (!informative.empty()) box.setInformativeText(Q(informative));
  if (!details.empty()) box.setDetailedText(Q(details));
  box.setWindowModality(Qt::ApplicationModal);
  switch (style & 0xF0) {
    case MessageIconError: box.setIcon(QMessageBox::Critical); break;
    case MessageIconQuestion: box.setIcon(QMessageBox::Question); break;
    case MessageIconWarning: box.setIcon(QMessageBox::Warning); break;
    case MessageIconInformation: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  QMessageBox::StandardButtons buttons;
  switch (style & 0xF) {
    case MessageOkCancel: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MessageAbortRetryIgnore: buttons = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore; break;
    case MessageYesNoCancel: buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    case MessageYesNo: buttons = QMessageBox::Yes | QMessageBox::No; break;
    case MessageRetryCancel: buttons = QMessageBox::Retry | QMessageBox::Cancel; break;
    default: buttons = QMessageBox::Ok; break;
  }
  box.setStandardButtons(buttons);
  box.exec();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Cancel: return AnswerCancel;
    case QMessageBox::Abort: return AnswerAbort;
    case QMessageBox::Retry: return AnswerRetry;
    case QMessageBox::Ignore: return AnswerIgnore;
    case QMessageBox::Yes: return AnswerYes;
    case QMessageBox::No: return AnswerNo;
    default: return AnswerOk;
  }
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
  const QString path = QFileDialog::getOpenFileName(nullptr, QString(), QString(), Q(QtFileFilter(filter)));
  OpenFileAnswer answer;
  answer.confirmed = !path.isEmpty();
  answer.path = S(path);
  return answer;
}

void DesktopServices::OpenUrl(const std::string& url) {
  QDesktopServices::openUrl(QUrl(Q(url)));
}

void DesktopServices::Explore(const std::string& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder)));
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
