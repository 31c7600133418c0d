#include "single/single_panel.h"

#include <string>

#include "platform/controls.h"
#include "platform/files.h"
#include "single/engine_converter.h"
#include "single/gdiplus_converter.h"

namespace single {

namespace {

// The GDI+ type of each item of the format combo box, by index: ".jpg", ".gif", ".png", ".bmp",
// ".tiff".
const int32_t kTypeOfItem[] = {2, 3, 5, 1, 4};
// The items after those five, which GDI+ has no encoder for: the engine writes them. They leave
// the GDI+ type as it was, as any index beyond the five always has.
const engine::TargetFormat kEngineFormatOfItem[] = {engine::TargetFormat::Webp,
                                                    engine::TargetFormat::Avif,
                                                    engine::TargetFormat::Jxl};
constexpr int kGdiplusItems = sizeof kTypeOfItem / sizeof kTypeOfItem[0];
constexpr int kEngineItems = sizeof kEngineFormatOfItem / sizeof kEngineFormatOfItem[0];

const char* const TimeNotKept = "（未能保留原图片的修改时间）";

void ChooseSourcePicture(const Panel& panel, platform::Services& services) {
  const platform::OpenFileAnswer answer = services.OpenFile(panel.pictureFilter);
  if (answer.confirmed) platform::SetEditText(panel.pictureFileEdit, answer.path);
}

}  // namespace

void OnChoosePictureClicked(const Panel& panel, platform::Services& services) {
  ChooseSourcePicture(panel, services);
}

void OnChooseSaveFolderClicked(const Panel& panel, platform::Services& services) {
  std::string folder = services.PickFolder("选择保存文件文件夹");
  if (folder.empty()) return;
  if (folder.back() != '/') folder += '/';
  platform::SetEditText(panel.saveFolderEdit, folder);
}

void OnPictureFileDropped(const Panel& panel, platform::Services& services,
                          const std::string& path) {
  if (!platform::IsRegularFile(path.c_str())) {
    services.MessageBox("“" + path + "”不是图片文件或已不存在，请拖入一张图片。",
                        platform::MessageOk | platform::MessageIconWarning, "信息：");
    return;
  }
  platform::SetEditText(panel.pictureFileEdit, path);
}

void OnSaveFolderDropped(const Panel& panel, platform::Services& services,
                         const std::string& folder) {
  if (!platform::IsFolder(folder.c_str())) {
    services.MessageBox("“" + folder + "”不是文件夹或已不存在，请拖入一个文件夹。",
                        platform::MessageOk | platform::MessageIconWarning, "信息：");
    return;
  }
  platform::SetEditText(panel.saveFolderEdit, folder.back() == '/' ? folder : folder + '/');
}

void OnPictureOpened(const Panel& panel, const std::string& path) {
  platform::SetEditText(panel.pictureFileEdit, path);
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) platform::SetEditText(panel.saveFolderEdit, path.substr(0, slash + 1));
}

void OnConvertPictureClicked(const Panel& panel, platform::Services& services,
                             int32_t& encoderType) {
  const std::string source = platform::EditText(panel.pictureFileEdit);
  const std::string folder = platform::EditText(panel.saveFolderEdit);
  if (source.empty() || folder.empty()) {
    // Worded unlike the batch panel's message ("请选择至少" here); each panel keeps its own.
    services.MessageBox("选择条件不足，请选择至少两个条件", platform::MessageIconInformation, "信息：");
    return;
  }
  const int index = platform::ComboSelectedIndex(panel.saveFormatCombo);
  if (index >= 0 && index < kGdiplusItems) encoderType = kTypeOfItem[index];
  const std::string extension = platform::ComboItemText(panel.saveFormatCombo, index);
  // A separator goes in whatever the folder ends with, as the program has always joined them;
  // a doubled one is harmless.
  const std::string target = folder + "/" + platform::EditText(panel.saveNameEdit) + extension;
  bool timeKept = true;
  const bool byEngine = index >= kGdiplusItems && index < kGdiplusItems + kEngineItems;
  const bool converted =
      byEngine ? ConvertWithEngine(source, target, kEngineFormatOfItem[index - kGdiplusItems], &timeKept)
               : ConvertWithGdiplus(source, target, encoderType, &timeKept);
  if (converted) {
    // The file keeps its source's date; when it could not, the box says so beside the success.
    const std::string saved = "文件已成功保存到" + folder;
    services.MessageBox(timeKept ? saved : saved + "\n" + TimeNotKept, platform::MessageOk,
                        "转换成功！");
    services.Explore(folder);
  } else {
    services.MessageBox("转换失败！", platform::MessageOk, "转换失败！");
  }
}

void OnPictureFileEditReleased(const Panel& panel, platform::Services& services) {
  ChooseSourcePicture(panel, services);
}

void OnSaveFolderEditReleased(const Panel& panel, platform::Services& services) {
  if (!platform::EditText(panel.saveFolderEdit).empty()) return;
  // Its own title, with a leading 请, and the answer written as it comes: no separator added,
  // and a cancel leaves the box empty.
  platform::SetEditText(panel.saveFolderEdit, services.PickFolder("请选择保存文件文件夹"));
}

}  // namespace single
