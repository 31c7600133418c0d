#pragma once
// The batch panel: the handlers of its controls' events.
#include <string>

#include "batch/beside_sources.h"
#include "platform/services.h"

#include "batch/batch_options.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTableWidget;

namespace batch {

// The controls the handlers read and write; the window that holds them fills this in.
struct Panel {
  QLineEdit* sourceFolderEdit;   // the folder to scan
  QLineEdit* targetFolderEdit;   // the folder the JPEG files go to
  QComboBox* targetFormatCombo;  // the target format: ".jpg", ".png", ".webp", ".avif", ".jxl"
  QTableWidget* pictureList;     // the pictures found
  // The options (BatchOptions), each a check box or a spin box.
  QCheckBox* keepFoldersCheck;    // "保持文件夹结构"
  QCheckBox* skipConvertedCheck;  // "跳过已转换的图片"
  QSpinBox* qualitySpin;          // "质量", 1..100
  QCheckBox* longestSideCheck;    // "最长边不超过"
  QSpinBox* longestSideSpin;      // "… 像素", 1..engine::kLargestLongestSide
  QCheckBox* stripLocationCheck;  // "去除位置信息"
};

// The options as the panel's check boxes show them, and the check boxes set to options.
BatchOptions PanelOptions(const Panel& panel);
void ShowOptions(const Panel& panel, const BatchOptions& options);

// At start-up: the options' controls show the options kept from the last run (OptionsFilePath),
// the defaults (all off, quality 75) when none were kept.
void LoadPanelOptions(const Panel& panel);
// A check box clicked or a spin box's number changed: the options are kept at once. A store that
// cannot be written is said, and the choice holds for this run.
void OnPanelOptionClicked(const Panel& panel, platform::Services& services);

void OnChooseSourceFolderClicked(const Panel& panel, platform::Services& services);
void OnSourceFolderEditReleased(const Panel& panel, platform::Services& services);
void OnChooseTargetFolderClicked(const Panel& panel, platform::Services& services);
void OnTargetFolderEditReleased(const Panel& panel, platform::Services& services);
// The batch run, in the format of the list, at the quality of "质量", brought down to the longest
// side when "最长边不超过" is ticked, without location with "去除位置信息". With "保持文件夹结构"
// each target keeps the folders between the folder whose scan listed its row and the picture
// (rows from several scans each keep their own); with "跳过已转换的图片" pictures whose targets
// have their time already are left. The final box names every choice that is not the default.
void OnConvertBatchClicked(const Panel& panel, platform::Services& services);

// A folder dropped on the panel is written into the source folder box and scanned, as if chosen
// in the picker: its rows are appended. One that is no longer a folder when it lands is refused
// with a message, and nothing changes.
void OnSourceFolderDropped(const Panel& panel, platform::Services& services,
                           const std::string& folder);
// A folder dropped on the target folder box fills it as its button does; refused alike.
void OnTargetFolderDropped(const Panel& panel, platform::Services& services,
                           const std::string& folder);

// The folders and pictures the program was started with: sourceFolder goes into the source folder
// box, then, in the order given, each folder is scanned and listed as a chosen folder is, and
// each picture is listed. A picture these paths reach twice is listed once.
void ListGivenPaths(const Panel& panel, platform::Services& services,
                    const std::string& sourceFolder, const std::vector<GivenPath>& paths);

// The file managers' "转换为 JPEG" (zephlora --to-jpeg), without the main window: each picture
// given, and each picture the scan finds in each folder given, into a JPEG file beside it
// (PicturesBesideSources, RowsBesideSources), on the batch's run, behind its progress window,
// ending with its final box. The panel's kept "跳过已转换的图片" holds here too. paths are
// absolute. True when every picture converted (or was left as converted before) and every folder
// could be read.
bool ConvertBesideSources(const std::vector<std::string>& paths, platform::Services& services);

// Asks for the source folder, writes the answer into the source folder box (empty when
// cancelled), scans that text and appends one row per picture found: title the file name,
// column 1 the full path, state-image index 1, and the scanned folder kept with the row. Rows
// are never removed, so a second scan appends again.
void ListSourceFiles(const Panel& panel, platform::Services& services);

}  // namespace batch
