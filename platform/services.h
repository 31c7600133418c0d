#pragma once
// The desktop services the program layer asks for: message boxes, the folder picker, the
// open-file dialog, opening a URL, exploring a folder, fetching a URL, binding a library entry
// and the orderly exit. Handlers receive a Services& and never call the toolkit themselves.
//
// Two implementations: DesktopServices (platform/desktop_services.h, Qt, libcurl, dlopen) for
// the program, and ScriptedServices (platform/scripted_services.h) for tests, which answers
// dialogs from queues and records everything in order.
//
// Texts are UTF-8 byte strings, paths use "/".
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Message box styles: the buttons in the low four bits, the icon in the next four.
enum MessageStyle : int {
  MessageOk = 0,
  MessageOkCancel = 1,
  MessageAbortRetryIgnore = 2,
  MessageYesNoCancel = 3,
  MessageYesNo = 4,
  MessageRetryCancel = 5,
  MessageIconError = 16,
  MessageIconQuestion = 32,
  MessageIconWarning = 48,
  MessageIconInformation = 64
};

// The button that ended a message box.
enum MessageAnswer : int {
  AnswerOk = 0,
  AnswerCancel = 1,
  AnswerAbort = 2,
  AnswerRetry = 3,
  AnswerIgnore = 4,
  AnswerYes = 5,
  AnswerNo = 6
};

// Title of a message box that is given none.
extern const char* const DefaultMessageTitle;  // "信息："

// A progress window: its title, the text of its one button, how long the work may run before it
// appears at all, and how many lines its text may take (room is kept for all of them, so that
// the window does not change size while the work goes on).
struct ProgressWindow {
  std::string title;
  std::string cancelText;
  int showAfterMs = 0;
  int lines = 1;
};

// What a progress window shows at a moment.
struct ProgressView {
  std::string text;  // one or more lines
  int done = 0;
  int total = 0;  // 0: no known end, the bar only shows that work goes on
  bool finished = false;
};

// A list shown in a message box instead of details text, for a box that reports on many items:
// one row per item in two columns, each row on one line (never wrapped; a first column longer
// than most of the screen is cut in its middle, and whole in its tooltip and when copied), and a
// button that does something with the list, such as saving it, without ending the box.
struct MessageList {
  std::string firstHeading;
  std::string secondHeading;
  std::vector<std::pair<std::string, std::string>> rows;
  std::string actionText;  // no button when empty
  std::function<void()> action;
};

struct OpenFileAnswer {
  bool confirmed = false;
  std::string path;  // full path of the chosen file when confirmed
};

class Services {
 public:
  virtual ~Services() = default;

  // Shows a task-modal message box with no owner; returns a MessageAnswer. An empty title
  // means DefaultMessageTitle. An informative line goes under the text, and details behind the
  // box's standard details button; without them the box is the plain one.
  int MessageBox(const std::string& text, int style = MessageOk, const std::string& title = "",
                 const std::string& informative = "", const std::string& details = "");
  // The same box with a list under the text instead of details; with an empty list it is the
  // plain box.
  int MessageBox(const std::string& text, int style, const std::string& title,
                 const std::string& informative, const MessageList& list);

  // Shows a modal progress window over the program's windows while work runs on other threads,
  // and returns when it is over. poll, called on this thread about twenty times a second, says
  // what to show and when the work has finished. The window appears only once the work has run
  // for window.showAfterMs; until then too the program's windows take no input but keep
  // painting. Its button, Escape and its close button call cancel, once; the window stays until
  // poll says finished.
  virtual void ShowProgress(const ProgressWindow& window, const std::function<ProgressView()>& poll,
                            const std::function<void()>& cancel) = 0;

  // Folder picker with the given title: the chosen folder, "" when cancelled.
  virtual std::string PickFolder(const std::string& title) = 0;

  // Open-file dialog for existing files. filter is in the "name|patterns|name|patterns" form,
  // patterns separated by ";", such as "(*.bmp;*.jpg)|*.bmp;*.jpg".
  virtual OpenFileAnswer OpenFile(const std::string& filter) = 0;

  // Save-file dialog with the given title, starting at suggested (a path, or a name in the
  // current folder); filter as OpenFile's, its first pattern's extension added to a name typed
  // without one. Asks before an existing file is replaced. The chosen path, "" when cancelled.
  virtual std::string PickSaveFile(const std::string& title, const std::string& suggested,
                                   const std::string& filter) = 0;

  // The shell's "open" of a URL; never waited for, outcome ignored.
  virtual void OpenUrl(const std::string& url) = 0;

  // The shell's "explore" of a folder; never waited for, outcome ignored.
  virtual void Explore(const std::string& folder) = 0;

  // One GET of the URL; the body whatever the status, the bytes so far on a broken transfer,
  // nothing for an empty URL or a failed request.
  virtual std::vector<uint8_t> FetchUrlBytes(const std::string& url) = 0;

  // Loads the first of places that loads (a path, or a bare name for the system's search) and
  // returns the entry point. When none loads, or it lacks the entry, a fatal message box names
  // libraryName and entry, and the process ends with code 255 without the exit routine.
  void* BindEntry(const std::vector<std::string>& places, const std::string& libraryName,
                  const std::string& entry);

  // The routine that an orderly exit runs once before the process ends.
  void RegisterExitRoutine(std::function<void()> routine);

  // Orderly exit: runs the exit routine (once), then ends the process with code.
  [[noreturn]] void ExitProgram(int code);

 protected:
  // list is null for a box without one.
  virtual int ShowMessage(const std::string& text, int style, const std::string& title,
                          const std::string& informative, const std::string& details,
                          const MessageList* list) = 0;
  // Records a successful binding (the scripted services log it); the default does nothing.
  virtual void EntryBound(const std::string& /*path*/, const std::string& /*entry*/) {}
  // Called once when the exit routine has run (the scripted services log it).
  virtual void ExitRoutineRan() {}
  // Ends the process with code; never returns. orderly tells whether the exit routine ran.
  [[noreturn]] virtual void EndProcess(int code, bool orderly) = 0;

 private:
  std::function<void()> exitRoutine_;
  bool exitRoutineRan_ = false;
};

}  // namespace platform
