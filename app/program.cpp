#include "app/program.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/embedded_files.h"
#include "app/launch_rules.h"
#include "app/main_window.h"
#include "app/wiring.h"
#include "batch/batch_panel.h"
#include "platform/desktop_services.h"
#include "platform/files.h"
#include "platform/gdiplus.h"
#include "platform/process.h"
#include "platform/replace_file.h"
#include "platform/site_server.h"

namespace app {

namespace {

std::string WithoutFinalSlash(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

}  // namespace

const char* const SkinPassword = ZEPHLORA_SKIN_PASSWORD;
const char* const SkinLibraryName = "SkinH_EL.dll";
const char* const SkinFileName = "cc.she";
const char* const InstalledDataFolder = "share/zephlora";
const char* const InstalledLibraryFolder = "lib/zephlora";

std::string DefaultSiteAddress() {
  return WithoutFinalSlash(ZEPHLORA_SITE);
}

std::string InstalledDataPath(const std::string& programDirectory, const std::string& name) {
  return platform::FolderOfPath(programDirectory) + "/" + InstalledDataFolder + "/" + name;
}

bool IsInstalledCopy(const std::string& programDirectory) {
  return platform::IsRegularFile(InstalledDataPath(programDirectory, SkinFileName).c_str());
}

std::string SkinFilePath(const std::string& programDirectory) {
  return IsInstalledCopy(programDirectory) ? InstalledDataPath(programDirectory, SkinFileName)
                                           : programDirectory + "/" + SkinFileName;
}

std::string HomePageUrl(const std::string& siteAddress) {
  return siteAddress + "/";
}

MainWindow* StartMainWindow(platform::Services& services, ProgramState& state) {
  platform::SetCurrentDirectory(state.ProgramDirectory);
  services.RegisterExitRoutine([&state] { OnProgramExit(state); });
  auto* window = new MainWindow(state.SiteAddress);
  WireEvents(*window, services, state);
  batch::LoadPanelOptions(BatchPanelOf(*window));  // the choices of the last run
  window->onDestroying = [&services, &state] { OnMainWindowDestroying(services, state); };
  OnMainWindowCreated(*window, services, state);
  window->show();
  return window;
}

void OnMainWindowCreated(MainWindow& window, platform::Services& services, ProgramState& state) {
  PrepareProgram(services, state);
  CheckForUpdate(window, services, state);
}

void PrepareProgram(platform::Services& services, ProgramState& state) {
  const gdiplus::GdiplusStartupInput input{1, nullptr, false, false};
  gdiplus::GdiplusStartup(&state.GdiplusToken, &input, nullptr);
  state.EncoderType = 5;  // PNG, until the single panel's first conversion
  // An installed copy has its files in place and writes nothing into the system's folders.
  // Whether the two files could be written is of no concern: an older copy may be in place.
  if (!IsInstalledCopy(state.ProgramDirectory)) {
    platform::ReplaceFileContents(state.ProgramDirectory + "/" + SkinLibraryName,
                                  SkinLibraryImage.data, SkinLibraryImage.size);
    platform::ReplaceFileContents(state.ProgramDirectory + "/" + SkinFileName, SkinFileImage.data,
                                  SkinFileImage.size);
  }
  AttachSkin(services, state.ProgramDirectory, SkinFilePath(state.ProgramDirectory), SkinPassword);
}

int RunToJpeg(platform::Services& services, ProgramState& state,
              const std::vector<std::string>& paths) {
  platform::SetCurrentDirectory(state.ProgramDirectory);
  services.RegisterExitRoutine([&state] { OnProgramExit(state); });
  PrepareProgram(services, state);
  // The version check holds here as at every start. A withdrawn version converts nothing, and
  // says so by its status, unlike the window's start, which has nothing to report.
  if (!VersionMarkerAgrees(services, state)) {
    TellVersionWithdrawn(services, state);
    services.ExitProgram(1);
  }
  return batch::ConvertBesideSources(paths, services) ? 0 : 1;
}

void OnMainWindowDestroying(platform::Services& services, const ProgramState& state) {
  services.OpenUrl(HomePageUrl(state.SiteAddress));
}

void OnProgramExit(ProgramState& state) {
  if (state.BundledSite) state.BundledSite->Stop();
  state.VersionMarker.clear();
  state.VersionMarker.shrink_to_fit();
  state.LatestVersionText.clear();
  state.LatestVersionText.shrink_to_fit();
}

void AttachSkin(platform::Services& services, const std::string& programDirectory,
                const std::string& skinFile, const std::string& password) {
  // Called once per process, so binding here is binding on the first call.
  using AttachEx = int (*)(const char*, const char*);
  const std::string first =
      IsInstalledCopy(programDirectory)
          ? platform::FolderOfPath(programDirectory) + "/" + InstalledLibraryFolder + "/" +
                SkinLibraryName
          : programDirectory + "/" + SkinLibraryName;
  const auto attach = reinterpret_cast<AttachEx>(
      services.BindEntry({first, SkinLibraryName}, SkinLibraryName, "SkinH_AttachEx"));
  attach(skinFile.c_str(), password.c_str());
}

namespace {

// The options as the toolkit's own parser knows them, for its --help and --version.
void DescribeOptions(QCommandLineParser* parser) {
  parser->setApplicationDescription(
      QStringLiteral("澜岳设计ZEPHLORA图片格式转换器: converts pictures, one at a time or a whole "
                     "folder tree into JPEG files."));
  parser->addHelpOption();
  parser->addVersionOption();
  parser->addOption(QCommandLineOption(
      QStringLiteral("to-jpeg"),
      QStringLiteral("Convert each picture, and the pictures in each folder and its sub-folders, "
                     "into a JPEG file beside it (a.png becomes a.png.jpg), then end: 0 when "
                     "every picture converted, 1 otherwise. No window but the progress window "
                     "and the final box.")));
  parser->addPositionalArgument(
      QStringLiteral("paths"),
      QStringLiteral("Pictures or folders to open: one picture goes into the single panel with "
                     "its folder as the target folder; folders are scanned into the batch list, "
                     "and several pictures listed there."),
      QStringLiteral("[PICTURE|FOLDER...]"));
}

[[noreturn]] void EndWithProblem(const std::string& problem, bool toJpeg) {
  std::fprintf(stderr, "zephlora: %s\n", problem.c_str());
  if (toJpeg) std::fputs(ToJpegUsage, stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

void RunProgram(int argc, char** argv) {
  // --help and --version need no display: the toolkit's parser answers them and ends.
  const LaunchArguments asked = ReadLaunchArguments(std::vector<std::string>(argv + 1, argv + argc));
  QCoreApplication::setApplicationName(QStringLiteral("zephlora"));
  QCoreApplication::setApplicationVersion(QStringLiteral(ZEPHLORA_VERSION));
  if (asked.help || asked.version) {
    QCoreApplication answering(argc, argv);
    QCommandLineParser parser;
    DescribeOptions(&parser);
    parser.process(answering);
    std::_Exit(1);  // not reached: process() ends on either
  }
  // Neither does --to-jpeg without a path. Other problems wait for the toolkit to take its own
  // options (-platform, -style, ...) out of the line.
  if (asked.toJpeg && asked.paths.empty()) EndWithProblem(asked.problem, true);

  platform::PrepareToolkit();
  QApplication application(argc, argv);
  const LaunchArguments arguments =
      ReadLaunchArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!arguments.problem.empty()) EndWithProblem(arguments.problem, arguments.toJpeg);
  // Relative paths are the launcher's: read them before start-up moves the current directory.
  const std::vector<DroppedPath> given = LookAtPaths(arguments.paths, platform::CurrentDirectory());

  QGuiApplication::setDesktopFileName(QStringLiteral("zephlora"));  // ties the window to its icon
  platform::QuietToolkitMessages();
  // Qt's own dialogs and buttons speak the program's language, whatever the system's.
  platform::InstallToolkitTranslations();
  ProgramState state;
  state.ProgramDirectory = platform::FolderOfPath(platform::ProgramFilePath());
  state.SiteAddress = DefaultSiteAddress();
  // An installed copy serves the site it carries when nothing answers at the site's loopback
  // address; whatever comes of it, the update check decides whether the program goes on.
  state.BundledSite = std::make_unique<platform::SiteServer>();
  state.BundledSite->Serve(state.SiteAddress, InstalledDataPath(state.ProgramDirectory, "site"));
  platform::DesktopServices services;
  if (arguments.toJpeg) {
    std::vector<std::string> paths;
    for (const DroppedPath& path : given) paths.push_back(path.path);
    services.ExitProgram(RunToJpeg(services, state, paths));
  }
  QPointer<MainWindow> window = StartMainWindow(services, state);
  const LaunchPlan plan = PlanLaunch(given, window->pictureFileDialog->filter);
  // Once the window shows, so that its scans and messages come over it.
  QTimer::singleShot(0, window.data(), [&window, &services, &plan] {
    if (!window.isNull()) OpenLaunchPlan(*window, services, plan);
  });
  const int code = QApplication::exec();
  // Let the web view close before the process goes.
  delete window.data();
  services.ExitProgram(code);
}

}  // namespace app
