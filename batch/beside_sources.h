#pragma once
// A run that converts pictures into JPEG files beside themselves (zephlora --to-jpeg, the file
// managers' "转换为 JPEG"), decided without a window: which pictures it converts and the file
// each becomes. The run itself is the batch's (BatchRun): the same names, settings and rules.
#include <string>
#include <vector>

#include "batch/batch_run.h"

namespace batch {

// The format every picture becomes.
extern const char* const BesideSourcesFormat;  // ".jpg"

// A path the run was given: a picture, or a folder with the pictures its scan found in it and
// below it, in the scan's order.
struct GivenPath {
  std::string path;
  bool folder = false;
  std::vector<std::string> found;
};

// The pictures to convert, in the order given: each picture given in its place, also one that
// is gone (its row tells), and each folder's pictures where the folder stands. A picture reached
// twice, by the same name in the same folder (a path given twice, a folder given inside another,
// a folder and a link to it), is converted once, where it was first reached. A picture a scan
// found that is the JPEG an earlier run made beside another picture listed here ("a.png.jpg"
// beside "a.png") is left out: this run makes it anew, so a folder converted twice gets no
// "a.png.jpg.jpg".
std::vector<std::string> PicturesBesideSources(const std::vector<GivenPath>& given);

// One row per picture, its target in the picture's own folder, named as the batch names the
// targets of one folder (PlanTargetNames): its own name, extension kept, then ".jpg"
// ("/p/a.png" becomes "/p/a.png.jpg"); of two pictures whose targets one disk would take for one
// file, the later one's gets a number ("/p/A.PNG (2).jpg").
std::vector<RunRow> RowsBesideSources(const std::vector<std::string>& pictures);

}  // namespace batch
