#pragma once
// The names a scan lists and passes over, one table for the scan and for the command.
#include "platform/codepage.h"

namespace picturenames {

using platform::CodePage;

struct NameCase {
  const char* name;
  CodePage codePage;
  bool listed;
};

// The names a phone, a camera, a browser and a scanner give, and what is not a picture.
inline const NameCase kNames[] = {
    {"IMG_0001.JPG", CodePage::Utf8, true},
    {"a.b.jpg", CodePage::Utf8, true},
    {"photo.2023.jpeg", CodePage::Utf8, true},
    {"x.PNG", CodePage::Utf8, true},
    {"scan.TIF", CodePage::Utf8, true},
    {"a.GIF", CodePage::Utf8, true},
    {"old.Bmp", CodePage::Utf8, true},
    {"f.jpe", CodePage::Utf8, true},
    {"f.jfif", CodePage::Utf8, true},
    {"f.dib", CodePage::Utf8, true},
    {"f.tiff", CodePage::Utf8, true},
    {"f.pcx", CodePage::Utf8, true},
    {"f.pcd", CodePage::Utf8, true},
    {".hidden.jpg", CodePage::Utf8, false},
    {".jpg", CodePage::Utf8, false},
    {"noext", CodePage::Utf8, false},
    {"a.jpg.bak", CodePage::Utf8, false},
    {"a.", CodePage::Utf8, false},
    {"a.jpgx", CodePage::Utf8, false},
    {"a.txt", CodePage::Utf8, false},
    {"", CodePage::Utf8, false},
    {"\xE5\x9B\xBE\xE7\x89\x87.jpg", CodePage::Utf8, true},  // 图片.jpg
    {"\xCD\xBC\xC6\xAC.JPG", CodePage::Gbk936, true},         // 图片.JPG in 936
    // A lead byte takes the "." after it in 936, so no dot remains there; in UTF-8 the same byte
    // stands alone.
    {"\x81.jpg", CodePage::Gbk936, false},
    {"\x81.jpg", CodePage::Utf8, true},
};

}  // namespace picturenames
