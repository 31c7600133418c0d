/*
 * Holds the Services logic shared by both implementations. The MessageBox overloads fill in the
 * default title and reduce to ShowMessage. BindEntry resolves through the dynamic-library helpers,
 * or ends the process with a fatal box. ExitProgram runs the registered routine at most once
 * before EndProcess.
 */
#include "platform/services.h"

#include <cstdlib>
#include <utility>

#include "platform/dynamic_library.h"

namespace platform {

const char* const DefaultMessageTitle = "信息：";

int Services::MessageBox(const std::string& text, int style, const std::string& title,
                         const std::string& informative, const std::string& details) {
  return ShowMessage(text, style, title.empty() ? DefaultMessageTitle : title, informative, details,
                     nullptr);
}

int Services::MessageBox(const std::string& text, int style, const std::string& title,
                         const std::string& informative, const MessageList& list) {
  return ShowMessage(text, style, title.empty() ? DefaultMessageTitle : title, informative, "",
                     list.rows.empty() ? nullptr : &list);
}

void* Services::BindEntry(const std::vector<std::string>& places, const std::string& libraryName,
                          const std::string& entry) {
  std::string loadedFrom;
  void* library = LoadFirstLibrary(places, &loadedFrom);
  void* address = library != nullptr ? FindEntryPoint(library, entry) : nullptr;
  if (address != nullptr) {
    EntryBound(loadedFrom, entry);
    return address;
  }
  const std::string text =
      library == nullptr
          ? "无法加载动态链接库“" + libraryName + "”，无法调用其中的函数“" + entry +
                "”。程序将退出。"
          : "动态链接库“" + libraryName + "”中找不到函数“" + entry + "”。程序将退出。";
  ShowMessage(text, MessageOk | MessageIconError, "错误", "", "", nullptr);
  // orderly is false and the exit routine is not run.
  EndProcess(255, false);
  std::abort();  // EndProcess never returns
}

void Services::RegisterExitRoutine(std::function<void()> routine) {
  exitRoutine_ = std::move(routine);
}

void Services::ExitProgram(int code) {
  if (exitRoutine_ && !exitRoutineRan_) {
    // The flag is set before the routine runs, so a routine that itself calls ExitProgram does not
    // run again.
    exitRoutineRan_ = true;
    exitRoutine_();
    ExitRoutineRan();
  }
  EndProcess(code, true);
  std::abort();  // EndProcess never returns
}

}  // namespace platform
