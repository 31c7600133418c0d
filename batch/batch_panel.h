#pragma once
// The batch panel (分组框1): the handlers of its controls' events.
#include <string>

#include "platform/services.h"

class QComboBox;
class QLineEdit;
class QTableWidget;

namespace batch {

// The controls the handlers read and write; the window that holds them fills this in.
struct Panel {
  QLineEdit* 编辑框1;        // the source folder
  QLineEdit* 编辑框2;        // the target folder
  QComboBox* 组合框1;        // the target format
  QTableWidget* 超级列表框1;  // the pictures found
};

void On按钮1Click(const Panel& panel, platform::Services& services);  // list the source files
void On编辑框1LeftRelease(const Panel& panel, platform::Services& services);
void On按钮2Click(const Panel& panel, platform::Services& services);  // choose the target folder
void On编辑框2LeftRelease(const Panel& panel, platform::Services& services);
void On按钮3Click(const Panel& panel, platform::Services& services);  // the batch run

// Asks for the source folder, writes the answer into 编辑框1 (empty when cancelled), scans that
// text and appends one row per picture found: title the file name, column 1 the full path,
// state-image index 1. Rows are never removed, so a second scan appends again.
void ListSourceFiles(const Panel& panel, platform::Services& services);

}  // namespace batch
