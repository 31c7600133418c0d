#pragma once
// The program's life: start-up, the main window's two window-level handlers, the exit routine
// and the update check.
#include <cstdint>
#include <string>
#include <vector>

#include "app/program_state.h"
#include "platform/services.h"

namespace app {

class MainWindow;

extern const char* const SkinPassword;  // nine lower-case letters
extern const char* const SkinLibraryName;  // "SkinH_EL.dll"
extern const char* const SkinFileName;     // "cc.she"
extern const char* const InstalledDataFolder;     // "share/zephlora", under the installation prefix
extern const char* const InstalledLibraryFolder;  // "lib/zephlora", under the installation prefix

// The maker's web site as built (ZEPHLORA_SITE), without a final "/".
std::string DefaultSiteAddress();

// A file or folder of the installed data: InstalledDataFolder of the folder above
// programDirectory, + "/" + name.
std::string InstalledDataPath(const std::string& programDirectory, const std::string& name);

// True for an installed copy, whose installed data holds its skin file. Such a copy uses its
// installed files and writes nothing beside itself: its folder is the system's (/usr/bin).
bool IsInstalledCopy(const std::string& programDirectory);

// The skin file to attach: the installed one for an installed copy, else the one in
// programDirectory.
std::string SkinFilePath(const std::string& programDirectory);

// The home page: the root page of the site.
std::string HomePageUrl(const std::string& siteAddress);

// Makes the current directory state.ProgramDirectory, registers OnProgramExit, creates the main
// window hidden, runs its created event (OnMainWindowCreated) and shows it. Returns the window,
// which deletes itself when closed; or the process ends inside (update check, fatal error).
// The window's handlers keep services and state: both must outlive it.
MainWindow* StartMainWindow(platform::Services& services, ProgramState& state);

void OnMainWindowCreated(MainWindow& window, platform::Services& services, ProgramState& state);

// What start-up does before the update check, window or not: GDI+ started, EncoderType 5, the
// skinning library and its skin file written beside a copy that is not installed, the skin
// attached.
void PrepareProgram(platform::Services& services, ProgramState& state);
void OnMainWindowDestroying(platform::Services& services, const ProgramState& state);
void OnProgramExit(ProgramState& state);

// Calls SkinH_AttachEx of SkinH_EL.dll, bound by name on the first call: programDirectory's copy
// (an installed copy: the one in InstalledLibraryFolder) first, then the system's search. Its
// result is ignored.
void AttachSkin(platform::Services& services, const std::string& programDirectory,
                const std::string& skinFile, const std::string& password);

// Returns when the site's version marker equals ours; otherwise offers the home page, says
// this version is withdrawn and ends the program with code 0.
void CheckForUpdate(MainWindow& window, platform::Services& services, ProgramState& state);

// The two halves of the update check: fetching the site's marker into state (true when it is
// ours), and the two messages of a withdrawn version (the offer of the home page, the notice).
bool VersionMarkerAgrees(platform::Services& services, ProgramState& state);
void TellVersionWithdrawn(platform::Services& services, const ProgramState& state);

// zephlora --to-jpeg PATH...: the start-up of the program without its window (the current
// directory, the exit routine, PrepareProgram), the update check, then each picture and each
// folder's pictures converted beside themselves (batch::ConvertBesideSources). paths are
// absolute. Returns the exit status: 0 when every picture converted, 1 otherwise. A withdrawn
// version ends the program with 1 after the update check's two messages, having converted
// nothing.
int RunToJpeg(platform::Services& services, ProgramState& state,
              const std::vector<std::string>& paths);

// The bytes up to the first zero byte.
std::string BytesToText(const std::vector<uint8_t>& bytes);

// The whole process, from the command line (argc and argv as main got them): --help and
// --version answered without a display, --to-jpeg, or the window with the paths given. Returns
// only by ending.
[[noreturn]] void RunProgram(int argc, char** argv);

}  // namespace app
