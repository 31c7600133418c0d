#pragma once
// The batch panel: the handlers of its controls' events.
#include <string>

#include "platform/services.h"

class QComboBox;
class QLineEdit;
class QTableWidget;

namespace batch {

// The controls the handlers read and write; the window that holds them fills this in.
struct Panel {
  QLineEdit* sourceFolderEdit;   // the folder to scan
  QLineEdit* targetFolderEdit;   // the folder the JPEG files go to
  QComboBox* targetFormatCombo;  // the target format (".jpg" alone)
  QTableWidget* pictureList;     // the pictures found
};

void OnChooseSourceFolderClicked(const Panel& panel, platform::Services& services);
void OnSourceFolderEditReleased(const Panel& panel, platform::Services& services);
void OnChooseTargetFolderClicked(const Panel& panel, platform::Services& services);
void OnTargetFolderEditReleased(const Panel& panel, platform::Services& services);
void OnConvertBatchClicked(const Panel& panel, platform::Services& services);  // the batch run

// A folder dropped on the panel is written into the source folder box and scanned, as if chosen
// in the picker: its rows are appended. One that is no longer a folder when it lands is refused
// with a message, and nothing changes.
void OnSourceFolderDropped(const Panel& panel, platform::Services& services,
                           const std::string& folder);
// A folder dropped on the target folder box fills it as its button does; refused alike.
void OnTargetFolderDropped(const Panel& panel, platform::Services& services,
                           const std::string& folder);

// Asks for the source folder, writes the answer into the source folder box (empty when
// cancelled), scans that text and appends one row per picture found: title the file name,
// column 1 the full path, state-image index 1. Rows are never removed, so a second scan appends
// again.
void ListSourceFiles(const Panel& panel, platform::Services& services);

}  // namespace batch
