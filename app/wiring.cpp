#include "app/wiring.h"

#include <QLineEdit>
#include <QPushButton>

#include "app/main_window.h"

namespace app {

single::Panel SinglePanelOf(const MainWindow& window) {
  return {window.编辑框3, window.编辑框4, window.编辑框5, window.组合框2, window.通用对话框1->filter};
}

batch::Panel BatchPanelOf(const MainWindow& window) {
  return {window.编辑框1, window.编辑框2, window.组合框1, window.超级列表框1};
}

namespace {

// Connects the events of one panel's controls to its handlers, which get the panel's controls.
template <typename Panel>
class PanelWiring {
 public:
  using Handler = void (*)(const Panel&, platform::Services&);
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

void WireEvents(MainWindow& window, platform::Services& services) {
  const PanelWiring<single::Panel> single(window, SinglePanelOf(window), services);
  single.Click(window.按钮4, single::On按钮4Click);
  single.Click(window.按钮5, single::On按钮5Click);
  single.Click(window.按钮6, single::On按钮6Click);
  single.Release(window.编辑框3, single::On编辑框3LeftRelease);
  single.Release(window.编辑框4, single::On编辑框4LeftRelease);

  const PanelWiring<batch::Panel> batch(window, BatchPanelOf(window), services);
  batch.Click(window.按钮1, batch::On按钮1Click);
  batch.Release(window.编辑框1, batch::On编辑框1LeftRelease);
  batch.Click(window.按钮2, batch::On按钮2Click);
  batch.Click(window.按钮3, batch::On按钮3Click);
  batch.Release(window.编辑框2, batch::On编辑框2LeftRelease);
}

}  // namespace app
