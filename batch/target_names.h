#pragma once
// The names of a run's targets, decided from the whole list at once, so that the panel, the
// command, a list, a redo and every shard give each picture the same target, and no picture's
// target is another's.
#include <string>
#include <vector>

#include "batch/batch_run.h"

namespace batch {

// One listed picture as the name rule sees it.
struct NamedPicture {
  std::string source;  // the path as listed
  // The folder below the target folder its target goes into, "" for the target folder itself;
  // folders separated by "/", none of them empty, "." or "..".
  std::string folder;
  // The target, below the target folder, that an earlier run of the same list gave it (a report
  // read back); "" when none. It keeps that name unless another picture took it first.
  std::string earlier;
};

// The target of each picture, below the target folder (folder/NAME.jpg, or NAME.jpg), in the
// order given. NAME is the source's file name with its own extension and format is the target's
// (".jpg"). Pictures whose targets would be one file get different ones: the first in the list
// keeps folder/NAME.jpg, each later one folder/NAME (2).jpg, NAME (3).jpg, ..., the first such
// name that no picture of the list has as its own. Names are one file when they differ only in
// the case of ASCII letters, as on the FAT and exFAT disks that photo libraries travel on; the
// names themselves keep their case. The same source listed twice is one picture with one
// target. Pictures with an earlier target keep it first, when it is still free.
std::vector<std::string> PlanTargetNames(const std::vector<NamedPicture>& pictures,
                                         const std::string& format);

// The target name of a picture numbered n: "IMG_0001.JPG (2).jpg" for name IMG_0001.JPG, n 2
// and format ".jpg"; n 1 is the name itself, "IMG_0001.JPG.jpg".
std::string NumberedName(const std::string& name, int number, const std::string& format);

// The rows of a run into targetFolder: each picture's target is targetFolder, a separator
// whatever the folder's text ends with (as TargetPathOf joins them), and its planned name. A row
// whose target lies in a folder below targetFolder carries targetFolder, so that the run makes
// the folders between them.
std::vector<RunRow> PlanRows(const std::vector<NamedPicture>& pictures,
                             const std::string& targetFolder, const std::string& format);

// A path written plainly, for comparing paths by their text: separators in a row taken as one,
// "." folders and a final separator left out ("/a//./b/" is "/a/b"). ".." stays as it is.
std::string PlainPath(const std::string& path);

// The folder of source below root, as a picture's target folder keeps it: "" when the source
// lies directly in root or outside it. Folders named "." or ".." are left out, so a target never
// leaves the target folder.
std::string FolderBelow(const std::string& source, const std::string& root);

// The deepest folder that holds every path of the list, by their text: "/photos" for
// /photos/a/1.jpg and /photos/b/2.jpg; "" when they share none (relative paths of the current
// folder, or relative and absolute ones mixed).
std::string CommonFolder(const std::vector<std::string>& paths);

}  // namespace batch
