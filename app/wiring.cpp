#include "app/wiring.h"

#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "app/main_window.h"

namespace app {

single::Panel SinglePanelOf(const MainWindow& window) {
  return {window.pictureFileEdit, window.saveFolderEdit, window.saveNameEdit,
          window.saveFormatCombo, window.pictureFileDialog->filter};
}

batch::Panel BatchPanelOf(const MainWindow& window) {
  return {window.sourceFolderEdit, window.targetFolderEdit, window.targetFormatCombo,
          window.pictureList};
}

namespace {

// Connects the events of one panel's controls to its handlers, which get the panel's controls.
template <typename Panel>
class PanelWiring {
 public:
  using Handler = std::function<void(const Panel&, platform::Services&)>;
  PanelWiring(MainWindow& window, Panel panel, platform::Services& services)
      : window_(&window), panel_(std::move(panel)), services_(&services) {}

  void Click(QPushButton* button, Handler handler) const {
    QObject::connect(button, &QPushButton::clicked, window_,
                     [panel = panel_, s = services_, handler] { handler(panel, *s); });
  }
  void Release(QWidget* edit, Handler handler) const {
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
}

}  // namespace app
