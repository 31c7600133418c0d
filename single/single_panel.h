#pragma once
// The single-picture panel (分组框2): the handlers of its controls' events.
#include <string>

#include "platform/services.h"

class QComboBox;
class QLineEdit;

namespace single {

// The controls the handlers read and write; the window that holds them fills this in.
struct Panel {
  QLineEdit* 编辑框3;        // the picture
  QLineEdit* 编辑框4;        // the target folder
  QLineEdit* 编辑框5;        // the target's name
  QComboBox* 组合框2;        // the target format
  std::string pictureFilter;  // the filter of the open-file dialog 通用对话框1
};

void On按钮4Click(const Panel& panel, platform::Services& services);  // choose the picture
void On按钮5Click(const Panel& panel, platform::Services& services);  // choose the folder
void On按钮6Click(const Panel& panel, platform::Services& services);  // convert
void On编辑框3LeftRelease(const Panel& panel, platform::Services& services);
void On编辑框4LeftRelease(const Panel& panel, platform::Services& services);

}  // namespace single
