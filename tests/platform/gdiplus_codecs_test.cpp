/*
 * Checks that SniffCodec names a decoder from a file's first bytes and that EncoderCodec maps
 * encoder class IDs to formats. The sniffing cases give each signature at its shortest, the same
 * signature one byte short, and near misses, so a check reading too few or too many bytes shows
 * up. The encoder cases give the five known IDs and then IDs that differ from a known one in a
 * single field, each of which must map to Codec::None.
 */
#include "platform/gdiplus_codecs.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using gdiplus::CLSID;
using gdiplus::Codec;

// Each signature at its shortest, beside one byte fewer and near misses.
struct SniffCase {
  // Serves both as the printed parameter and as the test-name suffix through the generator lambda,
  // so each name must be unique and made of identifier characters.
  const char* name;
  // Held as std::string so embedded NUL bytes count toward size(); cases with NULs use the
  // explicit-length constructor because a bare literal would stop at the first NUL.
  std::string head;
  Codec codec;
};

// gtest calls this to print a failing parameter, so a failure shows the case name rather than the
// raw signature bytes.
void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

class SniffCodecTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffCodecTest, TheFirstBytesNameTheDecoder) {
  const SniffCase& c = GetParam();
  // The size is passed from head.size() rather than found from a terminator, so bytes after a NUL
  // are still examined.
  EXPECT_EQ(gdiplus::SniffCodec(reinterpret_cast<const unsigned char*>(c.head.data()),
                                c.head.size()),
            c.codec);
}

// Named so that PngCut can take substr(0, 7), one byte short of the full signature.
const std::string kPng("\x89PNG\r\n\x1A\n", 8);

INSTANTIATE_TEST_SUITE_P(
    Signatures, SniffCodecTest,
    ::testing::Values(
        SniffCase{"Nothing", "", Codec::None},
        SniffCase{"Bmp", "BM", Codec::Bmp},
        SniffCase{"BmpCut", "B", Codec::None},
        SniffCase{"Gif87", "GIF87a", Codec::Gif},
        SniffCase{"Gif89", "GIF89a", Codec::Gif},
        SniffCase{"GifCut", "GIF89", Codec::None},
        SniffCase{"GifOfNoVersion", "GIF88a", Codec::None},
        SniffCase{"Jpeg", "\xFF\xD8\xFF", Codec::Jpeg},
        SniffCase{"JpegCut", "\xFF\xD8", Codec::None},
        SniffCase{"JpegWithoutAMarker", "\xFF\xD8\xFE", Codec::None},
        SniffCase{"Png", kPng, Codec::Png},
        SniffCase{"PngCut", kPng.substr(0, 7), Codec::None},
        SniffCase{"PngWithTheLineEndsChanged", "\x89PNG\n\r\x1A\n", Codec::None},
        SniffCase{"TiffLittleEndian", std::string("II*\0", 4), Codec::Tiff},
        SniffCase{"TiffBigEndian", std::string("MM\0*", 4), Codec::Tiff},
        SniffCase{"BigTiffLittleEndian", std::string("II+\0", 4), Codec::Tiff},
        SniffCase{"BigTiffBigEndian", std::string("MM\0+", 4), Codec::Tiff},
        SniffCase{"TiffCut", "II*", Codec::None},
        SniffCase{"TiffOfMixedOrder", std::string("MI*\0", 4), Codec::None},
        SniffCase{"TiffOfAnotherNumber", std::string("II,\0", 4), Codec::None},
        SniffCase{"Icon", std::string("\0\0\1\0\1\0", 6), Codec::Ico},
        SniffCase{"IconOf256Images", std::string("\0\0\1\0\0\1", 6), Codec::Ico},
        SniffCase{"IconCut", std::string("\0\0\1\0\1", 5), Codec::None},
        SniffCase{"IconOfNoImages", std::string("\0\0\1\0\0\0", 6), Codec::None},
        SniffCase{"Cursor", std::string("\0\0\2\0\1\0", 6), Codec::None},
        SniffCase{"Text", "hello", Codec::None}),
    [](const auto& info) { return std::string(info.param.name); });

CLSID Encoder(uint32_t data1) {
  // Every encoder ID here shares Data2, Data3 and Data4, and only Data1 differs; for example
  // 0x557CF406 is the PNG encoder.
  return CLSID{data1, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
}

TEST(EncoderCodecTest, OnlyTheFiveBuiltInEncodersHaveAFormat) {
  EXPECT_EQ(gdiplus::EncoderCodec(Encoder(0x557CF400)), Codec::Bmp);
  EXPECT_EQ(gdiplus::EncoderCodec(Encoder(0x557CF401)), Codec::Jpeg);
  EXPECT_EQ(gdiplus::EncoderCodec(Encoder(0x557CF402)), Codec::Gif);
  EXPECT_EQ(gdiplus::EncoderCodec(Encoder(0x557CF405)), Codec::Tiff);
  EXPECT_EQ(gdiplus::EncoderCodec(Encoder(0x557CF406)), Codec::Png);

  // GDI+'s EMF, WMF and ICO classes have no encoder; every field of the class counts.
  CLSID others[] = {CLSID{}, Encoder(0x557CF403), Encoder(0x557CF404), Encoder(0x557CF407),
                    Encoder(0x557CF406), Encoder(0x557CF406), Encoder(0x557CF406)};
  // Entries 4 to 6 start as the PNG encoder and each flips one bit in a different field, so a
  // match on Data1 alone would fail these checks.
  others[4].Data2 ^= 1;
  others[5].Data3 ^= 1;
  others[6].Data4[7] ^= 1;
  for (const CLSID& clsid : others) EXPECT_EQ(gdiplus::EncoderCodec(clsid), Codec::None);
}

}  // namespace
