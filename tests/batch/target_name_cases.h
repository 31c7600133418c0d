#pragma once
// The name rule as one table, for the planner's test and for the command's runs over the same
// pictures: every source's target, the list in the order a scan gives it (a folder's files
// before its sub-folders, so each case nests its later pictures deeper).
#include <string>
#include <vector>

namespace targetnames {

struct Picture {
  const char* source;  // below the library folder
  const char* target;  // below the target folder
};

struct Case {
  const char* what;
  std::vector<Picture> pictures;
  // Whether a scan lists every one of its sources (a name whose extension names no picture
  // format comes only through a list).
  bool scanned;
};

inline const std::vector<Case> kCases = {
    {"two of one name",
     {{"IMG_0001.JPG", "IMG_0001.JPG.jpg"}, {"100APPLE/IMG_0001.JPG", "IMG_0001.JPG (2).jpg"}},
     true},
    {"three of one name",
     {{"IMG_0002.JPG", "IMG_0002.JPG.jpg"},
      {"100APPLE/IMG_0002.JPG", "IMG_0002.JPG (2).jpg"},
      {"100APPLE/101APPLE/IMG_0002.JPG", "IMG_0002.JPG (3).jpg"}},
     true},
    // The third picture's own name is the second's NAME (2): it keeps it, the second takes (3).
    {"own name is another's numbered name",
     {{"x.jpg", "x.jpg.jpg"},
      {"old/x.jpg", "x.jpg (3).jpg"},
      {"old/older/x.jpg (2)", "x.jpg (2).jpg"}},
     false},
    {"CJK names",
     {{"\xE7\x85\xA7\xE7\x89\x87.jpg", "\xE7\x85\xA7\xE7\x89\x87.jpg.jpg"},  // 照片.jpg
      {"\xE6\x89\x8B\xE6\x9C\xBA/\xE7\x85\xA7\xE7\x89\x87.jpg",              // 手机/照片.jpg
       "\xE7\x85\xA7\xE7\x89\x87.jpg (2).jpg"}},
     true},
    // One file on the FAT and exFAT disks photo libraries travel on.
    {"names differing only in case",
     {{"DSC_9.JPG", "DSC_9.JPG.jpg"}, {"camera/dsc_9.jpg", "dsc_9.jpg (2).jpg"}},
     true},
    {"a name of its own beside numbered ones",
     {{"pic.png", "pic.png.jpg"}, {"b/pic.png", "pic.png (2).jpg"}, {"b/pic.bmp", "pic.bmp.jpg"}},
     true},
};

}  // namespace targetnames
