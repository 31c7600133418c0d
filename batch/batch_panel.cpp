#include "batch/batch_panel.h"

#include <string>
#include <thread>
#include <vector>

#include "batch/batch_run.h"
#include "batch/folder_scan.h"
#include "engine/convert.h"
#include "platform/controls.h"

namespace batch {

namespace {

const char* const SourcePickerTitle = "选择原图片文件夹";
const char* const TargetPickerTitle = "选择新图片文件夹";
const char* const NotEnoughChoices = "选择条件不足，请至少选择两个条件";
const char* const RunFinished = "转换完毕";
const char* const RunCancelled = "转换已取消";
const char* const RunProgressTitle = "正在转换";
const char* const ScanProgressTitle = "正在查找图片";
const char* const CancelText = "取消";

// A scan shows its window only when it takes a while; the run's window comes almost at once.
constexpr int ScanWindowAfterMs = 500;
constexpr int RunWindowAfterMs = 100;
constexpr char Separator = '/';

// The mark the scan gives every row; only rows that carry it are converted.
constexpr int RowToConvert = 1;

// The fixed settings of every batch conversion: colour, quality 75, optimised tables, no smoothing.
constexpr bool Grey = false;
constexpr int Quality = 75;
constexpr bool Optimize = true;
constexpr int Smoothing = 0;

platform::ProgressView ScanView(const ScanProgress& progress, bool finished) {
  platform::ProgressView view;
  view.text = ScanProgressText(progress.folders.load(), progress.pictures.load());
  view.finished = finished;
  return view;
}

platform::ProgressView RunView(const RunProgress& progress) {
  platform::ProgressView view;
  view.text = RunProgressText(progress);
  view.done = progress.done;
  view.total = progress.total;
  view.finished = progress.finished;
  return view;
}

}  // namespace


void ListSourceFiles(const Panel& panel, platform::Services& services) {
  platform::SetEditText(panel.编辑框1, services.PickFolder(SourcePickerTitle));
  const std::string folder = platform::EditText(panel.编辑框1);
  std::vector<std::string> found;
  // The scan runs beside the window, which shows its counts; a cancel keeps what was found.
  // A cancelled picker leaves the text empty, which scans the root folder.
  ScanProgress progress;
  std::atomic<bool> scanned{false};
  std::thread scanner([&] {
    ScanFolder(folder, &found, &progress);
    scanned = true;
  });
  services.ShowProgress({ScanProgressTitle, CancelText, ScanWindowAfterMs},
                        [&] { return ScanView(progress, scanned.load()); },
                        [&] { progress.cancel = true; });
  scanner.join();
  std::vector<platform::ListRow> rows;
  rows.reserve(found.size());
  for (std::string& path : found) rows.push_back({FileNameOf(path), std::move(path), RowToConvert});
  platform::ListAppendRows(panel.超级列表框1, rows);
}

void On按钮1Click(const Panel& panel, platform::Services& services) {
  ListSourceFiles(panel, services);
}

void On编辑框1LeftRelease(const Panel& panel, platform::Services& services) {
  // Only an empty box opens the picker, so a filled one can be edited by hand.
  if (platform::EditText(panel.编辑框1).empty()) ListSourceFiles(panel, services);
}

void On按钮2Click(const Panel& panel, platform::Services& services) {
  std::string folder = services.PickFolder(TargetPickerTitle);
  if (folder.empty()) return;  // cancelled: the earlier choice stays
  if (folder.back() != Separator) folder += Separator;
  platform::SetEditText(panel.编辑框2, folder);
}

void On编辑框2LeftRelease(const Panel& panel, platform::Services& services) {
  if (!platform::EditText(panel.编辑框2).empty()) return;
  // Written as answered: no separator added, and a cancel leaves the box empty.
  platform::SetEditText(panel.编辑框2, services.PickFolder(TargetPickerTitle));
}

void On按钮3Click(const Panel& panel, platform::Services& services) {
  if (platform::EditText(panel.编辑框1).empty() || platform::EditText(panel.编辑框2).empty()) {
    services.MessageBox(NotEnoughChoices, platform::MessageIconInformation,
                        platform::DefaultMessageTitle);
    return;
  }
  std::vector<RunRow> rows;
  const int count = platform::ListRowCount(panel.超级列表框1);
  for (int row = 0; row < count; ++row) {
    if (platform::ListStateImage(panel.超级列表框1, row) != RowToConvert) continue;
    const int format = platform::ComboSelectedIndex(panel.组合框1);
    if (format != 0) continue;
    const std::string source = platform::ListCellText(panel.超级列表框1, row, 1);
    rows.push_back({source, TargetPathOf(platform::EditText(panel.编辑框2), source,
                                         platform::ComboItemText(panel.组合框1, format))});
  }
  // Rows that cannot be converted are passed over; the run goes to the end unless cancelled,
  // and the final box tells what was not converted.
  RunSettings settings;
  settings.grey = Grey;
  settings.quality = Quality;
  settings.optimize = Optimize;
  settings.smoothing = Smoothing;
  BatchRun run(std::move(rows), settings);
  run.Start();
  services.ShowProgress({RunProgressTitle, CancelText, RunWindowAfterMs},
                        [&run] { return RunView(run.Progress()); }, [&run] { run.Cancel(); });
  run.Wait();
  const RunReport report = MakeReport(run.Rows(), run.Results());
  services.MessageBox(run.Cancelled() ? RunCancelled : RunFinished, platform::MessageOk,
                      platform::DefaultMessageTitle, report.informative, report.details);
  services.Explore(platform::EditText(panel.编辑框2));
}

}  // namespace batch
