/*
 * Drives the exiftool command through a shell pipe and builds fixture data for metadata tests.
 * Exiftool is the single entry point: it single-quotes every argument, discards stderr and reports
 * the exit status. HaveExiftool, Tags, TagRows, BinaryTag and WriteTags each build an argument
 * list for it and parse its text output. CameraAssignments and CameraTags describe the same
 * fixture, one for writing and one for reading back, and MakeProfile builds profile bytes in
 * memory that callers save and pass through an ICC_Profile<= assignment.
 */
#include "support/metadata_tools.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <sstream>

namespace metadatatools {

const char* const kCameraTitle = "西湖春色";

std::vector<std::string> CameraAssignments(const std::string& profilePath) {
  // The # after Orientation writes the number 6 as it stands rather than a printed name; the
  // profile is read from the file at profilePath.
  return {"-EXIF:Make=Canon", "-EXIF:Model=EOS 5D Mark IV",
          "-EXIF:DateTimeOriginal=2021:03:04 05:06:07", "-EXIF:GPSLatitude=31.2304",
          "-EXIF:GPSLatitudeRef=N", "-EXIF:GPSLongitude=121.4737", "-EXIF:GPSLongitudeRef=E",
          "-EXIF:Orientation#=6", std::string("-XMP-dc:Title=") + kCameraTitle,
          "-ICC_Profile<=" + profilePath};
}

std::vector<std::string> CameraTags() {
  return {"EXIF:DateTimeOriginal", "EXIF:Make",         "EXIF:Model",      "EXIF:GPSLatitude",
          "EXIF:GPSLongitude",     "XMP-dc:Title",      "EXIF:Orientation"};
}

namespace {

// Wraps the argument in single quotes for the shell, turning each ' into '\'' so the quote closes,
// an escaped quote follows and quoting resumes: it's becomes 'it'\''s'.
std::string Quoted(const std::string& argument) {
  std::string quoted = "'";
  for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Writes v big-endian into four bytes starting at at, which must already lie inside the vector.
void Put32Be(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

std::string Exiftool(const std::vector<std::string>& arguments, int* status) {
  std::string command = "exiftool ";
  for (const std::string& argument : arguments) command += Quoted(argument) + " ";
  command += "2>/dev/null";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // When the pipe cannot open, *status is left untouched, so callers preset it (to -1) to read
  // that case as failure.
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  const int result = pclose(pipe);
  // A command killed by a signal, rather than exiting, reports -1.
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

bool HaveExiftool() {
  // Runs exiftool once per process; the result is cached in a function-local static for every
  // later call.
  static const bool have = [] {
    int status = -1;
    Exiftool({"-ver"}, &status);
    return status == 0;
  }();
  return have;
}

std::vector<std::string> Tags(const std::string& path, const std::vector<std::string>& tags) {
  // -s3 prints bare values one per line, -n keeps numbers unformatted and -f prints a placeholder
  // for absent tags, so lines line up with tags.
  std::vector<std::string> arguments = {"-f", "-s3", "-n"};
  for (const std::string& tag : tags) arguments.push_back("-" + tag);
  arguments.push_back(path);
  std::istringstream lines(Exiftool(arguments));
  std::vector<std::string> values;
  std::string line;
  while (std::getline(lines, line)) values.push_back(line);
  // Pads with "(missing)" when exiftool printed fewer lines (for example when it failed), and
  // drops extra lines.
  values.resize(tags.size(), "(missing)");
  return values;
}

std::map<std::string, std::vector<std::string>> TagRows(const std::vector<std::string>& paths,
                                                       const std::vector<std::string>& tags) {
  // -T prints one tab-separated line per file, with FilePath as the first column and the key of
  // the row.
  std::vector<std::string> arguments = {"-T", "-n", "-f", "-FilePath"};
  for (const std::string& tag : tags) arguments.push_back("-" + tag);
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(Exiftool(arguments));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    // Lines whose cell count is not the number of tags plus the path are skipped; a repeated path
    // keeps its last row.
    if (fields.size() != tags.size() + 1) continue;
    rows[fields[0]].assign(fields.begin() + 1, fields.end());
  }
  return rows;
}

std::vector<uint8_t> BinaryTag(const std::string& path, const std::string& tag) {
  // -b prints the raw value with no newline or formatting, so the output string is the tag's
  // bytes.
  const std::string bytes = Exiftool({"-b", "-" + tag, path});
  return {bytes.begin(), bytes.end()};
}

bool WriteTags(const std::string& path, const std::vector<std::string>& assignments) {
  // -overwrite_original edits the file in place without leaving a backup copy beside it.
  std::vector<std::string> arguments = {"-q", "-overwrite_original"};
  arguments.insert(arguments.end(), assignments.begin(), assignments.end());
  arguments.push_back(path);
  int status = -1;
  Exiftool(arguments, &status);
  return status == 0;
}

// Precondition: size must be at least 180, since the last fixed write ends at byte 179. The
// private tag runs from byte 176 to the end, so a 1024-byte profile declares a tag 848 bytes long.
std::vector<uint8_t> MakeProfile(const char* colourSpace, size_t size, uint32_t seed) {
  std::vector<uint8_t> p(size, 0);
  Put32Be(&p, 0, static_cast<uint32_t>(size));
  Put32Be(&p, 8, 0x02100000);  // version 2.1
  std::memcpy(&p[12], "mntr", 4);
  std::memcpy(&p[16], colourSpace, 4);
  std::memcpy(&p[20], "XYZ ", 4);
  std::memcpy(&p[36], "acsp", 4);
  Put32Be(&p, 68, 0x0000F6D6);  // D50
  Put32Be(&p, 72, 0x00010000);
  Put32Be(&p, 76, 0x0000D32D);
  // Tag table: a count, then 12-byte entries of signature, offset and length; the white point
  // takes bytes 156 to 175.
  Put32Be(&p, 128, 2);  // tags
  std::memcpy(&p[132], "wtpt", 4);
  Put32Be(&p, 136, 156);
  Put32Be(&p, 140, 20);
  std::memcpy(&p[144], "zeph", 4);
  Put32Be(&p, 148, 176);
  Put32Be(&p, 152, static_cast<uint32_t>(size - 176));
  std::memcpy(&p[156], "XYZ ", 4);
  Put32Be(&p, 164, 0x0000F6D6);
  Put32Be(&p, 168, 0x00010000);
  Put32Be(&p, 172, 0x0000D32D);
  std::memcpy(&p[176], "data", 4);
  // Bytes 180 to 183 stay zero; from 184 on, each byte is the top eight bits of a 32-bit linear
  // congruential step that wraps on overflow. With seed 5 the first state is 1022226848, so byte
  // 184 is 60, and the same seed always gives the same bytes.
  uint32_t state = seed;
  for (size_t i = 184; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    p[i] = static_cast<uint8_t>(state >> 24);
  }
  return p;
}

}  // namespace metadatatools
