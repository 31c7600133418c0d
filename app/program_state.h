#pragma once
// What the program keeps for the whole of its run. RunProgram owns the one of the process and
// hands it, beside the services, to start-up, the update check and the single panel's
// conversion; a test makes its own.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/site_server.h"

namespace app {

struct ProgramState {
  std::string ProgramDirectory;  // the program file's folder, no final "/" ("" for "/")
  // The maker's web site, without a final "/". The program takes the build setting
  // (DefaultSiteAddress); tests point it at a loopback server of their own.
  std::string SiteAddress;
  uintptr_t GdiplusToken = 0;  // filled by GdiplusStartup and never read again
  // The single panel's GDI+ target format: 1 BMP, 2 JPEG, 3 GIF, 4 TIFF, 5 PNG. 0 until start-up
  // sets 5; the panel sets it before each conversion.
  int32_t EncoderType = 0;
  // Set by the update check; released by the exit routine.
  std::string VersionMarker;
  std::string LatestVersionText;
  // The site an installed copy carries, served from start-up to the exit routine.
  std::unique_ptr<platform::SiteServer> BundledSite;
};

}  // namespace app
