#pragma once
// The single-picture panel: the handlers of its controls' events.
#include <cstdint>
#include <string>

#include "platform/services.h"

class QComboBox;
class QLineEdit;

namespace single {

// The controls the handlers read and write; the window that holds them fills this in.
struct Panel {
  QLineEdit* pictureFileEdit;  // the picture to convert
  QLineEdit* saveFolderEdit;   // the folder the new file goes to
  QLineEdit* saveNameEdit;     // the new file's name, without extension
  QComboBox* saveFormatCombo;  // the new file's format
  std::string pictureFilter;   // the filter of the picture's open-file dialog
};

void OnChoosePictureClicked(const Panel& panel, platform::Services& services);
void OnPictureFileEditReleased(const Panel& panel, platform::Services& services);
void OnChooseSaveFolderClicked(const Panel& panel, platform::Services& services);
void OnSaveFolderEditReleased(const Panel& panel, platform::Services& services);

// A picture dropped on the panel fills the picture file box; a folder dropped on the save folder
// box fills it as its button does. What is no longer a file, or a folder, when it lands is
// refused with a message, and nothing changes.
void OnPictureFileDropped(const Panel& panel, platform::Services& services,
                          const std::string& path);
void OnSaveFolderDropped(const Panel& panel, platform::Services& services,
                         const std::string& folder);

// A picture the program was started with: it fills the picture file box, and its folder the
// save folder box, with a final separator as the folder button leaves it. The name and the format
// stay as they are.
void OnPictureOpened(const Panel& panel, const std::string& path);

// Converts with the format chosen in the combo box. encoderType is the program's GDI+ target
// format code (1 BMP, 2 JPEG, 3 GIF, 4 TIFF, 5 PNG): set from the combo box before the
// conversion, and kept as it was when nothing is selected. The items after the text's five
// (".webp", ".avif", ".jxl") leave it as it is and are written by the engine.
void OnConvertPictureClicked(const Panel& panel, platform::Services& services,
                             int32_t& encoderType);

}  // namespace single
