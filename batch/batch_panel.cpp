#include "batch/batch_panel.h"

#include <string>
#include <vector>

#include "batch/background_scan.h"
#include "batch/batch_run.h"
#include "batch/folder_scan.h"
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

// The mark the scan gives every row; only rows that carry it are converted. Nothing else sets
// a mark, so every listed row is converted, as it always has been.
constexpr int RowToConvert = 1;

platform::ProgressView ScanView(const BackgroundScan& scan) {
  platform::ProgressView view;
  // Finished first: the counts read after it are final.
  view.finished = scan.Finished();
  view.text = ScanProgressText(scan.Folders(), scan.Pictures());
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
  platform::SetEditText(panel.sourceFolderEdit, services.PickFolder(SourcePickerTitle));
  // The scan runs beside the window, which shows its counts; a cancel keeps what was found.
  // A cancelled picker leaves the text empty, which scans the root folder, as it always has.
  BackgroundScan scan(platform::EditText(panel.sourceFolderEdit));
  services.ShowProgress({ScanProgressTitle, CancelText, ScanWindowAfterMs},
                        [&scan] { return ScanView(scan); }, [&scan] { scan.Cancel(); });
  std::vector<std::string> found = scan.Wait();
  std::vector<platform::ListRow> rows;
  rows.reserve(found.size());
  for (std::string& path : found) rows.push_back({FileNameOf(path), std::move(path), RowToConvert});
  platform::ListAppendRows(panel.pictureList, rows);
  // The list keeps the folders the scan could not read beside its rows, for the run's report.
  platform::ListAppendNotes(panel.pictureList, scan.UnreadableFolders());
}

void OnChooseSourceFolderClicked(const Panel& panel, platform::Services& services) {
  ListSourceFiles(panel, services);
}

void OnSourceFolderEditReleased(const Panel& panel, platform::Services& services) {
  // Only an empty box opens the picker, so a filled one can be edited by hand.
  if (platform::EditText(panel.sourceFolderEdit).empty()) ListSourceFiles(panel, services);
}

void OnChooseTargetFolderClicked(const Panel& panel, platform::Services& services) {
  std::string folder = services.PickFolder(TargetPickerTitle);
  if (folder.empty()) return;  // cancelled: the earlier choice stays
  if (folder.back() != Separator) folder += Separator;
  platform::SetEditText(panel.targetFolderEdit, folder);
}

void OnTargetFolderEditReleased(const Panel& panel, platform::Services& services) {
  if (!platform::EditText(panel.targetFolderEdit).empty()) return;
  // Written as answered: no separator added, and a cancel leaves the box empty.
  platform::SetEditText(panel.targetFolderEdit, services.PickFolder(TargetPickerTitle));
}

void OnConvertBatchClicked(const Panel& panel, platform::Services& services) {
  // The source folder only has to be filled in: the listed rows are converted whatever it says.
  if (platform::EditText(panel.sourceFolderEdit).empty() ||
      platform::EditText(panel.targetFolderEdit).empty()) {
    services.MessageBox(NotEnoughChoices, platform::MessageIconInformation,
                        platform::DefaultMessageTitle);
    return;
  }
  std::vector<RunRow> rows;
  const int count = platform::ListRowCount(panel.pictureList);
  for (int row = 0; row < count; ++row) {
    if (platform::ListStateImage(panel.pictureList, row) != RowToConvert) continue;
    // ".jpg" is the only format; without a selection every row is passed over, as it always was.
    const int format = platform::ComboSelectedIndex(panel.targetFormatCombo);
    if (format != 0) continue;
    const std::string source = platform::ListCellText(panel.pictureList, row, 1);
    const std::string formatText = platform::ComboItemText(panel.targetFormatCombo, format);
    rows.push_back(
        {source, TargetPathOf(platform::EditText(panel.targetFolderEdit), source, formatText)});
  }
  // Rows that cannot be converted are passed over; the run goes to the end unless cancelled,
  // and the final box tells what was not converted.
  BatchRun run(std::move(rows), RunSettings{});
  run.Start();
  services.ShowProgress({RunProgressTitle, CancelText, RunWindowAfterMs},
                        [&run] { return RunView(run.Progress()); }, [&run] { run.Cancel(); });
  run.Wait();
  const RunReport report =
      MakeReport(run.Rows(), run.Results(), platform::ListNotes(panel.pictureList));
  services.MessageBox(run.Cancelled() ? RunCancelled : RunFinished, platform::MessageOk,
                      platform::DefaultMessageTitle, report.informative, report.details);
  services.Explore(platform::EditText(panel.targetFolderEdit));
}

}  // namespace batch
