#pragma once
// Every picture format the engine reads, in one table: its name, the extensions its files go by,
// the sniff that knows its files by their first bytes, and its reader. The loader chain asks the
// formats in the table's order, and the folder scan, the open-file dialog, the drop rule and the
// command's help take their extensions from it, so the two cannot drift apart.
#include <memory>
#include <vector>

#include "engine/image_reader.h"
#include "engine/source_file.h"

namespace engine {

struct PictureFormat {
  const char* name;  // short, lower case: "jpeg", "pcd"
  // Lower case, without the dot, the usual one first.
  std::vector<const char*> extensions;
  Sniff sniff;
  std::unique_ptr<ImageReader> (*makeReader)();
};

// In the order the loader chain asks them. Only where two sniffs know the same file does the
// order decide, and then the older readers come first, so every file they take is read as it
// always was: Photo CD after them, since it knows its files by a signature deep inside them, and
// the phone and web formats last.
const std::vector<PictureFormat>& PictureFormats();

// Every extension of every format, in the table's order.
std::vector<const char*> PictureExtensions();

}  // namespace engine
