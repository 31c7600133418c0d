// What is the WebP reader's own: lossless and lossy files from cwebp, alpha, the first frame of
// an animation from img2webp, the ICCP, EXIF and XMP chunks set with webpmux, damaged files;
// pixels compared with what dwebp decodes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/convert.h"
#include "engine/corpus_expectations.h"
#include "engine/readers/webp_reader.h"
#include "phone_tools.h"
#include "reader_test_support.h"
#include "sample_files.h"
#include "support/metadata_tools.h"

using namespace engine;
using phonetest::Compare;
using phonetest::Pixels;
using samples::PhonePicture;

namespace {

#define SKIP_WITHOUT_TOOLS()                                                          \
  if (!phonetest::HaveTools({"cwebp", "dwebp", "img2webp", "webpmux"})) {            \
    GTEST_SKIP() << "cwebp, dwebp, img2webp or webpmux missing (scripts/setup)";      \
  }

class WebpReaderTest : public readertest::ReaderTest {
 protected:
  std::string Png(const std::string& name, const PhonePicture& picture) {
    const std::string png = PathIn("in-" + name + ".png");
    EXPECT_TRUE(phonetest::WritePicturePng(png, picture));
    return png;
  }
  std::string Cwebp(const std::string& name, const PhonePicture& picture,
                    const std::vector<std::string>& options) {
    const std::string webp = PathIn("in-" + name + ".webp");
    std::vector<std::string> command = {"cwebp", "-quiet"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {Png(name, picture), "-o", webp});
    EXPECT_TRUE(phonetest::Run(command)) << name;
    return webp;
  }
  // What dwebp makes of the file.
  Pixels Independent(const std::string& path, bool alpha) {
    const std::string png = PathIn("in-" + path.substr(path.rfind('/') + 1) + ".reference.png");
    EXPECT_TRUE(phonetest::Run({"dwebp", "-quiet", path, "-o", png}));
    return phonetest::DecodeFile(png, alpha);
  }
  Status Read(const std::string& path) { return phonetest::ReadWith<WebpReader>(path, &bitmap_); }

  Bitmap bitmap_;
};

// Lossless files give the picture exactly; lossy ones what dwebp gives (the same decoder, its
// own output path): tolerance 1 level. With alpha the bitmap is ARGB.
TEST_F(WebpReaderTest, LosslessAndLossyPicturesAsDwebpDecodesThem) {
  SKIP_WITHOUT_TOOLS();
  PhonePicture clear;
  clear.channels = 4;
  struct Case {
    const char* name;
    PhonePicture picture;
    std::vector<std::string> options;
    bool lossless;
  };
  const Case cases[] = {{"lossless", PhonePicture{}, {"-lossless", "-exact"}, true},
                        {"lossless-alpha", clear, {"-lossless", "-exact"}, true},
                        {"lossy", PhonePicture{}, {"-q", "80"}, false},
                        {"lossy-alpha", clear, {"-q", "80"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Cwebp(c.name, c.picture, c.options);
    ASSERT_TRUE(Read(path).Ok());
    const bool alpha = c.picture.channels == 4;
    EXPECT_EQ(bitmap_.BitsPerPixel(), alpha ? 32 : 24);
    const Pixels ours = phonetest::FromBitmap(bitmap_);
    EXPECT_LE(Compare(ours, Independent(path, alpha)).largest, 1);
    if (c.lossless) {
      EXPECT_EQ(Compare(ours, phonetest::Expected(c.picture)).largest, 0);
    }
  }
}

TEST_F(WebpReaderTest, TransparentPixelsComeOutWhite) {
  PhonePicture clear;
  clear.channels = 4;
  clear.halfClear = true;
  clear.width = 96;
  const std::string path = Input("clear.webp", samples::MakeWebp(clear));
  const std::string target = PathIn("in-clear.jpg");
  ASSERT_EQ(ConvertToJpeg(path.c_str(), target.c_str(), false, 95, false, 0), Success);
  phonetest::ExpectClearHalfWhite(phonetest::DecodeFile(target, false, "JPEG"), clear);
}

// An animation gives its first frame; the frames after it are not looked at.
TEST_F(WebpReaderTest, AnAnimationGivesItsFirstFrame) {
  SKIP_WITHOUT_TOOLS();
  PhonePicture first;
  PhonePicture second;
  second.channels = 4;  // another picture: its colours come from other Sample channels
  const std::string path = PathIn("in-animation.webp");
  ASSERT_TRUE(phonetest::Run({"img2webp", "-lossless", Png("first", first), "-d", "200",
                              Png("second", second), "-o", path}));
  ASSERT_TRUE(Read(path).Ok());
  // The canvas may have alpha, from the second frame; the first is opaque.
  bool opaque = false;
  const Pixels still = phonetest::WithoutAlpha(phonetest::FromBitmap(bitmap_), &opaque);
  EXPECT_TRUE(opaque);
  EXPECT_EQ(Compare(still, phonetest::Expected(first)).largest, 0);
}

// The ICCP, EXIF and XMP chunks reach the JPEG file as they are: WebP holds no orientation of
// its own, so the pixels stay as stored and the EXIF orientation goes with them.
TEST_F(WebpReaderTest, ChunksOfMetadataReachTheJpeg) {
  SKIP_WITHOUT_TOOLS();
  if (!metadatatools::HaveExiftool()) GTEST_SKIP() << "exiftool missing";
  const std::string plain = Cwebp("plain", PhonePicture{}, {"-lossless"});
  const std::string exif = Input("camera.exif", phonetest::ExifBlock(6));
  const std::string xmp = PathIn("in-camera.xmp");
  ASSERT_TRUE(testsupport::WriteFileText(xmp, phonetest::XmpPacket(metadatatools::kCameraTitle)));
  const std::string icc = Input("camera.icc", metadatatools::MakeProfile("RGB ", 3000, 7));
  const std::string step1 = PathIn("in-step1.webp"), step2 = PathIn("in-step2.webp");
  const std::string camera = PathIn("in-camera.webp");
  ASSERT_TRUE(phonetest::Run({"webpmux", "-set", "exif", exif, plain, "-o", step1}));
  ASSERT_TRUE(phonetest::Run({"webpmux", "-set", "xmp", xmp, step1, "-o", step2}));
  ASSERT_TRUE(phonetest::Run({"webpmux", "-set", "icc", icc, step2, "-o", camera}));
  const std::string target = PathIn("in-camera.jpg");
  ASSERT_EQ(ConvertToJpeg(camera.c_str(), target.c_str(), false, 90, false, 0), Success);
  EXPECT_EQ(metadatatools::Tags(target, {"Make", "Orientation", "XMP-dc:Title", "ImageSize"}),
            (std::vector<std::string>{"Zephlora Test", "6", metadatatools::kCameraTitle,
                                      "35 39"}));
  EXPECT_EQ(metadatatools::BinaryTag(target, "ICC_Profile"),
            testsupport::ReadFileBytes(icc));
}

// Damaged and cut-short files end with a reason, leave nothing behind and print nothing.
TEST_F(WebpReaderTest, DamagedFilesEndWithAReason) {
  const samples::Bytes whole = samples::SampleWebp();
  struct Case {
    const char* name;
    samples::Bytes bytes;
    Reason reason;
  };
  std::vector<Case> cases;
  for (size_t cut : {size_t{12}, size_t{20}, size_t{30}, whole.size() / 2, whole.size() - 1}) {
    cases.push_back({"cut", samples::Bytes(whole.begin(), whole.begin() + cut), Reason::Damaged});
  }
  // The lossless stream's data turned to noise after its header.
  samples::Bytes noise = whole;
  for (size_t i = 30; i < noise.size(); ++i) noise[i] ^= 0x5A;
  cases.push_back({"noise", noise, Reason::Damaged});
  // A RIFF file of another kind: a WAVE sound.
  samples::Bytes wave = whole;
  std::memcpy(&wave[8], "WAVE", 4);
  cases.push_back({"wave", wave, Reason::NotThisFormat});
  readertest::StderrCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bytes.size()));
    EXPECT_EQ(Read(Input(c.name, c.bytes)).Why(), c.reason);
  }
  EXPECT_EQ(capture.Text(), "");
  bitmap_.Release();
  EXPECT_TRUE(StrayFiles().empty());
  EXPECT_TRUE(Spools().empty());
}

// The corpus files the reader claims, against dwebp, or for an animation against dwebp's
// picture of its first frame as webpmux takes it out: tolerance 1 level.
TEST_F(WebpReaderTest, CorpusAsDwebpDecodesIt) {
  SKIP_WITHOUT_CORPUS();
  SKIP_WITHOUT_TOOLS();
  for (const corpus::Expectation& e : corpus::ClaimedBy("webp")) {
    if (!e.decodes) continue;
    SCOPED_TRACE(e.path);
    const std::string path = testsupport::CorpusDir() + "/" + e.path;
    ASSERT_TRUE(Read(path).Ok());
    const std::string frame = PathIn("in-frame.webp");
    const bool animated = phonetest::Run({"webpmux", "-get", "frame", "1", path, "-o", frame});
    const bool alpha = bitmap_.BitsPerPixel() == 32;
    EXPECT_LE(Compare(phonetest::FromBitmap(bitmap_), Independent(animated ? frame : path, alpha))
                  .largest,
              1);
    unlink(frame.c_str());
    bitmap_.Release();
  }
}

}  // namespace
