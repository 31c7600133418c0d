#include "batch/batch_panel.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "batch/background_scan.h"
#include "batch/batch_run.h"
#include "batch/folder_scan.h"
#include "batch/progress_rate.h"
#include "batch/report_file.h"
#include "batch/target_names.h"
#include "engine/target_format.h"
#include "platform/controls.h"
#include "platform/files.h"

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
// The final box's button saves the report where the save-file dialog says, suggesting a file
// in the target folder.
const char* const SaveReportText = "保存报告…";
const char* const SaveReportTitle = "保存报告";
const char* const ReportFileName = "转换报告.csv";
const char* const ReportFilter = "CSV 文件|*.csv";
const char* const FileHeading = "文件";
// The informative line of a run beside the sources that found nothing to convert.
const char* const NoPicturesFound = "没有找到可以转换的图片";
// Before the choices of the run in the final box.
const char* const ChoicesLead = "本次选项：";
const char* const ReasonHeading = "原因";

// A scan shows its window only when it takes a while; the run's window comes almost at once.
constexpr int ScanWindowAfterMs = 500;
constexpr int RunWindowAfterMs = 100;
constexpr char Separator = '/';
// The run's window: the counts, the file begun last, the rate and the time left.
constexpr int RunWindowLines = 3;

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

platform::ProgressView RunView(const RunProgress& progress, ProgressRate* rate, double seconds) {
  platform::ProgressView view;
  view.text = RunProgressText(progress);
  rate->Add(seconds, progress.done);
  if (!progress.cancelled) {
    const std::string pace = rate->Text(progress.total);
    if (!pace.empty()) view.text += "\n" + pace;
  }
  view.done = progress.done;
  view.total = progress.total;
  view.finished = progress.finished;
  return view;
}

std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == Separator ? folder + name : folder + Separator + name;
}

// Asks where the report goes and writes it there; says so when it cannot.
void SaveReport(platform::Services& services, const std::string& targetFolder,
                const std::string& bytes) {
  const std::string path =
      services.PickSaveFile(SaveReportTitle, InFolder(targetFolder, ReportFileName), ReportFilter);
  if (path.empty()) return;
  if (!WriteReportFile(path, bytes)) {
    services.MessageBox("报告无法保存到“" + path + "”，请换一个位置再试。",
                        platform::MessageOk | platform::MessageIconWarning,
                        platform::DefaultMessageTitle);
  }
}

// A dropped folder that is gone, or was never one.
bool RefusedAsNoFolder(platform::Services& services, const std::string& folder) {
  if (platform::IsFolder(folder.c_str())) return false;
  services.MessageBox("“" + folder + "”不是文件夹或已不存在，请拖入一个文件夹。",
                      platform::MessageOk | platform::MessageIconWarning,
                      platform::DefaultMessageTitle);
  return true;
}

// Scans folder beside the window, which shows its counts; a cancel keeps what was found, and
// sets cancelled when given. The folders that could not be read are appended to unreadable.
std::vector<std::string> ScanWithProgress(const std::string& folder, platform::Services& services,
                                          std::vector<std::string>* unreadable,
                                          bool* cancelled = nullptr) {
  BackgroundScan scan(folder);
  services.ShowProgress({ScanProgressTitle, CancelText, ScanWindowAfterMs},
                        [&scan] { return ScanView(scan); },
                        [&scan, cancelled] {
                          scan.Cancel();
                          if (cancelled != nullptr) *cancelled = true;
                        });
  std::vector<std::string> found = scan.Wait();
  unreadable->insert(unreadable->end(), scan.UnreadableFolders().begin(),
                     scan.UnreadableFolders().end());
  return found;
}

// Appends a row for each picture, marked to be converted, keeping the folder that listed it.
void AppendRows(const Panel& panel, std::vector<std::string> pictures, const std::string& listedBy) {
  std::vector<platform::ListRow> rows;
  rows.reserve(pictures.size());
  for (std::string& path : pictures) {
    rows.push_back({FileNameOf(path), std::move(path), RowToConvert, listedBy});
  }
  platform::ListAppendRows(panel.pictureList, rows);
}

// Scans the folder in the source folder box and appends a row for every picture found.
void ListFolderInTheBox(const Panel& panel, platform::Services& services) {
  std::vector<std::string> unreadable;
  // Each row keeps the folder it was found in, for the folders a run keeps below it.
  const std::string scanned = platform::EditText(panel.sourceFolderEdit);
  AppendRows(panel, ScanWithProgress(scanned, services, &unreadable), scanned);
  // The list keeps the folders the scan could not read beside its rows, for the run's report.
  platform::ListAppendNotes(panel.pictureList, unreadable);
}

// Converts rows behind the progress window and tells how it went in the final box, whose button
// saves the report, suggested in reportFolder. sources: every picture of the run, which no row
// writes over (the rows' own sources when empty); unreadable: the folders the scans could not
// read. Returns the report; cancelled tells whether the run was cancelled.
RunReport RunAndTell(platform::Services& services, std::vector<RunRow> rows,
                     const RunSettings& settings, std::vector<std::string> sources,
                     const std::vector<std::string>& unreadable, const std::string& reportFolder,
                     bool* cancelled, const std::string& choices = "",
                     const std::string& emptyNote = "") {
  // Rows that cannot be converted are passed over; the run goes to the end unless cancelled,
  // and the final box tells what was not converted.
  const bool noRows = rows.empty();
  BatchRun run(std::move(rows), settings, std::move(sources));
  const auto start = std::chrono::steady_clock::now();
  ProgressRate rate;
  run.Start();
  services.ShowProgress(
      {RunProgressTitle, CancelText, RunWindowAfterMs, RunWindowLines},
      [&run, &rate, start] {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return RunView(run.Progress(), &rate, elapsed.count());
      },
      [&run] { run.Cancel(); });
  run.Wait();
  RunReport report = MakeReport(run.Rows(), run.Results(), unreadable);
  *cancelled = run.Cancelled();
  const char* const ending = run.Cancelled() ? RunCancelled : RunFinished;
  // The choices that were not the defaults, under the counts.
  std::string informative = noRows && report.lines.empty() ? emptyNote : report.informative;
  if (!choices.empty()) {
    informative += std::string(informative.empty() ? "" : "\n") + ChoicesLead + choices;
  }
  if (report.lines.empty()) {
    // Every row converted: the plain box it has always been, with the choices when any.
    services.MessageBox(ending, platform::MessageOk, platform::DefaultMessageTitle, informative);
  } else {
    platform::MessageList list;
    list.firstHeading = FileHeading;
    list.secondHeading = ReasonHeading;
    list.rows.reserve(report.lines.size());
    for (const ReportLine& line : report.lines) list.rows.emplace_back(line.path, line.reason);
    list.actionText = SaveReportText;
    list.action = [&services, &run, &reportFolder] {
      SaveReport(services, reportFolder, SpreadsheetReport(run.Rows(), run.Results()));
    };
    services.MessageBox(ending, platform::MessageOk, platform::DefaultMessageTitle, informative,
                        list);
  }
  return report;
}

}  // namespace

BatchOptions PanelOptions(const Panel& panel) {
  BatchOptions options;
  options.keepFolders = platform::CheckBoxChecked(panel.keepFoldersCheck);
  options.skipConverted = platform::CheckBoxChecked(panel.skipConvertedCheck);
  options.quality = platform::SpinBoxValue(panel.qualitySpin);
  options.limitLongestSide = platform::CheckBoxChecked(panel.longestSideCheck);
  options.longestSide = platform::SpinBoxValue(panel.longestSideSpin);
  options.removeLocation = platform::CheckBoxChecked(panel.stripLocationCheck);
  return options;
}

void ShowOptions(const Panel& panel, const BatchOptions& options) {
  platform::SetCheckBoxChecked(panel.keepFoldersCheck, options.keepFolders);
  platform::SetCheckBoxChecked(panel.skipConvertedCheck, options.skipConverted);
  platform::SetSpinBoxValue(panel.qualitySpin, options.quality);
  platform::SetCheckBoxChecked(panel.longestSideCheck, options.limitLongestSide);
  platform::SetSpinBoxValue(panel.longestSideSpin, options.longestSide);
  platform::SetCheckBoxChecked(panel.stripLocationCheck, options.removeLocation);
}

void LoadPanelOptions(const Panel& panel) { ShowOptions(panel, LoadOptions(OptionsFilePath())); }

void OnPanelOptionClicked(const Panel& panel, platform::Services& services) {
  const std::string path = OptionsFilePath();
  if (SaveOptions(path, PanelOptions(panel))) return;
  services.MessageBox("选项无法保存到“" + path + "”，下次启动时将恢复原来的选项。",
                      platform::MessageOk | platform::MessageIconWarning,
                      platform::DefaultMessageTitle);
}

void ListSourceFiles(const Panel& panel, platform::Services& services) {
  // A cancelled picker leaves the text empty, which scans the root folder, as it always has.
  platform::SetEditText(panel.sourceFolderEdit, services.PickFolder(SourcePickerTitle));
  ListFolderInTheBox(panel, services);
}

void OnSourceFolderDropped(const Panel& panel, platform::Services& services,
                           const std::string& folder) {
  if (RefusedAsNoFolder(services, folder)) return;
  platform::SetEditText(panel.sourceFolderEdit, folder);
  ListFolderInTheBox(panel, services);
}

void OnTargetFolderDropped(const Panel& panel, platform::Services& services,
                           const std::string& folder) {
  if (RefusedAsNoFolder(services, folder)) return;
  platform::SetEditText(panel.targetFolderEdit,
                        folder.back() == Separator ? folder : folder + Separator);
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
  const BatchOptions options = PanelOptions(panel);
  std::vector<NamedPicture> pictures;
  const int count = platform::ListRowCount(panel.pictureList);
  // The list's items are the formats' in the table's order; without a selection every row is
  // passed over, as it always was.
  const int format = platform::ComboSelectedIndex(panel.targetFormatCombo);
  const int formats = static_cast<int>(sizeof engine::kTargetFormats / sizeof engine::kTargetFormats[0]);
  const bool known = format >= 0 && format < formats;
  for (int row = 0; row < count && known; ++row) {
    if (platform::ListStateImage(panel.pictureList, row) != RowToConvert) continue;
    NamedPicture picture{platform::ListCellText(panel.pictureList, row, 1), "", ""};
    if (options.keepFolders) {
      picture.folder = FolderBelow(picture.source, platform::ListRowFolder(panel.pictureList, row));
    }
    pictures.push_back(std::move(picture));
  }
  // Every picture its own target, named from the whole list.
  std::vector<RunRow> rows =
      PlanRows(pictures, platform::EditText(panel.targetFolderEdit),
               platform::ComboItemText(panel.targetFormatCombo, format));
  RunSettings settings;
  settings.skipConverted = options.skipConverted;
  if (known) settings.format = engine::kTargetFormats[format].format;
  settings.quality = options.quality;
  settings.longestSide = options.limitLongestSide ? options.longestSide : 0;
  settings.removeLocation = options.removeLocation;
  const std::string targetFolder = platform::EditText(panel.targetFolderEdit);
  bool cancelled = false;
  RunAndTell(services, std::move(rows), settings, {}, platform::ListNotes(panel.pictureList),
             targetFolder, &cancelled,
             ChoicesText(options, platform::ComboItemText(panel.targetFormatCombo, format)));
  services.Explore(targetFolder);
}

void ListGivenPaths(const Panel& panel, platform::Services& services,
                    const std::string& sourceFolder, const std::vector<GivenPath>& paths) {
  platform::SetEditText(panel.sourceFolderEdit, sourceFolder);
  std::set<std::string> listed;
  std::vector<std::string> unreadable;
  for (const GivenPath& path : paths) {
    std::vector<std::string> pictures;
    if (path.folder) {
      pictures = ScanWithProgress(path.path, services, &unreadable);
    } else {
      pictures.push_back(path.path);
    }
    std::vector<std::string> fresh;
    for (std::string& picture : pictures) {
      if (listed.insert(picture).second) fresh.push_back(std::move(picture));
    }
    // A folder keeps its own pictures' folders below it, as a chosen one does; a picture those
    // below the folder that holds all the paths.
    AppendRows(panel, std::move(fresh), path.folder ? path.path : sourceFolder);
  }
  platform::ListAppendNotes(panel.pictureList, unreadable);
}

bool ConvertBesideSources(const std::vector<std::string>& paths, platform::Services& services) {
  std::vector<GivenPath> given;
  std::vector<std::string> unreadable;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    if (!seen.insert(path).second) continue;
    GivenPath one{path, platform::IsFolder(path.c_str()), {}};
    bool cancelled = false;
    if (one.folder) one.found = ScanWithProgress(path, services, &unreadable, &cancelled);
    if (cancelled) {
      // Stopped while looking: nothing is converted.
      services.MessageBox(RunCancelled, platform::MessageOk, platform::DefaultMessageTitle);
      return false;
    }
    given.push_back(std::move(one));
  }
  std::vector<std::string> pictures = PicturesBesideSources(given);
  std::vector<RunRow> rows = RowsBesideSources(pictures);
  // The report is offered in the folder of the first path, where the user was.
  const std::string reportFolder =
      paths.empty() ? std::string() : paths.front().substr(0, paths.front().rfind('/') + 1);
  bool cancelled = false;
  // The batch's settings, and the panel's kept choice to leave what was converted before (its
  // JPEG file has its date); keeping folders means nothing beside the sources.
  RunSettings settings;
  settings.skipConverted = LoadOptions(OptionsFilePath()).skipConverted;
  // No choices to show: the run beside the sources keeps no folders and writes JPEG alone.
  const RunReport report = RunAndTell(services, std::move(rows), settings, std::move(pictures),
                                      unreadable, reportFolder, &cancelled, "", NoPicturesFound);
  return !cancelled && report.counts.notConverted == 0 && report.unreadableFolders == 0;
}

}  // namespace batch
