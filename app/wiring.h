#pragma once
// Hands the controls' events to the panels' handlers.
#include "batch/batch_panel.h"
#include "platform/services.h"
#include "single/single_panel.h"

namespace app {

class MainWindow;

// The controls of each panel, as its handlers take them.
single::Panel SinglePanelOf(const MainWindow& window);
batch::Panel BatchPanelOf(const MainWindow& window);

// Clicks of 按钮1 to 按钮6 and left-button releases over 编辑框1 to 编辑框4.
void WireEvents(MainWindow& window, platform::Services& services);

}  // namespace app
