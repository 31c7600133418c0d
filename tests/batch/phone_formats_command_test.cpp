// zephlora-convert run for real on a folder of phone and web pictures, as a phone's camera
// folder and a browser's downloads hold them: every one converts, upright.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "phone_tools.h"
#include "sample_files.h"
#include "support/metadata_tools.h"
#include "support/test_support.h"

namespace {

using phonetest::Pixels;
using samples::PhonePicture;

class PhoneFormatsCommandTest : public testsupport::TempDirTest {};

TEST_F(PhoneFormatsCommandTest, EveryPhoneAndWebPictureConvertsUpright) {
  if (!metadatatools::HaveExiftool()) GTEST_SKIP() << "exiftool missing";
  const std::string source = PathIn("phone");
  const std::string target = PathIn("jpeg");
  ASSERT_EQ(mkdir(source.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  const PhonePicture picture;
  struct File {
    std::string name;
    samples::Bytes bytes;
    int orientation;  // how the picture is to be shown, as an EXIF orientation
  };
  // A phone's photo turned by its container (and its EXIF block saying so), a download turned
  // the other way, a WebP as stored, a JPEG XL turned by its header.
  const File files[] = {
      {"IMG_0001.HEIC",
       samples::MakeHeif(picture, samples::HeifCodec::Hevc, 6, phonetest::ExifBlock(6)), 6},
      {"a.avif", samples::MakeHeif(picture, samples::HeifCodec::Av1, 8, phonetest::ExifBlock(8)),
       8},
      {"b.webp", samples::MakeWebp(picture), 1},
      {"c.jxl", samples::MakeJxl(picture, 6, {{"Exif", phonetest::ExifBox(6)}}), 6},
  };
  for (const File& f : files) {
    ASSERT_TRUE(testsupport::WriteFileBytes(source + "/" + f.name, f.bytes)) << f.name;
  }
  // Status 0: every listed file converted.
  ASSERT_TRUE(phonetest::Run({ZEPHLORA_CONVERT_PROGRAM, source, target}));

  const Pixels stored = phonetest::Expected(picture);
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const std::string jpeg = target + "/" + f.name + ".jpg";
    const Pixels out = phonetest::DecodeFile(jpeg, false, "JPEG");
    // JPEG's loss on a pattern that changes at every pixel is tens of levels; a wrong turn puts
    // other pixels in every place, a hundred levels off.
    const double right = phonetest::Compare(out, phonetest::Oriented(stored, f.orientation)).mean;
    EXPECT_LT(right, 30.0);
    for (int other = 1; other <= 8; ++other) {
      if (other == f.orientation) continue;
      const phonetest::Difference wrong =
          phonetest::Compare(out, phonetest::Oriented(stored, other));
      EXPECT_TRUE(wrong.largest == 1000 || wrong.mean > 2 * right) << "orientation " << other;
    }
    const std::string orientation = metadatatools::Tags(jpeg, {"Orientation"})[0];
    EXPECT_TRUE(orientation == "1" || orientation == "-") << orientation;
  }
  EXPECT_EQ(testsupport::FolderEntries(target).size(), 4u);
}

}  // namespace
