#pragma once
// The object name of the main window and of each of its controls, by role. Code names a control
// by what it is for (MainWindow::targetFolderEdit); the toolkit, the style sheet
// (skin/zephlora.qss) and the tests find it by its object name, the generated name the window has
// always given it (编辑框2). The window sets every object name from this table; the names must
// not change, or the skin and the tests lose their controls.
namespace app {
namespace object_name {

constexpr const char* MainWindow = "窗口";

// The strip above the panels: the logo, and the web view clipped by its canvas.
constexpr const char* LogoPicture = "图片框1";
constexpr const char* BannerCanvas = "画板1";
constexpr const char* BannerView = "超文本浏览框1";

// Dialog settings: the single panel's open-file dialog, and one that nothing uses.
constexpr const char* PictureFileDialog = "通用对话框1";
constexpr const char* UnusedFileDialog = "通用对话框2";

// The single-picture panel.
constexpr const char* SinglePictureBox = "分组框2";
constexpr const char* PictureFileLabel = "标签4";
constexpr const char* PictureFileEdit = "编辑框3";
constexpr const char* ChoosePictureButton = "按钮4";
constexpr const char* SaveFolderLabel = "标签5";
constexpr const char* SaveFolderEdit = "编辑框4";
constexpr const char* ChooseSaveFolderButton = "按钮5";
constexpr const char* SaveNameLabel = "标签7";
constexpr const char* SaveNameEdit = "编辑框5";
constexpr const char* SaveFormatLabel = "标签6";
constexpr const char* SaveFormatCombo = "组合框2";
constexpr const char* ConvertPictureButton = "按钮6";

// The batch panel, and the list of the pictures it found (laid over the panel, not inside it).
constexpr const char* BatchBox = "分组框1";
constexpr const char* SourceFolderLabel = "标签1";
constexpr const char* SourceFolderEdit = "编辑框1";
constexpr const char* ChooseSourceFolderButton = "按钮1";
constexpr const char* TargetFolderLabel = "标签3";
constexpr const char* TargetFolderEdit = "编辑框2";
constexpr const char* ChooseTargetFolderButton = "按钮2";
constexpr const char* TargetFormatLabel = "标签2";
constexpr const char* TargetFormatCombo = "组合框1";
constexpr const char* ConvertBatchButton = "按钮3";
constexpr const char* PictureList = "超级列表框1";

// Beyond the text's layout: the batch panel's options, behind a button in the free space of the
// batch panel, in a small window of their own. Options yet to come join them there.
constexpr const char* OptionsButton = "按钮7";
constexpr const char* OptionsWindow = "窗口2";
constexpr const char* KeepFoldersCheck = "选择框1";
constexpr const char* SkipConvertedCheck = "选择框2";
constexpr const char* OptionsCloseButton = "按钮8";
// The choices of the target: quality, a longest side, the location removed.
constexpr const char* QualityLabel = "标签8";
constexpr const char* QualitySpin = "调节器1";
constexpr const char* LongestSideCheck = "选择框3";
constexpr const char* LongestSideSpin = "调节器2";
constexpr const char* LongestSideUnitLabel = "标签9";
constexpr const char* StripLocationCheck = "选择框4";

}  // namespace object_name
}  // namespace app
