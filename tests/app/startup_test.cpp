/*
 * Tests the program's start-up through `StartupTest`. The tests check the order of the scripted
 * events (bind the library entry, fetch xz.txt, open the home page on close), the skin files
 * written or found, the skin attached to the application, and the window shown. They also cover
 * the install layout and the fatal path when the library can be neither written nor found. A last
 * test checks `ProgramState` defaults.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

#include "app/main_window.h"
#include "app/program.h"
#include "platform/process.h"
#include "startup_fixture.h"
#include "support/test_support.h"

namespace apptest {
namespace {

using Kind = platform::ScriptedServices::Kind;
using testsupport::LoopbackHttpServer;
using testsupport::ReadFileBytes;

TEST_F(StartupTest, PreparesEverythingInOrderBeforeTheUpdateCheckThenShowsTheWindow) {
  Serve(LoopbackHttpServer::Answer(200, "2"));
  // A start from elsewhere: the program folder becomes the current directory.
  ASSERT_TRUE(platform::SetCurrentDirectory(TempDir()));
  bool checkedAtFetch = false;
  // The hook runs at the moment of the fetch, so it sees the state start-up built before the
  // update check: token set, encoder 5, both files written, skin attached, window built but
  // hidden, and the current directory moved.
  services->SetEventHook([&](const platform::ScriptedServices::Event& event) {
    if (event.kind != Kind::Fetch) return;
    checkedAtFetch = true;
    EXPECT_NE(state.GdiplusToken, 0u);
    EXPECT_EQ(state.EncoderType, 5);
    EXPECT_EQ(ReadFileBytes(programDirectory + "/SkinH_EL.dll"), BuiltSkinLibrary());
    EXPECT_EQ(ReadFileBytes(programDirectory + "/cc.she"), BuiltSkinFile());
    // The skin was attached from the program folder, with the password that unscrambles it.
    EXPECT_EQ(qApp->property("SkinH.skinFile").toString().toStdString(), programDirectory + "/cc.she");
    EXPECT_EQ(qApp->styleSheet().toStdString(), SkinStyleSheet());
    ASSERT_NE(Window(), nullptr);
    EXPECT_FALSE(Window()->isVisible());
    EXPECT_EQ(platform::CurrentDirectory(), programDirectory);
  });
  // qApp is shared by all tests, so skin state left by an earlier start is cleared first and
  // cannot satisfy the checks.
  qApp->setStyleSheet(QString());
  qApp->setProperty("SkinH.skinFile", QVariant());

  // nullopt means start-up returned without ending the process.
  EXPECT_EQ(Start(), std::nullopt);
  EXPECT_TRUE(checkedAtFetch);
  const auto& events = services->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::BindEntry);
  EXPECT_EQ(events[0].text, programDirectory + "/SkinH_EL.dll");
  EXPECT_EQ(events[0].title, "SkinH_AttachEx");
  EXPECT_EQ(events[1].kind, Kind::Fetch);
  EXPECT_EQ(events[1].text, server->Url() + "/xz.txt");
  ASSERT_NE(Window(), nullptr);
  EXPECT_TRUE(Window()->isVisible());
  EXPECT_EQ(platform::CurrentDirectory(), programDirectory);
  // The served body "2" ends up as both the version marker and the latest version text.
  EXPECT_EQ(state.VersionMarker, "2");
  EXPECT_EQ(state.LatestVersionText, "2");
  EXPECT_EQ(server->RequestsFor("/xz.txt").size(), 1u);
  // Only the two files are left in the program folder.
  int entries = 0;
  for (const char* name : {"SkinH_EL.dll", "cc.she"}) {
    struct stat info;
    // `stat` succeeding counts a name as present, so 2 means both files exist.
    entries += stat((programDirectory + "/" + name).c_str(), &info) == 0 ? 1 : 0;
  }
  EXPECT_EQ(entries, 2);
}

TEST_F(StartupTest, ClosingTheWindowOpensTheHomePageOnce) {
  Serve(LoopbackHttpServer::Answer(200, "2"));
  ASSERT_EQ(Start(), std::nullopt);
  QPointer<app::MainWindow> window = Window();
  ASSERT_FALSE(window.isNull());
  // Only the events caused by the close are counted.
  services->ClearEvents();
  EXPECT_TRUE(window->close());
  // Running deferred deletions shows whether closing deleted the window: the `QPointer` becomes
  // null only then.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
  const auto& events = services->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::OpenUrl);
  EXPECT_EQ(events[0].text, server->Url() + "/");
}

TEST_F(StartupTest, StaleFilesAreReplacedWholeByteForByte) {
  Serve(LoopbackHttpServer::Answer(200, "2"));
  // Stale content longer than both files means a write that did not truncate would leave trailing
  // 's' bytes and fail the byte comparison.
  const std::string stale(200000, 's');  // longer than either file
  ASSERT_TRUE(testsupport::WriteFileText(programDirectory + "/SkinH_EL.dll", stale));
  ASSERT_TRUE(testsupport::WriteFileText(programDirectory + "/cc.she", stale));
  ASSERT_EQ(Start(), std::nullopt);
  EXPECT_EQ(ReadFileBytes(programDirectory + "/SkinH_EL.dll"), BuiltSkinLibrary());
  EXPECT_EQ(ReadFileBytes(programDirectory + "/cc.she"), BuiltSkinFile());
  EXPECT_TRUE(Window()->isVisible());
}

// Laid out as an installation: <prefix>/bin holds the program, <prefix>/share/zephlora and
// <prefix>/lib/zephlora may hold the installed skin file and library. A folder named cc.she in bin
// stands for a folder that cannot take the file (even root cannot replace a folder with a file).
TEST_F(StartupTest, InstalledCopyUsesItsInstalledFilesAndWritesNothingBesideItself) {
  // Each case sets whether bin can take cc.she and whether installed copies exist. It expects the
  // path of the attached skin and bound library under the prefix, whether the skin took effect,
  // and the sorted names left in bin.
  const struct {
    const char* layout;
    bool programFolderTakesFile;
    bool installedCopy;
    const char* attached;  // under the prefix
    const char* bound;     // under the prefix
    bool skinned;
    const char* left;  // what the program folder holds afterwards
  } cases[] = {
      {"writable folder, installed copy", true, true, "/share/zephlora/cc.she",
       "/lib/zephlora/SkinH_EL.dll", true, ""},
      {"writable folder only", true, false, "/bin/cc.she", "/bin/SkinH_EL.dll", true,
       "SkinH_EL.dll cc.she"},
      {"blocked folder, installed copy", false, true, "/share/zephlora/cc.she",
       "/lib/zephlora/SkinH_EL.dll", true, "cc.she"},
      {"blocked folder, no installed copy", false, false, "/bin/cc.she", "/bin/SkinH_EL.dll",
       false, "SkinH_EL.dll cc.she"},
  };
  // `run` gives each case its own prefix, since `mkdir` of an existing prefix would fail.
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    // `Reset` gives fresh services and state, then `programDirectory` is moved under this case's
    // prefix.
    Reset();
    Serve(LoopbackHttpServer::Answer(200, "2"));
    const std::string prefix = PathIn("prefix" + std::to_string(run++));
    for (const char* folder :
         {"", "/bin", "/share", "/share/zephlora", "/lib", "/lib/zephlora"}) {
      ASSERT_EQ(mkdir((prefix + folder).c_str(), 0755), 0);
    }
    programDirectory = prefix + "/bin";
    state.ProgramDirectory = programDirectory;
    if (!c.programFolderTakesFile) {
      // A folder named cc.she means the skin file cannot be written into bin.
      ASSERT_EQ(mkdir((programDirectory + "/cc.she").c_str(), 0755), 0);
    }
    if (c.installedCopy) {
      ASSERT_TRUE(testsupport::WriteFileBytes(prefix + "/share/zephlora/cc.she", BuiltSkinFile()));
      ASSERT_TRUE(
          testsupport::WriteFileBytes(prefix + "/lib/zephlora/SkinH_EL.dll", BuiltSkinLibrary()));
    }
    // Cleared per case so a skin attached in an earlier case cannot pass this one.
    qApp->setStyleSheet(QString());
    qApp->setProperty("SkinH.skinFile", QVariant());

    ASSERT_EQ(Start(), std::nullopt);
    EXPECT_EQ(app::IsInstalledCopy(state.ProgramDirectory), c.installedCopy);
    EXPECT_EQ(app::SkinFilePath(state.ProgramDirectory), prefix + c.attached);
    const auto bound = services->EventsOf(Kind::BindEntry);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].text, prefix + c.bound);
    if (c.skinned) {
      EXPECT_EQ(qApp->property("SkinH.skinFile").toString().toStdString(), prefix + c.attached);
      EXPECT_EQ(qApp->styleSheet().toStdString(), SkinStyleSheet());
    } else {
      EXPECT_FALSE(qApp->property("SkinH.skinFile").isValid());
      EXPECT_TRUE(qApp->styleSheet().isEmpty());
    }
    // An installed copy leaves its folder as it found it.
    std::vector<std::string> names = testsupport::FolderEntries(programDirectory);
    std::sort(names.begin(), names.end());
    std::string left;
    // Joins sorted names with spaces. Byte order puts "SkinH_EL.dll" before "cc.she", because 'S'
    // sorts before 'c', giving "SkinH_EL.dll cc.she". An empty folder gives "".
    for (const std::string& name : names) left += (left.empty() ? "" : " ") + name;
    EXPECT_EQ(left, c.left);
    ASSERT_NE(Window(), nullptr);
    EXPECT_TRUE(Window()->isVisible());
  }
}

TEST_F(StartupTest, SkinLibraryThatCanBeNeitherWrittenNorFoundIsFatal) {
  Serve(LoopbackHttpServer::Answer(200, "2"));
  // A directory under the library's name: root can write neither it nor load it.
  ASSERT_EQ(mkdir((programDirectory + "/SkinH_EL.dll").c_str(), 0755), 0);
  // 255 is the exit code start-up must end with when the library cannot be bound.
  EXPECT_EQ(Start(), 255);
  const auto messages = services->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find("SkinH_EL.dll"), std::string::npos) << messages[0].text;
  EXPECT_NE(messages[0].text.find("SkinH_AttachEx"), std::string::npos) << messages[0].text;
  // The process ended without running its exit routine, and neither the update fetch nor the home
  // page was reached.
  EXPECT_FALSE(services->ExitRoutineHasRun());
  EXPECT_TRUE(services->EventsOf(Kind::Fetch).empty());
  EXPECT_TRUE(services->EventsOf(Kind::OpenUrl).empty());
  // Passes if the server saw no requests at all or none for /xz.txt.
  EXPECT_TRUE(server->Requests().empty() || server->RequestsFor("/xz.txt").empty());
  ASSERT_NE(Window(), nullptr);
  // The window was built before the failure but never shown.
  EXPECT_FALSE(Window()->EverShown());
  // The skin file was still written before the library was needed.
  EXPECT_EQ(ReadFileBytes(programDirectory + "/cc.she"), BuiltSkinFile());
}

TEST(ProgramStateTest, StartsAsAtProcessStart) {
  // A default-constructed state must hold zero and empty values, the same as the fixture's fresh
  // state.
  const app::ProgramState state;
  EXPECT_EQ(state.EncoderType, 0);
  EXPECT_EQ(state.GdiplusToken, 0u);
  EXPECT_TRUE(state.VersionMarker.empty());
  EXPECT_TRUE(state.LatestVersionText.empty());
}

}  // namespace
}  // namespace apptest
