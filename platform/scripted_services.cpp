/*
 * Implements the test Services. Each dialog builds an Event and takes its answer from the matching
 * first-in, first-out queue. When that queue is empty, it falls back to a cancelling answer and
 * marks the event unscripted. It then stores the event through Record, which also calls the hook,
 * and returns the answer. EndProcess throws ProgramEnded in place of ending the process, and
 * RunUntilEnd catches it to return the code.
 */
#include "platform/scripted_services.h"

#include <chrono>
#include <thread>

#include "platform/http_fetch.h"

namespace platform {

namespace {

// When the queue is empty, *answer is left unchanged, so the caller's default becomes the answer.
template <typename T>
bool TakeFirst(std::vector<T>& queue, T* answer) {
  if (queue.empty()) return false;
  *answer = queue.front();
  queue.erase(queue.begin());
  return true;
}

// What a user who backs out of the box would end up with.
int CancellingAnswer(int style) {
  // The low four bits hold the buttons: MessageYesNo | MessageIconQuestion is 36, 36 & 0xF is 4,
  // so the answer is AnswerNo.
  switch (style & 0xF) {
    case MessageOkCancel:
    case MessageYesNoCancel:
    case MessageRetryCancel:
      return AnswerCancel;
    case MessageAbortRetryIgnore:
      return AnswerAbort;
    case MessageYesNo:
      return AnswerNo;
    default:
      return AnswerOk;
  }
}

ScriptedServices::Event MakeEvent(ScriptedServices::Kind kind, const std::string& text = "",
                                  const std::string& title = "") {
  ScriptedServices::Event event;
  event.kind = kind;
  event.text = text;
  event.title = title;
  return event;
}

}  // namespace

void ScriptedServices::QueueMessageAnswer(int answer) {
  messageAnswers_.push_back(answer);
}

void ScriptedServices::QueueFolder(const std::string& path) {
  folders_.push_back(path);
}

void ScriptedServices::QueueOpenFile(const std::string& path) {
  openFiles_.push_back(OpenFileAnswer{true, path});
}

void ScriptedServices::QueueOpenFileCancel() {
  openFiles_.push_back(OpenFileAnswer{});
}

void ScriptedServices::QueueSaveFile(const std::string& path) {
  saveFiles_.push_back(path);
}

void ScriptedServices::QueueListButtonPresses(int count) {
  listPresses_.push_back(count);
}

void ScriptedServices::QueueProgressCancel(int polls) {
  progressCancels_.push_back(polls);
}

std::vector<ScriptedServices::Event> ScriptedServices::EventsOf(Kind kind) const {
  std::vector<Event> found;
  for (const Event& event : events_) {
    if (event.kind == kind) found.push_back(event);
  }
  return found;
}

int ScriptedServices::UnscriptedCount() const {
  int count = 0;
  for (const Event& event : events_) count += event.scripted ? 0 : 1;
  return count;
}

// Only ProgramEnded is caught; any other exception reaches the test.
std::optional<int> ScriptedServices::RunUntilEnd(const std::function<void()>& code) {
  try {
    code();
  } catch (const ProgramEnded& ended) {
    return ended.code;
  }
  return std::nullopt;
}

void ScriptedServices::Record(Event event) {
  events_.push_back(std::move(event));
  // The hook sees the event after it has been appended, so it may also look at Events().
  if (hook_) hook_(events_.back());
}

int ScriptedServices::ShowMessage(const std::string& text, int style, const std::string& title,
                                  const std::string& informative, const std::string& details,
                                  const MessageList* list) {
  Event event = MakeEvent(Kind::MessageBox, text, title);
  event.style = style;
  event.informative = informative;
  event.details = details;
  if (list != nullptr) {
    // Rows replace any details text; the header gives the line format.
    event.details.clear();
    for (const auto& row : list->rows) {
      event.details += (event.details.empty() ? "" : "\n") + row.first + "：" + row.second;
    }
    event.listHeadings = list->firstHeading + "|" + list->secondHeading;
    event.listActionText = list->actionText;
  }
  event.scripted = TakeFirst(messageAnswers_, &event.code);
  if (!event.scripted) event.code = CancellingAnswer(style);
  const int answer = event.code;
  Record(std::move(event));
  // The box is shown first; what its button does comes after it in the record.
  int presses = 0;
  // A list press count is taken only by a box that has a list, so plain boxes leave that queue for
  // the next list box.
  if (list != nullptr && TakeFirst(listPresses_, &presses) && list->action) {
    // An index rather than a reference is kept because action may record events and reallocate
    // events_.
    const size_t shown = events_.size() - 1;
    for (int press = 0; press < presses; ++press) {
      ++events_[shown].listPresses;
      list->action();
    }
  }
  return answer;
}

std::string ScriptedServices::PickFolder(const std::string& title) {
  Event event = MakeEvent(Kind::PickFolder, title);
  event.scripted = TakeFirst(folders_, &event.title);
  const std::string answer = event.title;
  Record(std::move(event));
  return answer;
}

OpenFileAnswer ScriptedServices::OpenFile(const std::string& filter) {
  OpenFileAnswer answer;
  Event event = MakeEvent(Kind::OpenFile, filter);
  // With an empty queue the default answer stays: not confirmed, empty path, code 0.
  event.scripted = TakeFirst(openFiles_, &answer);
  event.title = answer.path;
  event.code = answer.confirmed ? 1 : 0;
  Record(std::move(event));
  return answer;
}

std::string ScriptedServices::PickSaveFile(const std::string& title, const std::string& suggested,
                                           const std::string& filter) {
  Event event = MakeEvent(Kind::SaveFile, title);
  event.details = suggested;
  event.informative = filter;
  event.scripted = TakeFirst(saveFiles_, &event.title);
  const std::string answer = event.title;
  Record(std::move(event));
  return answer;
}

void ScriptedServices::OpenUrl(const std::string& url) {
  Record(MakeEvent(Kind::OpenUrl, url));
}

void ScriptedServices::Explore(const std::string& folder) {
  Record(MakeEvent(Kind::Explore, folder));
}

void ScriptedServices::ShowProgress(const ProgressWindow& window,
                                    const std::function<ProgressView()>& poll,
                                    const std::function<void()>& cancel) {
  Event event = MakeEvent(Kind::Progress, window.title);
  event.details = window.cancelText;
  event.progressLines = window.lines;
  int cancelAt = 0;
  // With no queued cancel, cancelAt stays 0. The poll count starts at 1, so cancel is never
  // called.
  TakeFirst(progressCancels_, &cancelAt);
  // style counts every poll, the final one included. With QueueProgressCancel(3), cancel runs
  // once, at the third poll, unless that poll already reports finished. Polling then goes on until
  // finished.
  for (ProgressView view = poll();; view = poll()) {
    event.title = view.text;
    ++event.style;
    if (view.finished) break;
    if (event.style == cancelAt) {
      event.code = 1;
      cancel();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Record(std::move(event));
}

std::vector<uint8_t> ScriptedServices::FetchUrlBytes(const std::string& url) {
  Record(MakeEvent(Kind::Fetch, url));
  // The event is recorded before the request, so it is in the record even when the fetch returns
  // nothing.
  return FetchUrlBytesOverHttp(url);
}

void ScriptedServices::EntryBound(const std::string& path, const std::string& entry) {
  Record(MakeEvent(Kind::BindEntry, path, entry));
}

void ScriptedServices::ExitRoutineRan() {
  // The flag is set before Record so a hook already sees ExitRoutineHasRun() as true.
  exitRoutineHasRun_ = true;
  Record(MakeEvent(Kind::ExitRoutine));
}

void ScriptedServices::EndProcess(int code, bool orderly) {
  // The code is stored before the throw, so ExitCode() holds it inside the hook and after
  // RunUntilEnd.
  exitCode_ = code;
  Event event = MakeEvent(Kind::Exit);
  event.code = code;
  Record(std::move(event));
  throw ProgramEnded{code, orderly};
}

}  // namespace platform
