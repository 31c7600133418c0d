/*
 * Builds each panel's bundle of controls from the window and connects those controls' clicks,
 * spin-box changes, left-button releases and drops to the panel handlers. Every connection keeps
 * its own copy of the bundle and a pointer to the services, and the convert button also keeps a
 * reference to the state, so both must outlive the window. OpenLaunchPlan later feeds the start-up
 * paths through the same panel handlers.
 */
#include "app/wiring.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <functional>

#include "app/main_window.h"

namespace app {

// The fifth member is a copy of the picture dialog's filter string, not a pointer to the dialog.
single::Panel SinglePanelOf(const MainWindow& window) {
  return {window.pictureFileEdit, window.saveFolderEdit, window.saveNameEdit,
          window.saveFormatCombo, window.pictureFileDialog->filter};
}

batch::Panel BatchPanelOf(const MainWindow& window) {
  return {window.sourceFolderEdit,   window.targetFolderEdit,  window.targetFormatCombo,
          window.pictureList,        window.keepFoldersCheck,  window.skipConvertedCheck,
          window.qualitySpin,        window.longestSideCheck,  window.longestSideSpin,
          window.stripLocationCheck};
}

namespace {

// Connects the events of one panel's controls to its handlers, which get the panel's controls.
template <typename Panel>
class PanelWiring {
 public:
  using Handler = std::function<void(const Panel&, platform::Services&)>;
  // Holds pointers to the window and services and its own copy of the panel, which each connection
  // below copies again into its lambda.
  PanelWiring(MainWindow& window, Panel panel, platform::Services& services)
      : window_(&window), panel_(std::move(panel)), services_(&services) {}

  void Click(QAbstractButton* button, Handler handler) const {
    // Passing the window as the context object makes Qt drop the connection when the window is
    // destroyed.
    QObject::connect(button, &QAbstractButton::clicked, window_,
                     [panel = panel_, s = services_, handler] { handler(panel, *s); });
  }
  void Changed(QSpinBox* number, Handler handler) const {
    // valueChanged fires on every change, arrows and typed digits alike, so the handler can run
    // many times in one edit.
    QObject::connect(number, &QSpinBox::valueChanged, window_,
                     [panel = panel_, s = services_, handler] { handler(panel, *s); });
  }
  void Release(QWidget* edit, Handler handler) const {
    // No context object here: the handler runs on each release, and the edit still gets the event
    // afterwards.
    OnLeftButtonRelease(edit, [panel = panel_, s = services_, handler] { handler(panel, *s); });
  }

 private:
  MainWindow* window_;
  Panel panel_;
  platform::Services* services_;
};

}  // namespace

void WireEvents(MainWindow& window, platform::Services& services, ProgramState& state) {
  const PanelWiring<single::Panel> single(window, SinglePanelOf(window), services);
  single.Click(window.choosePictureButton, single::OnChoosePictureClicked);
  single.Click(window.chooseSaveFolderButton, single::OnChooseSaveFolderClicked);
  // The lambda reads state.EncoderType when the button is clicked, so it sees any value set after
  // wiring.
  single.Click(window.convertPictureButton,
               [&state](const single::Panel& panel, platform::Services& s) {
                 single::OnConvertPictureClicked(panel, s, state.EncoderType);
               });
  single.Release(window.pictureFileEdit, single::OnPictureFileEditReleased);
  single.Release(window.saveFolderEdit, single::OnSaveFolderEditReleased);

  const PanelWiring<batch::Panel> batch(window, BatchPanelOf(window), services);
  batch.Click(window.chooseSourceFolderButton, batch::OnChooseSourceFolderClicked);
  batch.Release(window.sourceFolderEdit, batch::OnSourceFolderEditReleased);
  batch.Click(window.chooseTargetFolderButton, batch::OnChooseTargetFolderClicked);
  batch.Click(window.convertBatchButton, batch::OnConvertBatchClicked);
  batch.Release(window.targetFolderEdit, batch::OnTargetFolderEditReleased);
  // The four check boxes and, below, both spin boxes share one handler, whatever option changed.
  for (QAbstractButton* option : {static_cast<QAbstractButton*>(window.keepFoldersCheck),
                                   static_cast<QAbstractButton*>(window.skipConvertedCheck),
                                   static_cast<QAbstractButton*>(window.longestSideCheck),
                                   static_cast<QAbstractButton*>(window.stripLocationCheck)}) {
    batch.Click(option, batch::OnPanelOptionClicked);
  }
  for (QSpinBox* number : {window.qualitySpin, window.longestSideSpin}) {
    batch.Changed(number, batch::OnPanelOptionClicked);
  }

  // Drops: each action goes to its panel's handler.
  const single::Panel singlePanel = SinglePanelOf(window);
  // Separate copies for the drop lambda, which captures them by value along with the services
  // pointer.
  const batch::Panel batchPanel = BatchPanelOf(window);
  platform::Services* s = &services;
  const auto onDrop = [singlePanel, batchPanel, s](DropAction action, const std::string& path) {
    switch (action) {
      case DropAction::ScanSourceFolder: batch::OnSourceFolderDropped(batchPanel, *s, path); break;
      case DropAction::SetTargetFolder: batch::OnTargetFolderDropped(batchPanel, *s, path); break;
      case DropAction::SetPictureFile: single::OnPictureFileDropped(singlePanel, *s, path); break;
      case DropAction::SetSaveFolder: single::OnSaveFolderDropped(singlePanel, *s, path); break;
      // A refused drop has nothing to hand on.
      case DropAction::Refuse: break;
    }
  };
  // OnDrop takes the filter by value, so each zone part keeps its own copy.
  const std::string& filter = window.pictureFileDialog->filter;
  for (QWidget* part : {static_cast<QWidget*>(window.batchBox),
                        static_cast<QWidget*>(window.sourceFolderEdit), window.pictureList->viewport()}) {
    OnDrop(part, DropZone::BatchPanel, filter, onDrop);
  }
  // The target edit is its own zone, so that a drop there sets the target folder rather than
  // starting a scan.
  OnDrop(window.targetFolderEdit, DropZone::BatchTargetFolder, filter, onDrop);
  for (QWidget* part : {static_cast<QWidget*>(window.singlePictureBox),
                        static_cast<QWidget*>(window.pictureFileEdit),
                        static_cast<QWidget*>(window.saveNameEdit)}) {
    OnDrop(part, DropZone::SinglePanel, filter, onDrop);
  }
  OnDrop(window.saveFolderEdit, DropZone::SingleSaveFolder, filter, onDrop);
}

void OpenLaunchPlan(MainWindow& window, platform::Services& services, const LaunchPlan& plan) {
  // The refusal message comes first, so it is shown before anything is opened.
  if (!plan.refused.empty()) {
    platform::MessageList list;
    list.firstHeading = RefusedPathHeading;
    list.secondHeading = RefusalHeading;
    for (const RefusedPath& path : plan.refused) {
      list.rows.emplace_back(path.path, RefusalWords(path.reason));
    }
    services.MessageBox(RefusedPathsText, platform::MessageOk | platform::MessageIconWarning,
                        platform::DefaultMessageTitle, "", list);
  }
  // The picture and the batch paths are independent checks: a plan with both fills both panels.
  if (!plan.picture.empty()) single::OnPictureOpened(SinglePanelOf(window), plan.picture);
  if (!plan.batch.empty()) {
    std::vector<batch::GivenPath> paths;
    paths.reserve(plan.batch.size());
    // The third member is left value-initialized.
    for (const BatchPath& path : plan.batch) paths.push_back({path.path, path.folder, {}});
    batch::ListGivenPaths(BatchPanelOf(window), services, plan.sourceFolder, paths);
  }
}

}  // namespace app
