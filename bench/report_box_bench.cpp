// The batch run's final box with its list of rows not converted, from the call to the box on
// the screen, beside the plain message box that showed the same rows as details text before.
// Run under an X server:  xvfb-run -a -s "-noreset -screen 0 1280x1024x24" build/bench/report_box_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWindow>
#include <string>

#include "platform/desktop_services.h"

namespace {

// A report of rows as a library of camera pictures gives it.
platform::MessageList Report(int rows) {
  platform::MessageList list;
  list.firstHeading = "文件";
  list.secondHeading = "原因";
  for (int row = 0; row < rows; ++row) {
    list.rows.emplace_back("/home/用户/图片/2024/春节/相机/IMG_" + std::to_string(100000 + row) + ".JPG",
                           row % 7 == 0 ? "被同名的后一张图片覆盖" : "无法识别的图片格式");
  }
  list.actionText = "保存报告…";
  list.action = [] {};
  return list;
}

// Shows the box and ends it as soon as it is on the screen.
template <typename Show>
void ShownAndEnded(Show show) {
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (box != nullptr && box->windowHandle() != nullptr && box->windowHandle()->isExposed()) {
      box->done(0);
    }
  });
  watch.start(0);
  show();
}

void BM_ListBox(benchmark::State& state) {
  const platform::MessageList list = Report(static_cast<int>(state.range(0)));
  platform::DesktopServices services;
  for (auto _ : state) {
    ShownAndEnded([&] { services.MessageBox("转换完毕", platform::MessageOk, "", "", list); });
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListBox)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The peer: the same rows as the details text of Qt's own message box.
void BM_DetailsText(benchmark::State& state) {
  const platform::MessageList list = Report(static_cast<int>(state.range(0)));
  std::string details;
  for (const auto& row : list.rows) details += row.first + "：" + row.second + "\n";
  platform::DesktopServices services;
  for (auto _ : state) {
    ShownAndEnded([&] { services.MessageBox("转换完毕", platform::MessageOk, "", "", details); });
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DetailsText)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
