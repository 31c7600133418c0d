// What is the JPEG XL reader's own: code streams written with libjxl's encoder at test time in
// every orientation, deep, grey and transparent, with EXIF and XMP boxes plain and
// Brotli-compressed, in wide-gamut and HDR colour, damaged, beyond the pixel limit; pixels
// compared with what djxl decodes.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/convert.h"
#include "engine/corpus_expectations.h"
#include "engine/readers/jxl_reader.h"
#include "phone_tools.h"
#include "reader_test_support.h"
#include "sample_files.h"
#include "support/metadata_tools.h"

using namespace engine;
using phonetest::Compare;
using phonetest::Pixels;
using samples::JxlBox;
using samples::JxlColour;
using samples::PhonePicture;

namespace {

#define SKIP_WITHOUT_DJXL() \
  if (!phonetest::HaveTools({"djxl"})) GTEST_SKIP() << "djxl missing (scripts/setup)";

class JxlReaderTest : public readertest::ReaderTest {
 protected:
  // What djxl makes of the file; width 0 when it writes no PNG file of it.
  Pixels Independent(const std::string& path, bool alpha) {
    const std::string png = PathIn("in-" + path.substr(path.rfind('/') + 1) + ".reference.png");
    if (!phonetest::Run({"djxl", path, png})) return {};
    return phonetest::DecodeFile(png, alpha);
  }
  Status Read(const std::string& path) { return phonetest::ReadWith<JxlReader>(path, &bitmap_); }

  Bitmap bitmap_;
};

samples::Bytes Text(const std::string& text) { return samples::Bytes(text.begin(), text.end()); }

// Each orientation of the code stream is applied (the picture comes out as a viewer shows it,
// as djxl gives it), and the EXIF box, which says the same orientation, is then marked upright.
TEST_F(JxlReaderTest, EveryOrientationIsAppliedAndTheExifMarkedUpright) {
  SKIP_WITHOUT_DJXL();
  const PhonePicture picture;
  const Pixels stored = phonetest::Expected(picture);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const std::string path =
        Input("turned" + std::to_string(orientation) + ".jxl",
              samples::MakeJxl(picture, orientation, {{"Exif", phonetest::ExifBox(orientation)}}));
    ASSERT_TRUE(Read(path).Ok());
    const Pixels ours = phonetest::FromBitmap(bitmap_);
    EXPECT_EQ(Compare(ours, phonetest::Oriented(stored, orientation)).largest, 0);
    EXPECT_EQ(Compare(ours, Independent(path, false)).largest, 0);
    const PlainBuffer& exif = bitmap_.Meta().Exif();
    EXPECT_EQ(phonetest::OrientationOf(exif.Data(), static_cast<size_t>(exif.Size())), 1);
  }
}

// 16-bit samples rounded to 8, grey into an 8-bit bitmap, alpha into ARGB: exactly the picture
// (lossless), and as djxl gives it within 1 level (its own rounding).
TEST_F(JxlReaderTest, DeepGreyAndAlphaPictures) {
  SKIP_WITHOUT_DJXL();
  PhonePicture deep;
  deep.bits = 16;
  PhonePicture grey;
  grey.channels = 1;
  PhonePicture clear;
  clear.channels = 4;
  struct Case {
    const char* name;
    PhonePicture picture;
    int depth;
  };
  const Case cases[] = {{"deep", deep, 24}, {"grey", grey, 8}, {"alpha", clear, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Input(std::string(c.name) + ".jxl", samples::MakeJxl(c.picture));
    ASSERT_TRUE(Read(path).Ok());
    EXPECT_EQ(bitmap_.BitsPerPixel(), c.depth);
    const Pixels ours = phonetest::FromBitmap(bitmap_);
    EXPECT_EQ(Compare(ours, phonetest::Expected(c.picture)).largest, 0);
    EXPECT_LE(Compare(ours, Independent(path, c.depth == 32)).largest, 1);
  }
}

// A reader given threads of its own (for a picture converted alone) reads the same picture.
TEST_F(JxlReaderTest, DecoderThreadsGiveTheSamePicture) {
  PhonePicture large;
  large.width = 600;  // more than one group of 256 x 256 pixels to share out
  large.height = 300;
  const std::string path = Input("large.jxl", samples::MakeJxl(large, 3));
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    JxlReader reader;
    reader.SetDecoderThreads(threads);
    ASSERT_EQ(reader.Open(path.c_str(), &bitmap_, nullptr), 1);
    ASSERT_EQ(reader.Read(), 1);
    EXPECT_EQ(Compare(phonetest::FromBitmap(bitmap_),
                      phonetest::Oriented(phonetest::Expected(large), 3))
                  .largest,
              0);
  }
}

TEST_F(JxlReaderTest, TransparentPixelsComeOutWhite) {
  PhonePicture clear;
  clear.channels = 4;
  clear.halfClear = true;
  clear.width = 96;
  const std::string path = Input("clear.jxl", samples::MakeJxl(clear));
  const std::string target = PathIn("in-clear.jpg");
  ASSERT_EQ(ConvertToJpeg(path.c_str(), target.c_str(), false, 95, false, 0), Success);
  phonetest::ExpectClearHalfWhite(phonetest::DecodeFile(target, false, "JPEG"), clear);
}

// The EXIF and XMP boxes of a container, as they are and Brotli-compressed ("brob").
TEST_F(JxlReaderTest, ExifAndXmpBoxesPlainAndCompressed) {
  const std::string packet = phonetest::XmpPacket("西湖春色");
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "brob" : "plain");
    const samples::Bytes file = samples::MakeJxl(
        PhonePicture{}, 1, {{"Exif", phonetest::ExifBox(1)}, {"xml ", Text(packet)}}, compressed);
    ASSERT_TRUE(Read(Input("boxes.jxl", file)).Ok());
    const PlainBuffer& exif = bitmap_.Meta().Exif();
    const samples::Bytes block = phonetest::ExifBlock(1);
    EXPECT_EQ(samples::Bytes(exif.Data(), exif.Data() + exif.Size()), block);
    const PlainBuffer& xmp = bitmap_.Meta().Xmp();
    EXPECT_EQ(std::string(xmp.Data(), xmp.Data() + xmp.Size()), packet);
  }
}

// Display P3 named by code points gets a P3 profile (the red column of its matrix as published
// for Display P3, adapted to D50); PQ is refused as HDR before anything is decoded.
TEST_F(JxlReaderTest, CodePointColourGetsAMatchingProfileAndHdrIsRefused) {
  const std::string p3 = Input("p3.jxl", samples::MakeJxl(PhonePicture{}, 1, {}, false,
                                                          JxlColour::DisplayP3));
  ASSERT_TRUE(Read(p3).Ok());
  const PlainBuffer& icc = bitmap_.Meta().Icc();
  cmsHPROFILE profile = cmsOpenProfileFromMem(icc.Data(), static_cast<cmsUInt32Number>(icc.Size()));
  ASSERT_NE(profile, nullptr);
  char text[64] = {};
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
  EXPECT_STREQ(text, "Display P3");
  const auto* red = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigRedColorantTag));
  ASSERT_NE(red, nullptr);
  EXPECT_NEAR(red->X, 0.5151, 0.002);
  EXPECT_NEAR(red->Y, 0.2412, 0.002);
  EXPECT_NEAR(red->Z, -0.0011, 0.002);
  cmsCloseProfile(profile);

  PhonePicture deep;
  deep.bits = 16;
  const std::string pq =
      Input("pq.jxl", samples::MakeJxl(deep, 1, {}, false, JxlColour::Bt2020Pq));
  JxlReader reader;
  EXPECT_EQ(reader.Open(pq.c_str(), &bitmap_, nullptr), 0);
  EXPECT_EQ(reader.LastStatus().Why(), Reason::Unsupported);
  ASSERT_NE(reader.LastStatus().Which(), nullptr);
  EXPECT_STREQ(reader.LastStatus().Which()->english, "HDR picture (PQ or HLG)");
}

// Damaged and cut-short files end with a reason, leave nothing behind and print nothing.
TEST_F(JxlReaderTest, DamagedFilesEndWithAReason) {
  const samples::Bytes whole = samples::SampleJxl();
  struct Case {
    const char* name;
    samples::Bytes bytes;
  };
  std::vector<Case> cases;
  for (size_t cut : {size_t{2}, size_t{5}, whole.size() / 2, whole.size() - 1}) {
    cases.push_back({"cut", samples::Bytes(whole.begin(), whole.begin() + cut)});
  }
  samples::Bytes noise = whole;
  for (size_t i = 12; i < noise.size(); ++i) noise[i] ^= 0x5A;
  cases.push_back({"noise", noise});
  readertest::StderrCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bytes.size()));
    EXPECT_EQ(Read(Input(c.name, c.bytes)).Why(), Reason::Damaged);
  }
  EXPECT_EQ(capture.Text(), "");
  bitmap_.Release();
  EXPECT_TRUE(StrayFiles().empty());
  EXPECT_TRUE(Spools().empty());
}

// A bare code stream's size header, written bit by bit: the pixel limit is checked on it before
// anything is decoded. 2^28 pixels are not refused as too large, one row more is.
samples::Bytes SizeHeaderOnly(uint32_t width, uint32_t height) {
  samples::Bytes out = {0xFF, 0x0A};
  uint32_t bit = 0;
  const auto put = [&](uint32_t value, int count) {
    for (int i = 0; i < count; ++i, ++bit) {
      if (bit / 8 >= out.size() - 2) out.push_back(0);
      if ((value >> i) & 1) out[2 + bit / 8] |= static_cast<uint8_t>(1 << (bit % 8));
    }
  };
  put(0, 1);           // not a multiple of 8
  put(2, 2);           // height - 1 in 18 bits
  put(height - 1, 18);
  put(0, 3);           // no ratio: the width follows
  put(2, 2);
  put(width - 1, 18);
  put(1, 1);           // all the image's metadata as the defaults give it
  for (int i = 0; i < 64; ++i) put(0, 8);
  return out;
}

TEST_F(JxlReaderTest, PixelLimitOnTheSizeHeader) {
  JxlReader reader;
  const std::string fits = Input("fits.jxl", SizeHeaderOnly(16384, 16384));
  reader.Open(fits.c_str(), &bitmap_, nullptr);
  EXPECT_NE(reader.LastStatus().Why(), Reason::TooLarge);
  reader.Close();
  const std::string over = Input("over.jxl", SizeHeaderOnly(16384, 16385));
  EXPECT_EQ(reader.Open(over.c_str(), &bitmap_, nullptr), 0);
  EXPECT_EQ(reader.LastStatus().Why(), Reason::TooLarge);
  EXPECT_EQ(bitmap_.Width(), 0);
}

// The corpus files the reader claims, against djxl: tolerance 1 level.
TEST_F(JxlReaderTest, CorpusAsDjxlDecodesIt) {
  SKIP_WITHOUT_CORPUS();
  SKIP_WITHOUT_DJXL();
  for (const corpus::Expectation& e : corpus::ClaimedBy("jxl")) {
    if (!e.decodes) continue;
    SCOPED_TRACE(e.path);
    const std::string path = testsupport::CorpusDir() + "/" + e.path;
    ASSERT_TRUE(Read(path).Ok());
    const bool alpha = bitmap_.BitsPerPixel() == 32;
    const Pixels reference = Independent(path, alpha);
    if (reference.width == 0) {
      // djxl 0.7 writes no PNG file of a picture whose alpha is deeper than its colour.
      std::printf("djxl gives no PNG file of %s: not compared\n", e.path.c_str());
    } else {
      EXPECT_LE(Compare(phonetest::FromBitmap(bitmap_), reference).largest, 1);
    }
    bitmap_.Release();
  }
}

}  // namespace
