#pragma once
// Hands the controls' events to the panels' handlers.
#include "app/launch_rules.h"
#include "app/program_state.h"
#include "batch/batch_panel.h"
#include "platform/services.h"
#include "single/single_panel.h"

namespace app {

class MainWindow;

// The controls of each panel, as its handlers take them.
single::Panel SinglePanelOf(const MainWindow& window);
batch::Panel BatchPanelOf(const MainWindow& window);

// The clicks of the six buttons, left-button releases over the four folder and file edit boxes,
// and files and folders dropped on the two panels. services and state must outlive the window.
void WireEvents(MainWindow& window, platform::Services& services, ProgramState& state);

// Opens what the program was started with, once its window is shown: the message box that names
// the refused paths first, then the picture in the single panel, or the folders and pictures in
// the batch panel (scanned and listed as chosen ones are).
void OpenLaunchPlan(MainWindow& window, platform::Services& services, const LaunchPlan& plan);

}  // namespace app
