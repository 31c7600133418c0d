#include "app/program.h"

#include <QApplication>
#include <QPointer>

#include "app/embedded_files.h"
#include "app/main_window.h"
#include "app/wiring.h"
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
  CheckForUpdate(window, services, state);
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

void RunProgram(const char* programName) {
  platform::PrepareToolkit();
  int argc = 1;
  char* argv[] = {const_cast<char*>(programName), nullptr};
  QApplication application(argc, argv);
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
  QPointer<MainWindow> window = StartMainWindow(services, state);
  const int code = QApplication::exec();
  // Let the web view close before the process goes.
  delete window.data();
  services.ExitProgram(code);
}

}  // namespace app
