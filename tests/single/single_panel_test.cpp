/*
 * Tests the single-picture panel by calling its handlers on a real main window, with scripted
 * services that record every message box, folder view and dialog, and that answer dialogs from
 * queued replies. A conversion takes the source and folder edits, the name edit and the format
 * combo, writes folder + "/" + name + extension, and sets the program's encoder type from the
 * combo. Every check reads the recorded events in order and the files left in the target folder.
 * The last test goes through WireEvents and real mouse input, so it exercises the same handlers as
 * they are reached from the widgets.
 */
#include "single/single_panel.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/program_state.h"
#include "app/wiring.h"
#include "engine/readers/phone_tools.h"
#include "platform/controls.h"
#include "platform/scripted_services.h"
#include "support/pictures.h"
#include "support/test_support.h"

using platform::ScriptedServices;
using Kind = platform::ScriptedServices::Kind;
using testsupport::ReadFileBytes;

namespace {

const char* const kNotEnough = "选择条件不足，请选择至少两个条件";
const char* const kSavedTo = "文件已成功保存到";
const char* const kSucceeded = "转换成功！";
const char* const kFailed = "转换失败！";
const char* const kChooseSaveFolderPicker = "选择保存文件文件夹";
// Checked at 1006 to be kChooseSaveFolderPicker with one more character in front, so the two
// folder dialogs can be told apart by their text alone.
const char* const kSaveFolderEditPicker = "请选择保存文件文件夹";

// Names in a folder, "." and ".." left out, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
  // Directory order is unspecified, so the names are sorted before any comparison with a fixed
  // list.
  std::vector<std::string> names = testsupport::FolderEntries(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// Only the kinds are kept, so one comparison checks both how many events there were and their
// order.
std::vector<Kind> KindsOf(const std::vector<ScriptedServices::Event>& events) {
  std::vector<Kind> kinds;
  for (const auto& event : events) kinds.push_back(event.kind);
  return kinds;
}

// A window with the panel filled in: a real 35 x 39 picture as the source, an empty target
// folder, both with Chinese names.
class SinglePanelTest : public testsupport::TempDirTest {
 protected:
  // The source is written as a real BMP so that conversions have something to decode. The mkdir
  // assertion ensures the folder is new, so later NamesIn checks see only what a handler wrote.
  void SetUp() override {
    TempDirTest::SetUp();
    testpictures::StartGdiplus();
    state_.EncoderType = 5;  // as after start-up
    window_ = std::make_unique<app::MainWindow>("http://127.0.0.1:9");
    source_ = PathIn("源图片.bmp");
    ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "BMP", source_));
    folder_ = PathIn("输出文件夹");
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  }

  app::MainWindow& Window() { return *window_; }
  // Built from the window on every call; the handlers take it by const reference.
  single::Panel Panel() { return app::SinglePanelOf(*window_); }

  // Leaves the name edit and the format combo as they are, so a test sees the window's defaults
  // unless it sets them itself.
  void Fill(const std::string& source, const std::string& folder) {
    platform::SetEditText(window_->pictureFileEdit, source);
    platform::SetEditText(window_->saveFolderEdit, folder);
  }

  // The events of a successful conversion: the message, then the folder explored once.
  void ExpectSuccessReported(const std::string& folderText) {
    // The indexing below runs only when there were exactly two events; a failed assertion returns
    // from this helper alone, not from the test.
    ASSERT_EQ(KindsOf(services_.Events()), (std::vector<Kind>{Kind::MessageBox, Kind::Explore}));
    const auto& message = services_.Events()[0];
    // The folder text is appended exactly as the edit holds it, without a separator or
    // normalising: with "dir/" the message ends in "dir/".
    EXPECT_EQ(message.text, kSavedTo + folderText);
    EXPECT_EQ(message.title, kSucceeded);
    EXPECT_EQ(message.style, platform::MessageOk);
    EXPECT_EQ(services_.Events()[1].text, folderText);
  }

  // A failure shows one message box whose title and text are both kFailed, and no folder is
  // opened.
  void ExpectFailureReported() {
    ASSERT_EQ(KindsOf(services_.Events()), (std::vector<Kind>{Kind::MessageBox}));
    const auto& message = services_.Events()[0];
    EXPECT_EQ(message.text, kFailed);
    EXPECT_EQ(message.title, kFailed);
    EXPECT_EQ(message.style, platform::MessageOk);
  }

  ScriptedServices services_;
  app::ProgramState state_;
  std::unique_ptr<app::MainWindow> window_;
  std::string source_;
  std::string folder_;
};

// --- The conversion -------------------------------------------------------------------------------

TEST_F(SinglePanelTest, MissingSourceOrFolderIsRefusedAndLeavesTheTypeAlone) {
  struct Case {
    bool source;
    bool folder;
  };
  // Source missing, folder missing, or both.
  for (const Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << "source " << c.source << ", folder " << c.folder);
    services_.ClearEvents();
    // Reset on every case, so the check at 730 catches any change made by the case itself.
    state_.EncoderType = 5;
    Fill(c.source ? source_ : "", c.folder ? folder_ : "");
    // Index 3 would set the type to 1 on a real conversion. The type staying 5 shows that a
    // refusal never reads the combo into it.
    Window().saveFormatCombo->setCurrentIndex(3);  // ".bmp" would make it 1
    single::OnConvertPictureClicked(Panel(), services_, state_.EncoderType);
    ASSERT_EQ(KindsOf(services_.Events()), (std::vector<Kind>{Kind::MessageBox}));
    EXPECT_EQ(services_.Events()[0].text, kNotEnough);
    EXPECT_EQ(services_.Events()[0].title, "信息：");
    EXPECT_EQ(services_.Events()[0].style, platform::MessageIconInformation);
    EXPECT_EQ(state_.EncoderType, 5);
    EXPECT_TRUE(NamesIn(folder_).empty());
  }
}

TEST_F(SinglePanelTest, EveryItemWritesItsFormatUnderItsExtension) {
  struct Case {
    int index;
    const char* extension;
    int type;
  };
  // No selection keeps the type of the conversion before and adds no extension.
  const Case cases[] = {{0, ".jpg", 2}, {1, ".gif", 3}, {2, ".png", 5}, {3, ".bmp", 1},
                        {4, ".tiff", 4}, {-1, "", 4}};
  Fill(source_, folder_);
  const testpictures::Rgb stripes = testpictures::ReadPicture(source_);
  // Every target keeps the source's date.
  const timespec sourceTime[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
  // UTIME_OMIT leaves the access time alone; only the modification time is set, to 1234567890 s
  // and 123456789 ns.
  ASSERT_EQ(utimensat(AT_FDCWD, source_.c_str(), sourceTime, 0), 0);
  // The -1 case runs after the .tiff case, so it writes an extensionless "zephlora" in TIFF, type
  // 4, and leaves the type at 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    services_.ClearEvents();
    Window().saveFormatCombo->setCurrentIndex(c.index);
    single::OnConvertPictureClicked(Panel(), services_, state_.EncoderType);
    ExpectSuccessReported(folder_);
    EXPECT_EQ(state_.EncoderType, c.type);
    const std::string written = folder_ + "/zephlora" + c.extension;
    EXPECT_TRUE(testpictures::HasSignatureOf(c.type, ReadFileBytes(written)));
    const testpictures::Rgb decoded = testpictures::ReadPicture(written);
    ASSERT_EQ(decoded.width, 35);
    ASSERT_EQ(decoded.height, 39);
    // JPEG is lossy, so pixel equality is checked only for the other four types.
    if (c.type != 2) {
      EXPECT_EQ(testpictures::MeanDifference(decoded, stripes), 0);
    }
    struct stat info;
    ASSERT_EQ(stat(written.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
  }
  // One file per case; the extensionless one comes from the -1 case.
  EXPECT_EQ(NamesIn(folder_), (std::vector<std::string>{"zephlora", "zephlora.bmp", "zephlora.gif",
                                                         "zephlora.jpg", "zephlora.png",
                                                         "zephlora.tiff"}));
}

// The items after the text's five are written by the engine: each file in its format, read
// back by the format's own decoder, with the source's date; the GDI+ type stays as it was.
TEST_F(SinglePanelTest, WebpAvifAndJxlItemsAreWrittenByTheEngine) {
  struct Case {
    int index;
    const char* extension;
    std::vector<std::string> decoder;  // the file and the PNG file follow
  };
  // dwebp needs "-o" before its output; the other decoders take the output as a plain argument.
  // The command is built at 807 as the decoder, the written file, any options, then the PNG file.
  const Case cases[] = {{5, ".webp", {"dwebp", "-o"}}, {6, ".avif", {"avifdec"}}, {7, ".jxl", {"djxl"}}};
  // Smooth, as the lossy encoders' 4:2:0 colour would smear the stripes' saturated edges.
  const std::string source = PathIn("渐变.bmp");
  testpictures::Rgb gradient{35, 39, {}};
  for (int y = 0; y < 39; ++y) {
    for (int x = 0; x < 35; ++x) {
      // The channels stay within 0 to 255: at x = 34, y = 38 they are 210, 182 and 56.
      gradient.pixels.insert(gradient.pixels.end(), {static_cast<uint8_t>(40 + 5 * x),
                                                     static_cast<uint8_t>(30 + 4 * y),
                                                     static_cast<uint8_t>(200 - 2 * (x + y))});
    }
  }
  ASSERT_TRUE(testpictures::WritePicture(gradient, "BMP", source));
  Fill(source, folder_);
  const timespec sourceTime[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), sourceTime, 0), 0);
  // Set to something that no engine item maps to; the check at 804 shows these items leave the
  // GDI+ type as it was.
  state_.EncoderType = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    services_.ClearEvents();
    Window().saveFormatCombo->setCurrentIndex(c.index);
    single::OnConvertPictureClicked(Panel(), services_, state_.EncoderType);
    ExpectSuccessReported(folder_);
    EXPECT_EQ(state_.EncoderType, 4);
    const std::string written = folder_ + "/zephlora" + c.extension;
    const std::string png = PathIn("decoded.png");
    std::vector<std::string> decode = {c.decoder[0], written};
    decode.insert(decode.end(), c.decoder.begin() + 1, c.decoder.end());
    decode.push_back(png);
    // Without the decoder, this case's decode and time checks are skipped; the write and the
    // success message were already checked.
    if (!testsupport::RunQuietly({"sh", "-c", "command -v " + c.decoder[0]})) continue;
    ASSERT_TRUE(testsupport::RunQuietly(decode));
    const testpictures::Rgb decoded = testpictures::ReadPicture(png, "PNG");
    ASSERT_EQ(decoded.width, 35);
    ASSERT_EQ(decoded.height, 39);
    // Under 3 on average, the margin allowed to the lossy encoders on a smooth picture.
    EXPECT_LT(testpictures::MeanDifference(decoded, gradient), 3);
    struct stat info;
    ASSERT_EQ(stat(written.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
  }
  EXPECT_EQ(NamesIn(folder_),
            (std::vector<std::string>{"zephlora.avif", "zephlora.jxl", "zephlora.webp"}));

  // Never over its own source: the picture stays as it was.
  const std::vector<uint8_t> before = ReadFileBytes(folder_ + "/zephlora.webp");
  services_.ClearEvents();
  // With index 5 and the same folder, the target path is the source's own path, so the conversion
  // must fail and leave the bytes unchanged.
  Fill(folder_ + "/zephlora.webp", folder_);
  Window().saveFormatCombo->setCurrentIndex(5);
  single::OnConvertPictureClicked(Panel(), services_, state_.EncoderType);
  ExpectFailureReported();
  EXPECT_EQ(ReadFileBytes(folder_ + "/zephlora.webp"), before);
}

TEST_F(SinglePanelTest, EmptyNameWritesAFileNamedAfterTheExtensionAlone) {
  Fill(source_, folder_);
  // With an empty name the target is folder + "/.jpg". NamesIn drops only "." and "..", so the
  // file is still listed.
  platform::SetEditText(Window().saveNameEdit, "");
  single::OnConvertPictureClicked(Panel(), services_, state_.EncoderType);
  ExpectSuccessReported(folder_);
  EXPECT_EQ(NamesIn(folder_), std::vector<std::string>{".jpg"});
  EXPECT_TRUE(testpictures::HasSignatureOf(2, ReadFileBytes(folder_ + "/.jpg")));
}

TEST_F(SinglePanelTest, ChineseNameAndASecondClickWriteTheSameTargetAgain) {
  Fill(source_, folder_);
  platform::SetEditText(Window().saveNameEdit, "转换后的图片");
  Window().saveFormatCombo->setCurrentIndex(2);
  single::OnConvertPictureClicked(Panel(), services_, state_.EncoderType);
  ExpectSuccessReported(folder_);
  const std::string written = folder_ + "/转换后的图片.png";
  ASSERT_TRUE(testpictures::HasSignatureOf(5, ReadFileBytes(written)));
  // Emptied so that the second click has to write the file again; otherwise the old signature
  // would pass the check at 855.
  ASSERT_EQ(truncate(written.c_str(), 0), 0);
  services_.ClearEvents();
  single::OnConvertPictureClicked(Panel(), services_, state_.EncoderType);
  ExpectSuccessReported(folder_);
  EXPECT_TRUE(testpictures::HasSignatureOf(5, ReadFileBytes(written)));
  // The same name is reused: no second file, no numbered copy.
  EXPECT_EQ(NamesIn(folder_).size(), 1u);
}

TEST_F(SinglePanelTest, FailuresSayConversionFailedAndExploreNothing) {
  const std::string notAPicture = PathIn("说明.bmp");
  // PostScript text under a .bmp name: the extension alone does not make it a picture.
  ASSERT_TRUE(testsupport::WriteFileText(notAPicture, "%!PS-Adobe-3.0\nshowpage\n"));
  struct Case {
    const char* what;
    std::string source;
    std::string folder;
  };
  const Case cases[] = {
      {"not a picture", notAPicture, folder_},
      {"no such source", PathIn("不存在.bmp"), folder_},
      {"no such folder", source_, folder_ + "/不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services_.ClearEvents();
    Fill(c.source, c.folder);
    single::OnConvertPictureClicked(Panel(), services_, state_.EncoderType);
    ExpectFailureReported();
    // The type becomes 2 even though the conversion failed: the default selection is .jpg, and it
    // is read into the type before the result is known.
    EXPECT_EQ(state_.EncoderType, 2);
    EXPECT_TRUE(NamesIn(folder_).empty());
  }
}

// Pictures of the phone and web formats convert as any other; damaged ones fail as any other,
// leaving nothing in the folder.
TEST_F(SinglePanelTest, PhoneAndWebPicturesConvertAndDamagedOnesFail) {
  if (!phonetest::HaveTools({"heif-enc", "cwebp", "cjxl"})) {
    GTEST_SKIP() << "heif-enc, cwebp or cjxl missing (scripts/setup)";
  }
  const testpictures::Rgb stripes = testpictures::Stripes(35, 39);
  const std::string png = PathIn("in.png");
  ASSERT_TRUE(testpictures::WritePicture(stripes, "PNG", png));
  struct Case {
    std::string source;
    std::vector<std::string> encoder;
    double difference;  // the most the pixels may differ on average
  };
  // A phone's HEIC: lossy, its colour at half resolution as in JPEG, which smears the stripes.
  const Case cases[] = {
      {PathIn("IMG_0001.HEIC"), {"heif-enc", "-q", "90", "-o", PathIn("IMG_0001.HEIC"), png}, 32},
      {PathIn("b.webp"), {"cwebp", "-quiet", "-lossless", png, "-o", PathIn("b.webp")}, 0},
      {PathIn("c.jxl"), {"cjxl", "-d", "0", png, PathIn("c.jxl")}, 0},
  };
  Window().saveFormatCombo->setCurrentIndex(2);  // ".png"
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The encoder writes the source file at c.source. The edits filled at 908 still point to it
    // when the click at 921 converts the damaged copy.
    ASSERT_TRUE(phonetest::Run(c.encoder));
    services_.ClearEvents();
    Fill(c.source, folder_);
    single::OnConvertPictureClicked(Panel(), services_, state_.EncoderType);
    ExpectSuccessReported(folder_);
    const std::string written = folder_ + "/zephlora.png";
    EXPECT_TRUE(testpictures::HasSignatureOf(5, ReadFileBytes(written)));
    EXPECT_LE(testpictures::MeanDifference(testpictures::ReadPicture(written), stripes),
              c.difference);
    ASSERT_EQ(unlink(written.c_str()), 0);

    std::vector<uint8_t> half = ReadFileBytes(c.source);
    // Cut to half its size, in place, so the second click reads a damaged file under the same
    // name.
    half.resize(half.size() / 2);
    ASSERT_TRUE(testsupport::WriteFileBytes(c.source, half));
    services_.ClearEvents();
    single::OnConvertPictureClicked(Panel(), services_, state_.EncoderType);
    ExpectFailureReported();
    EXPECT_TRUE(NamesIn(folder_).empty());
  }
  // No pixel store of the engine is left after either the good or the damaged conversions.
  EXPECT_TRUE(Spools().empty());
}

// On the home platform the loaded source is locked: converting a picture onto itself fails,
// however the folder is written, and the picture stays as it was.
TEST_F(SinglePanelTest, TheSourceAsItsOwnTargetFailsAndStaysWhole) {
  const std::string own = folder_ + "/zephlora.png";
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "PNG", own));
  const std::vector<uint8_t> before = ReadFileBytes(own);
  Window().saveFormatCombo->setCurrentIndex(2);  // ".png"
  // Three spellings of the same folder: the join adds "/", giving paths such as
  // folder//zephlora.png and folder/.//zephlora.png, and every one of them names the source.
  for (const std::string& folderText : {folder_, folder_ + "/", folder_ + "/./"}) {
    SCOPED_TRACE(folderText);
    services_.ClearEvents();
    Fill(own, folderText);
    single::OnConvertPictureClicked(Panel(), services_, state_.EncoderType);
    ExpectFailureReported();
    EXPECT_EQ(ReadFileBytes(own), before);
    EXPECT_EQ(NamesIn(folder_), std::vector<std::string>{"zephlora.png"});
  }
}

// The save folder button ends the folder with "/", and the join adds another: the converter gets
// "folder//name" and the message shows the folder as the box holds it.
TEST_F(SinglePanelTest, FolderFromChooseSaveFolderKeepsItsFinalSeparatorThroughTheConversion) {
  platform::SetEditText(Window().pictureFileEdit, source_);
  // The queued reply answers the next folder dialog. The chooser adds the final "/" that the
  // assertion below expects.
  services_.QueueFolder(folder_);
  single::OnChooseSaveFolderClicked(Panel(), services_);
  ASSERT_EQ(platform::EditText(Window().saveFolderEdit), folder_ + "/");
  services_.ClearEvents();
  single::OnConvertPictureClicked(Panel(), services_, state_.EncoderType);
  ExpectSuccessReported(folder_ + "/");
  EXPECT_TRUE(testpictures::HasSignatureOf(2, ReadFileBytes(folder_ + "/zephlora.jpg")));
}

// --- Choosing the source and the folder -----------------------------------------------------------

TEST_F(SinglePanelTest, SourceIsChosenEveryTimeAndCancelKeepsIt) {
  using Handler = void (*)(const single::Panel&, platform::Services&);
  // Both the button and a release over the edit open the dialog even though the edit already holds
  // a path.
  for (const Handler handler : {Handler{single::OnChoosePictureClicked}, Handler{single::OnPictureFileEditReleased}}) {
    services_.ClearEvents();
    platform::SetEditText(Window().pictureFileEdit, "/旧/图片.png");  // filled: the dialog opens all the same
    services_.QueueOpenFile(source_);
    handler(Panel(), services_);
    EXPECT_EQ(platform::EditText(Window().pictureFileEdit), source_);
    // A cancelled open-file dialog leaves the edit as it was, here the source chosen just before.
    services_.QueueOpenFileCancel();
    handler(Panel(), services_);
    EXPECT_EQ(platform::EditText(Window().pictureFileEdit), source_);
    ASSERT_EQ(KindsOf(services_.Events()), (std::vector<Kind>{Kind::OpenFile, Kind::OpenFile}));
    for (const auto& event : services_.Events()) {
      // Every open-file dialog gets the filter stored on the window's dialog, which is the
      // application's picture filter.
      EXPECT_EQ(event.text, Window().pictureFileDialog->filter);
      EXPECT_EQ(event.text, app::PictureFileFilter());
    }
  }
}

TEST_F(SinglePanelTest, ChooseSaveFolderAddsTheFinalSeparatorOnlyWhenMissing) {
  struct Case {
    std::string picked;
    std::string shown;
  };
  // A separator is added only when the path does not already end in one; the root "/" stays "/".
  const Case cases[] = {{folder_, folder_ + "/"}, {folder_ + "/", folder_ + "/"}, {"/", "/"}};
  for (const Case& c : cases) {
    services_.QueueFolder(c.picked);
    single::OnChooseSaveFolderClicked(Panel(), services_);
    EXPECT_EQ(platform::EditText(Window().saveFolderEdit), c.shown);
  }
  // An empty reply counts as cancelled: the edit keeps the "/" from the last case.
  services_.QueueFolder("");  // cancelled
  single::OnChooseSaveFolderClicked(Panel(), services_);
  EXPECT_EQ(platform::EditText(Window().saveFolderEdit), "/");
  for (const auto& event : services_.Events()) EXPECT_EQ(event.text, kChooseSaveFolderPicker);
}

TEST_F(SinglePanelTest, ReleaseOverSaveFolderEditPicksOnlyWhileEmptyAndWritesTheFolderAsIs) {
  // While the edit is empty a release opens the folder dialog. The folder it returns is written
  // without a final separator, unlike the chooser button.
  services_.QueueFolder("");  // cancelled: stays empty
  single::OnSaveFolderEditReleased(Panel(), services_);
  EXPECT_EQ(platform::EditText(Window().saveFolderEdit), "");
  services_.QueueFolder(folder_);
  single::OnSaveFolderEditReleased(Panel(), services_);
  EXPECT_EQ(platform::EditText(Window().saveFolderEdit), folder_);
  ASSERT_EQ(KindsOf(services_.Events()), (std::vector<Kind>{Kind::PickFolder, Kind::PickFolder}));
  for (const auto& event : services_.Events()) EXPECT_EQ(event.text, kSaveFolderEditPicker);
  EXPECT_EQ(std::string("请") + kChooseSaveFolderPicker, kSaveFolderEditPicker);

  services_.ClearEvents();
  // Once the edit holds text, a release opens no dialog and records no event.
  single::OnSaveFolderEditReleased(Panel(), services_);  // filled: nothing at all
  EXPECT_TRUE(services_.Events().empty());
  EXPECT_EQ(platform::EditText(Window().saveFolderEdit), folder_);
}

// --- Through the real widgets ---------------------------------------------------------------------

TEST_F(SinglePanelTest, ClicksAndReleasesOnTheWidgetsReachTheHandlers) {
  // Connects the widgets to the handlers with these services and this state. The window must be
  // shown and exposed before QTest's mouse events reach the widgets.
  app::WireEvents(Window(), services_, state_);
  Window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));

  services_.QueueOpenFile(source_);
  QTest::mouseRelease(Window().pictureFileEdit, Qt::LeftButton);
  services_.QueueFolder(folder_);
  QTest::mouseRelease(Window().saveFolderEdit, Qt::LeftButton);
  // Only the first folder release opens a dialog. This one and the right-button release below add
  // no events, which is why exactly four events are expected at 1030.
  QTest::mouseRelease(Window().saveFolderEdit, Qt::LeftButton);  // now filled: ignored
  QTest::mouseRelease(Window().pictureFileEdit, Qt::RightButton);  // not the left button: ignored
  Window().saveFormatCombo->setCurrentIndex(4);
  QTest::mouseClick(Window().convertPictureButton, Qt::LeftButton);

  ASSERT_EQ(KindsOf(services_.Events()), (std::vector<Kind>{Kind::OpenFile, Kind::PickFolder,
                                                             Kind::MessageBox, Kind::Explore}));
  EXPECT_EQ(services_.Events()[1].text, kSaveFolderEditPicker);
  EXPECT_EQ(services_.Events()[2].text, kSavedTo + folder_);
  EXPECT_EQ(services_.Events()[3].text, folder_);
  EXPECT_TRUE(testpictures::HasSignatureOf(4, ReadFileBytes(folder_ + "/zephlora.tiff")));
  // Index 4 is .tiff, which the wired click writes into the shared program state as type 4.
  EXPECT_EQ(state_.EncoderType, 4) << "the click sets the program's type";

  services_.ClearEvents();
  // Nothing is queued for either dialog: the buttons still open them although both edits are
  // filled.
  QTest::mouseClick(Window().choosePictureButton, Qt::LeftButton);
  QTest::mouseClick(Window().chooseSaveFolderButton, Qt::LeftButton);
  ASSERT_EQ(KindsOf(services_.Events()), (std::vector<Kind>{Kind::OpenFile, Kind::PickFolder}));
  EXPECT_EQ(services_.Events()[1].text, kChooseSaveFolderPicker);
  // Both dialogs were cancelled: the texts stay.
  EXPECT_EQ(platform::EditText(Window().pictureFileEdit), source_);
  EXPECT_EQ(platform::EditText(Window().saveFolderEdit), folder_);
}

}  // namespace
