#pragma once
// Hands the controls' events to the panels' handlers.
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

}  // namespace app
