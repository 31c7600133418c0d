#pragma once
// Finding the pictures of a folder tree for the batch list.
#include <atomic>
#include <string>
#include <vector>

#include "platform/codepage.h"

// Whether the batch lists a file of this name: the text after its last dot, in any case, is one
// of the extensions of a format the engine reads (engine/formats.h). A name that starts with "." is hidden and never listed.
bool IsPictureName(const std::string& name,
                   platform::CodePage codePage = platform::SystemCodePage());

// The text after the last separator of a path; the whole path when it has none.
std::string FileNameOf(const std::string& path,
                       platform::CodePage codePage = platform::SystemCodePage());

// Counts that another thread may read while a scan runs, and its stop sign.
struct ScanProgress {
  std::atomic<int> folders{0};   // folders searched so far
  std::atomic<int> pictures{0};  // paths appended so far
  std::atomic<bool> cancel{false};
};

// Appends the full path of every file at or below folder whose name IsPictureName: a folder's own
// files first, then each sub-folder's, depth first.
// Folders whose names start with "." are not entered, nor is a folder entered twice in one scan
// (links may form cycles), nor one on a pseudo file system such as /proc or /sys. Folders that
// cannot be read contribute nothing; with unreadable, their paths (no final separator) are
// appended to it in the order the scan met them, so that a user learns what was not listed.
// With progress, the counts follow the scan, and a cancel ends it soon, keeping what was found.
void ScanFolder(const std::string& folder, std::vector<std::string>* found,
                ScanProgress* progress = nullptr, std::vector<std::string>* unreadable = nullptr);
