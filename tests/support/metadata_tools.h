#pragma once
// ExifTool run as a program, to write the camera fields of fixtures and read back what outputs
// carry, and colour profiles made in code.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace metadatatools {

bool HaveExiftool();

// ExifTool with the arguments; its standard output. *status is its exit status.
std::string Exiftool(const std::vector<std::string>& arguments, int* status = nullptr);

// The values of the tags, one per tag, numbers as numbers; "-" for a tag the file lacks.
std::vector<std::string> Tags(const std::string& path, const std::vector<std::string>& tags);

// The same for many files at once, keyed by each file's real path.
std::map<std::string, std::vector<std::string>> TagRows(const std::vector<std::string>& paths,
                                                       const std::vector<std::string>& tags);

// The bytes of a binary tag (ICC_Profile, say); empty when the file lacks it.
std::vector<uint8_t> BinaryTag(const std::string& path, const std::string& tag);

// Writes tags into the file ("-Make=Canon", "-ICC_Profile<=file"); true when ExifTool did.
bool WriteTags(const std::string& path, const std::vector<std::string>& assignments);

// The title a camera fixture carries in its XMP: Chinese, so that its bytes must survive whole.
extern const char* const kCameraTitle;  // "西湖春色"

// The assignments of a camera fixture: make, model, time taken, a GPS position, orientation 6,
// kCameraTitle as the XMP title and the profile in the file at profilePath.
std::vector<std::string> CameraAssignments(const std::string& profilePath);
// The tags a camera fixture is checked by, in this order: DateTimeOriginal, Make, Model,
// GPSLatitude, GPSLongitude, the XMP title and the orientation.
std::vector<std::string> CameraTags();

// A colour profile of the given colour space ("RGB ", "GRAY", "Lab ") and size: a valid header
// and tag table, a white point and a private tag that fills the rest with seeded bytes.
std::vector<uint8_t> MakeProfile(const char* colourSpace, size_t size, uint32_t seed = 5);

}  // namespace metadatatools

#define SKIP_WITHOUT_EXIFTOOL()                                                                \
  do {                                                                                         \
    if (!::metadatatools::HaveExiftool())                                                      \
      GTEST_SKIP() << "exiftool not found (Debian package libimage-exiftool-perl)";            \
  } while (0)
