// Photo metadata (EXIF, colour profile, XMP, density) from JPEG, PNG and TIFF sources into the
// JPEG targets of ConvertToJpeg. Outputs are read with libjpeg straight and with ExifTool, which
// also writes the fixtures' camera fields; the tests that need it skip when it is absent.
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/convert.h"
#include "engine/jpeg_reader.h"
#include "engine/metadata.h"
#include "engine/readers/bmp_reader.h"
#include "engine/readers/png_reader.h"
#include "engine/readers/tiff_reader.h"
#include "jpeg_straight.h"
#include "support/metadata_tools.h"
#include "support/test_support.h"

using namespace engine;

namespace {

using jpegstraight::Raster;
using metadatatools::MakeProfile;
using metadatatools::Tags;
using metadatatools::TagRows;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// The same odd, non-square size as the JPEG tests, so a swap of width and height shows.
constexpr int kWidth = 35, kHeight = 39;
// The title the camera assignments write into the fixtures; every target must give it back.
const char* const kTitle = metadatatools::kCameraTitle;
const uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
// sizeof counts the trailing NUL too, which is how XMP's APP1 segments end their namespace.
// Matching and prefixing therefore use 29 bytes.
const char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Writes v big-endian into four bytes already present at at; 0x01020304 becomes 01 02 03 04.
void Put32Be(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// ---------------------------------------------------------------------------------------------
// Pictures written with the libraries straight

// Smooth, and different in every direction, so that a turn or a flip shows even through JPEG.
Raster Oriented(int width, int height) {
  // Red rises with x from 0 to 255 and green with y. Blue is 255 only in a top-left block a third
  // of the width by a quarter of the height. At width 35, x = 17 gives red 127. Dividing by width
  // - 1 and height - 1 needs both to be above 1.
  Raster raster{width, height, 3, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      raster.samples.push_back(static_cast<uint8_t>(x * 255 / (width - 1)));
      raster.samples.push_back(static_cast<uint8_t>(y * 255 / (height - 1)));
      raster.samples.push_back(static_cast<uint8_t>(x < width / 3 && y < height / 4 ? 255 : 40));
    }
  }
  return raster;
}

// Extras a PNG may carry. An empty block, an empty string or a zero physX leaves its chunk out.
struct PngExtras {
  std::vector<uint8_t> exif;
  std::vector<uint8_t> icc;
  std::string xmp;
  bool compressXmp = false;
  png_uint_32 physX = 0, physY = 0;
  int physUnit = PNG_RESOLUTION_METER;
};

template <typename Body>
bool Guarded(png_structp png, Body&& body) {
  // setjmp lives in this frame, which stays live while body runs. A libpng error jumps back here
  // and the call gives false.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  body();
  return true;
}

// An RGB (3 components) or grey (1) PNG with the extras asked for.
std::vector<uint8_t> MakePng(const Raster& raster, const PngExtras& extras) {
  std::vector<uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Row pointers into the raster's samples; libpng only reads through them when writing, hence the
  // const_cast.
  std::vector<png_bytep> rows;
  for (int y = 0; y < raster.height; ++y) {
    rows.push_back(const_cast<png_bytep>(raster.samples.data()) +
                   static_cast<size_t>(y) * raster.width * raster.components);
  }
  // Zeroed so that every field not set below stays empty.
  png_text text = {};
  const bool ok = Guarded(png, [&] {
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, size_t n) {
          auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
          out->insert(out->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, raster.width, raster.height, 8,
                 raster.components == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!extras.icc.empty()) {
      png_set_iCCP(png, info, "profile", 0, extras.icc.data(),
                   static_cast<png_uint_32>(extras.icc.size()));
    }
    if (!extras.exif.empty()) {
      png_set_eXIf_1(png, info, static_cast<png_uint_32>(extras.exif.size()),
                     const_cast<png_bytep>(extras.exif.data()));
    }
    if (!extras.xmp.empty()) {
      // The XMP goes in an iTXt chunk under the XMP keyword, compressed only when compressXmp
      // asks.
      text.compression = extras.compressXmp ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE;
      text.key = const_cast<char*>("XML:com.adobe.xmp");
      text.text = const_cast<char*>(extras.xmp.c_str());
      text.itxt_length = extras.xmp.size();
      png_set_text(png, info, &text, 1);
    }
    if (extras.physX != 0) png_set_pHYs(png, info, extras.physX, extras.physY, extras.physUnit);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
  });
  // The structs are freed whether or not the writing jumped out.
  png_destroy_write_struct(&png, &info);
  // A failed write gives no bytes at all rather than part of a file.
  if (!ok) bytes.clear();
  return bytes;
}

uint32_t Get32Be(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The PNG with one more chunk just before the first IDAT; crcOk false spoils its CRC.
std::vector<uint8_t> WithPngChunk(std::vector<uint8_t> png, const char* type,
                                  const std::vector<uint8_t>& data, bool crcOk = true) {
  // Starts past the 8-byte signature and steps over whole chunks until the first IDAT. Each chunk
  // is its data plus 12 bytes of length, type and CRC.
  size_t at = 8;
  while (at + 8 <= png.size() && std::memcmp(&png[at + 4], "IDAT", 4) != 0) {
    at += 12 + Get32Be(png, at);
  }
  std::vector<uint8_t> chunk(12 + data.size());
  Put32Be(&chunk, 0, static_cast<uint32_t>(data.size()));
  std::memcpy(&chunk[4], type, 4);
  if (!data.empty()) std::memcpy(&chunk[8], data.data(), data.size());
  // The PNG CRC covers the type and the data, not the length.
  uLong crc = crc32(0, &chunk[4], static_cast<uInt>(4 + data.size()));
  // Flipping one bit is enough to make the CRC wrong.
  if (!crcOk) crc ^= 1;
  Put32Be(&chunk, 8 + data.size(), static_cast<uint32_t>(crc));
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
  return png;
}

// Swallows libtiff's error messages for the files opened with it.
int DiscardTiffMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffExtras {
  int orientation = 0;  // 0: no tag
  std::vector<uint8_t> icc;
  std::string xmp;
  float resolution = 0;  // 0: none
  int resolutionUnit = RESUNIT_INCH;
};

// A strip of RGB samples, written with libtiff straight; the bytes of the file.
std::vector<uint8_t> MakeTiff(const std::string& path, const Raster& raster, const TiffExtras& extras) {
  // The handler is attached at open, so the options can be freed straight after.
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, DiscardTiffMessage, nullptr);
  TIFF* tiff = TIFFOpenExt(path.c_str(), "w", options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) return {};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, raster.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, raster.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, raster.components);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               raster.components == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One strip holds every row, and the scanlines below go out in order from row 0.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, raster.height);
  if (extras.orientation != 0) TIFFSetField(tiff, TIFFTAG_ORIENTATION, extras.orientation);
  if (!extras.icc.empty()) {
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(extras.icc.size()), extras.icc.data());
  }
  if (!extras.xmp.empty()) {
    TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<uint32_t>(extras.xmp.size()), extras.xmp.data());
  }
  // The one value serves both axes; a resolution of 0 leaves all three tags out.
  if (extras.resolution > 0) {
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, extras.resolution);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, extras.resolution);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, extras.resolutionUnit);
  }
  const size_t stride = static_cast<size_t>(raster.width) * raster.components;
  for (int y = 0; y < raster.height; ++y) {
    TIFFWriteScanline(tiff, const_cast<uint8_t*>(raster.samples.data() + y * stride),
                      static_cast<uint32_t>(y), 0);
  }
  // Closing writes the file, so only then are its bytes read back.
  TIFFClose(tiff);
  return ReadFileBytes(path);
}

// The JPEG file with segments put right after its JFIF header.
std::vector<uint8_t> WithSegments(std::vector<uint8_t> jpeg,
                                  const std::vector<std::pair<int, std::vector<uint8_t>>>& segments) {
  // Inserts right after APP0 when the file starts with one, otherwise right after SOI at byte 2.
  // An APP0 at offset 2 with the usual 14-byte payload puts the new segments at byte 20.
  const auto header = jpegstraight::HeaderSegments(jpeg);
  size_t at = 2;
  if (!header.empty() && header[0].marker == 0xE0) at = header[0].offset + 4 + header[0].payload.size();
  std::vector<uint8_t> inserted;
  for (const auto& [marker, payload] : segments) {
    // The length field counts its own two bytes and is big-endian; a 300-byte payload gives 0x01
    // 0x2E.
    const size_t length = payload.size() + 2;
    inserted.insert(inserted.end(), {0xFF, static_cast<uint8_t>(marker),
                                     static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    inserted.insert(inserted.end(), payload.begin(), payload.end());
  }
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
  return jpeg;
}

std::vector<uint8_t> Prefixed(const void* header, size_t bytes, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out(static_cast<const uint8_t*>(header), static_cast<const uint8_t*>(header) + bytes);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An ICC_PROFILE segment: chunk number of count.
std::vector<uint8_t> IccChunk(int number, int count, const std::vector<uint8_t>& part) {
  // The identifier with its NUL takes 12 bytes. Then come this chunk's number and the total count,
  // the form in which ICC profiles are split across APP2 segments.
  std::vector<uint8_t> chunk = Bytes(std::string("ICC_PROFILE", 12));
  chunk.push_back(static_cast<uint8_t>(number));
  chunk.push_back(static_cast<uint8_t>(count));
  chunk.insert(chunk.end(), part.begin(), part.end());
  return chunk;
}

// A little-endian TIFF structure of the given size: a byte-order mark, then filler that no
// directory describes. Its bytes are only ever carried.
std::vector<uint8_t> ExifBlock(size_t size) {
  // Sizes under 8 keep only the first bytes of the head. The filler is i * 31 cut to a byte, so
  // byte 9 holds 23.
  std::vector<uint8_t> block(size, 0);
  const uint8_t head[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  std::memcpy(block.data(), head, std::min(size, sizeof head));
  for (size_t i = sizeof head; i < size; ++i) block[i] = static_cast<uint8_t>(i * 31);
  return block;
}

// Spaces pad the packet up to size and resize cuts it there. The result is always exactly size
// bytes, even when size is shorter than the opening text.
std::string XmpPacket(size_t size) {
  std::string packet = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta/>";
  while (packet.size() < size) packet += ' ';
  packet.resize(size);
  return packet;
}

// ---------------------------------------------------------------------------------------------
// What an output carries

// Payloads of the APP1 segments that begin with header, without it.
std::vector<std::vector<uint8_t>> App1Blocks(const std::vector<uint8_t>& jpeg, const void* header, size_t bytes) {
  // Counts only APP1 segments at least as long as the header and starting with it, and cuts the
  // header off each result.
  std::vector<std::vector<uint8_t>> blocks;
  for (const auto& segment : jpegstraight::HeaderSegments(jpeg)) {
    if (segment.marker == 0xE1 && segment.payload.size() >= bytes &&
        std::memcmp(segment.payload.data(), header, bytes) == 0) {
      blocks.emplace_back(segment.payload.begin() + static_cast<std::ptrdiff_t>(bytes), segment.payload.end());
    }
  }
  return blocks;
}
std::vector<std::vector<uint8_t>> ExifBlocks(const std::vector<uint8_t>& jpeg) {
  return App1Blocks(jpeg, kExifHeader, sizeof kExifHeader);
}
std::vector<std::vector<uint8_t>> XmpBlocks(const std::vector<uint8_t>& jpeg) {
  return App1Blocks(jpeg, kXmpNamespace, sizeof kXmpNamespace);
}

struct Density {
  int unit, x, y;
  bool operator==(const Density& o) const { return unit == o.unit && x == o.x && y == o.y; }
};
std::ostream& operator<<(std::ostream& out, const Density& d) {
  return out << "{unit " << d.unit << ", " << d.x << " x " << d.y << "}";
}
// From the JFIF header; unit -1 when there is none.
Density JfifDensity(const std::vector<uint8_t>& jpeg) {
  for (const auto& s : jpegstraight::HeaderSegments(jpeg)) {
    if (s.marker == 0xE0 && s.payload.size() >= 12 && std::memcmp(s.payload.data(), "JFIF", 5) == 0) {
      return {s.payload[7], s.payload[8] << 8 | s.payload[9], s.payload[10] << 8 | s.payload[11]};
    }
  }
  return {-1, 0, 0};
}

// The picture as a viewer shows it, turned and flipped as the EXIF orientation says.
Raster Shown(const Raster& stored, int orientation) {
  const int w = stored.width, h = stored.height, c = stored.components;
  const bool swaps = orientation >= 5 && orientation <= 8;
  Raster shown{swaps ? h : w, swaps ? w : h, c, {}};
  shown.samples.resize(stored.samples.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int sx = x, sy = y;  // where stored pixel (x, y) shows
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = h - 1 - y; sy = x; break;
        case 7: sx = h - 1 - y; sy = w - 1 - x; break;
        case 8: sx = y; sy = w - 1 - x; break;
        default: break;
      }
      for (int k = 0; k < c; ++k) {
        shown.samples[(static_cast<size_t>(sy) * shown.width + sx) * c + k] =
            stored.samples[(static_cast<size_t>(y) * w + x) * c + k];
      }
    }
  }
  return shown;
}

double MeanDifference(const Raster& a, const Raster& b) {
  // Unequal shapes give 1e9, which fails every threshold these tests use.
  if (a.width != b.width || a.height != b.height || a.components != b.components) return 1e9;
  double sum = 0;
  // Each difference of two uint8_t values is taken in int, so it can be negative before abs.
  for (size_t i = 0; i < a.samples.size(); ++i) sum += std::abs(a.samples[i] - b.samples[i]);
  return sum / static_cast<double>(a.samples.size());
}

// Fixture whose conversions all use quality 75, optimisation on and smoothing 0, in colour unless
// grey is asked for.
class MetadataTest : public testsupport::TempDirTest {
 protected:
  // Converts the bytes as a source file of the given name; the target's bytes, empty when the
  // conversion did not succeed.
  std::vector<uint8_t> Converted(const std::string& name, const std::vector<uint8_t>& source,
                                 bool grey = false) {
    EXPECT_TRUE(WriteFileBytes(PathIn(name), source));
    return ConvertedFile(PathIn(name), grey);
  }
  std::vector<uint8_t> ConvertedFile(const std::string& path, bool grey = false) {
    const std::string target = PathIn("out.jpg");
    const int result = ConvertToJpeg(path.c_str(), target.c_str(), grey, 75, true, 0);
    EXPECT_EQ(result, Success);
    // Each conversion must leave no store behind.
    EXPECT_TRUE(Spools().empty());
    return result == Success ? ReadFileBytes(target) : std::vector<uint8_t>{};
  }
};

// ---------------------------------------------------------------------------------------------
// The camera fields, the profile and the XMP title survive from every source that holds them

enum class Format { Jpeg, Png, Tiff };
// One source format. outputOrientation is what ExifTool should read back from the target's tag.
struct SourceCase {
  const char* name;
  Format format;
  const char* outputOrientation;  // what a source with orientation 6 gives
};
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class MetadataSourceTest : public MetadataTest, public ::testing::WithParamInterface<SourceCase> {};

// The source gets camera fields and a multi-segment profile through ExifTool. The target must then
// show the same fields, the title, the expected orientation and the very same profile bytes.
TEST_P(MetadataSourceTest, CameraFieldsProfileAndTitleSurvive) {
  SKIP_WITHOUT_EXIFTOOL();
  const SourceCase& c = GetParam();
  const Raster picture = Oriented(kWidth, kHeight);
  const std::string source = PathIn(std::string("source.") + c.name);
  switch (c.format) {
    case Format::Jpeg: ASSERT_TRUE(WriteFileBytes(source, jpegstraight::Encode(picture, {}))); break;
    case Format::Png: ASSERT_TRUE(WriteFileBytes(source, MakePng(picture, {}))); break;
    case Format::Tiff: ASSERT_FALSE(MakeTiff(source, picture, {}).empty()); break;
  }
  // Large enough to need several JPEG segments.
  const std::vector<uint8_t> profile = MakeProfile("RGB ", 150000);
  ASSERT_TRUE(WriteFileBytes(PathIn("profile.icc"), profile));
  ASSERT_TRUE(metadatatools::WriteTags(
      source, metadatatools::CameraAssignments(PathIn("profile.icc"))));
  const std::vector<std::string> tags = metadatatools::CameraTags();
  const std::vector<std::string> before = Tags(source, tags);
  // Checking the first field before converting shows that the fixture's tags were written at all.
  ASSERT_EQ(before[0], "2021:03:04 05:06:07") << "the fixture lacks its fields";

  const std::vector<uint8_t> output = ConvertedFile(source);
  ASSERT_FALSE(output.empty());
  const std::vector<std::string> after = Tags(PathIn("out.jpg"), tags);
  // Every tag but the last must read the same in the target as in the source.
  for (size_t i = 0; i + 1 < tags.size(); ++i) EXPECT_EQ(after[i], before[i]) << tags[i];
  EXPECT_EQ(after[5], kTitle);
  EXPECT_EQ(after[6], c.outputOrientation);
  EXPECT_EQ(jpegstraight::IccProfile(output), profile);

  // Exif right after the JFIF header, where Exif readers look.
  const auto segments = jpegstraight::HeaderSegments(output);
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(segments[0].marker, 0xE0);
  // Exif must be the second segment, right behind the JFIF header.
  EXPECT_EQ(segments[1].marker, 0xE1);
  EXPECT_EQ(std::memcmp(segments[1].payload.data(), kExifHeader, sizeof kExifHeader), 0);
  // The pixels are never turned: the orientation tag does that for the viewer.
  Raster decoded;
  ASSERT_TRUE(jpegstraight::Decode(output, &decoded));
  // The target keeps the stored 35 by 39 shape; nothing is transposed.
  EXPECT_EQ(decoded.width, kWidth);
  EXPECT_EQ(decoded.height, kHeight);
}

// A TIFF's pixels come out of libtiff already flipped as orientation 6 asks, but not transposed;
// what is left to do is 7 (see TiffOrientationTest).
INSTANTIATE_TEST_SUITE_P(Sources, MetadataSourceTest,
                         ::testing::Values(SourceCase{"jpg", Format::Jpeg, "6"},
                                           SourceCase{"png", Format::Png, "6"},
                                           SourceCase{"tif", Format::Tiff, "7"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Five header blocks of different kinds go in after the JFIF header. The same payloads must come
// out in the same order.
TEST_F(MetadataTest, JpegSegmentsAreCarriedByteForByteInTheirOrder) {
  const std::vector<uint8_t> exif = ExifBlock(300);
  const std::string xmp = XmpPacket(500);
  // An extended-XMP segment: its 35-byte namespace with NUL, then filler.
  const std::vector<uint8_t> extended = Prefixed("http://ns.adobe.com/xmp/extension/", 35, ExifBlock(90));
  const std::vector<uint8_t> iptc = Bytes(std::string("Photoshop 3.0\0008BIM\004\004\0\0\0\0\0\0", 26));
  const std::vector<uint8_t> comment = Bytes("made in a test");
  const std::vector<uint8_t> jpeg =
      WithSegments(jpegstraight::Encode(Oriented(kWidth, kHeight), {}),
                   {{0xE1, Prefixed(kExifHeader, 6, exif)},
                    {0xE1, Prefixed(kXmpNamespace, sizeof kXmpNamespace, Bytes(xmp))},
                    {0xE1, extended},
                    {0xED, iptc},
                    {0xFE, comment}});
  const std::vector<uint8_t> output = Converted("in.jpg", jpeg);
  std::vector<std::pair<int, std::vector<uint8_t>>> carried;
  for (const auto& s : jpegstraight::HeaderSegments(output)) {
    // Markers 0xE1 to 0xFE take in APP1 to APP15 and COM. APP0 and every table and frame marker
    // lie outside that range.
    if (s.marker >= 0xE1 && s.marker <= 0xFE) carried.emplace_back(s.marker, s.payload);
  }
  const std::vector<std::pair<int, std::vector<uint8_t>>> expected = {
      {0xE1, Prefixed(kExifHeader, 6, exif)},
      {0xE1, Prefixed(kXmpNamespace, sizeof kXmpNamespace, Bytes(xmp))},
      {0xE1, extended},
      {0xED, iptc},
      {0xFE, comment}};
  EXPECT_EQ(carried, expected);
}

// A 3000-byte profile is split into three 1000-byte chunks stored as 2, 3, 1, and must come out
// joined as 1, 2, 3.
TEST_F(MetadataTest, ProfileChunksAreJoinedInTheirNumberedOrder) {
  const std::vector<uint8_t> profile = MakeProfile("RGB ", 3000);
  const auto part = [&](size_t from, size_t to) {
    return std::vector<uint8_t>(profile.begin() + static_cast<std::ptrdiff_t>(from),
                                profile.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // Stored out of order, as the numbers allow.
  const std::vector<uint8_t> jpeg = WithSegments(
      jpegstraight::Encode(Oriented(kWidth, kHeight), {}),
      {{0xE2, IccChunk(2, 3, part(1000, 2000))}, {0xE2, IccChunk(3, 3, part(2000, 3000))},
       {0xE2, IccChunk(1, 3, part(0, 1000))}});
  EXPECT_EQ(jpegstraight::IccProfile(Converted("in.jpg", jpeg)), profile);
}

// ---------------------------------------------------------------------------------------------
// Orientation: never applied twice

TEST_F(MetadataTest, OrientationSixFromJpegAndPngStaysWithUnturnedPixels) {
  // A JPEG and a PNG of the same picture each get orientation 6 through ExifTool. Each target must
  // keep tag 6, and its pixels, shown, must match the source shown.
  SKIP_WITHOUT_EXIFTOOL();
  const Raster picture = Oriented(kWidth, kHeight);
  ASSERT_TRUE(WriteFileBytes(PathIn("in.jpg"), jpegstraight::Encode(picture, {})));
  ASSERT_TRUE(WriteFileBytes(PathIn("in.png"), MakePng(picture, {})));
  for (const char* name : {"in.jpg", "in.png"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(metadatatools::WriteTags(PathIn(name), {"-EXIF:Orientation#=6"}));
    const std::vector<uint8_t> output = ConvertedFile(PathIn(name));
    EXPECT_EQ(Tags(PathIn("out.jpg"), {"IFD0:Orientation"})[0], "6");
    Raster decoded;
    ASSERT_TRUE(jpegstraight::Decode(output, &decoded));
    // Both sides go through Shown with orientation 6, so pixels turned as well as tagged would
    // fail. A mean of 8 levels allows for JPEG loss.
    EXPECT_LT(MeanDifference(Shown(decoded, 6), Shown(picture, 6)), 8.0);
  }
}

// The parameter is the source's TIFF orientation, 1 to 8.
class TiffOrientationTest : public MetadataTest, public ::testing::WithParamInterface<int> {};

// Whatever libtiff has already done to the pixels, the target shows as the source does.
TEST_P(TiffOrientationTest, TargetShowsAsTheSourceDoes) {
  SKIP_WITHOUT_EXIFTOOL();
  const int orientation = GetParam();
  const Raster picture = Oriented(kWidth, kHeight);
  TiffExtras extras;
  extras.orientation = orientation;
  ASSERT_FALSE(MakeTiff(PathIn("in.tif"), picture, extras).empty());
  const std::vector<uint8_t> output = ConvertedFile(PathIn("in.tif"));
  const std::string tag = Tags(PathIn("out.jpg"), {"IFD0:Orientation"})[0];
  // A tag reading "-" counts as orientation 1, no turn.
  const int shownAs = tag == "-" ? 1 : std::atoi(tag.c_str());
  Raster decoded;
  ASSERT_TRUE(jpegstraight::Decode(output, &decoded));
  // The target shown by its own tag is compared with the source shown by its orientation, whatever
  // libtiff did in between.
  EXPECT_LT(MeanDifference(Shown(decoded, shownAs), Shown(picture, orientation)), 8.0)
      << "target orientation " << tag;
}

// Range leaves out its end, giving orientations 1 to 8.
INSTANTIATE_TEST_SUITE_P(AllEight, TiffOrientationTest, ::testing::Range(1, 9));

// ---------------------------------------------------------------------------------------------
// Blocks too large for one segment are dropped whole, and the picture still converts

struct SizeCase {
  const char* name;
  size_t exif, xmp;  // bytes of each block, 0 for none
  // Whether each block must come out of the conversion.
  bool exifKept, xmpKept;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class MetadataSizeTest : public MetadataTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(MetadataSizeTest, FitsOrIsDroppedWhole) {
  const SizeCase& c = GetParam();
  PngExtras extras;
  if (c.exif != 0) extras.exif = ExifBlock(c.exif);
  if (c.xmp != 0) extras.xmp = XmpPacket(c.xmp);
  // In every case the XMP goes into a compressed iTXt chunk.
  extras.compressXmp = true;
  const std::vector<uint8_t> output = Converted("in.png", MakePng(Oriented(kWidth, kHeight), extras));
  ASSERT_FALSE(output.empty());
  const auto exif = ExifBlocks(output);
  const auto xmp = XmpBlocks(output);
  if (c.exif != 0) {
    // An ASSERT, so that exif[0] below is read only when exactly one block came out.
    ASSERT_EQ(exif.size(), c.exifKept ? 1u : 0u);
    if (c.exifKept) {
      EXPECT_EQ(exif[0], extras.exif);
    }
  }
  if (c.xmp != 0) {
    ASSERT_EQ(xmp.size(), c.xmpKept ? 1u : 0u);
    if (c.xmpKept) {
      EXPECT_EQ(xmp[0], Bytes(extras.xmp));
    }
  }
}

// Each limit is tried exactly and one byte over. The last case shows that an oversized Exif block
// leaves a 2000-byte XMP packet alone.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, MetadataSizeTest,
    ::testing::Values(SizeCase{"ExifFillingOneSegment", kMaxExifBytes, 0, true, false},
                      SizeCase{"ExifOneByteOver", kMaxExifBytes + 1, 0, false, false},
                      SizeCase{"XmpAtItsLimit", 0, kMaxXmpBytes, false, true},
                      SizeCase{"XmpOneByteOver", 0, kMaxXmpBytes + 1, false, false},
                      SizeCase{"OversizeExifLeavesTheXmp", kMaxExifBytes + 1, 2000, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// 255 segments is all a profile may take; a TIFF tag holds more.
TEST_F(MetadataTest, ProfileOfMaximalSizeIsKeptAndOneByteMoreDropped) {
  // One size exactly at the limit and the next one over it; a TIFF tag can carry both.
  for (const size_t size : {kMaxIccBytes, kMaxIccBytes + 1}) {
    SCOPED_TRACE(size);
    TiffExtras extras;
    extras.icc = MakeProfile("RGB ", size);
    ASSERT_FALSE(MakeTiff(PathIn("in.tif"), Oriented(kWidth, kHeight), extras).empty());
    const std::vector<uint8_t> profile = jpegstraight::IccProfile(ConvertedFile(PathIn("in.tif")));
    if (size == kMaxIccBytes) {
      EXPECT_EQ(profile, extras.icc);
    } else {
      EXPECT_TRUE(profile.empty());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A profile goes only where it describes the samples

struct ProfileCase {
  const char* name;
  int sourceComponents;
  const char* colourSpace;
  bool grey;
  bool kept;
};
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileFitTest : public MetadataTest, public ::testing::WithParamInterface<ProfileCase> {};

// A one-chunk profile rides on a straight JPEG. It must come out only where its colour space
// matches the target's samples.
TEST_P(ProfileFitTest, IsKeptOnlyForItsColourSpace) {
  const ProfileCase& c = GetParam();
  const std::vector<uint8_t> profile = MakeProfile(c.colourSpace, 4000);
  const std::vector<uint8_t> jpeg =
      WithSegments(jpegstraight::Encode(jpegstraight::MakePicture(kWidth, kHeight, c.sourceComponents, 3), {}),
                   {{0xE2, IccChunk(1, 1, profile)}});
  const std::vector<uint8_t> output = Converted("in.jpg", jpeg, c.grey);
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(jpegstraight::IccProfile(output), c.kept ? profile : std::vector<uint8_t>{});
}

// An RGB profile is kept only in colour, GRAY only in grey, and Lab in neither.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ProfileFitTest,
    ::testing::Values(ProfileCase{"RgbProfileInColour", 3, "RGB ", false, true},
                      ProfileCase{"RgbProfileInGrey", 3, "RGB ", true, false},
                      ProfileCase{"GreyProfileInGrey", 1, "GRAY", true, true},
                      ProfileCase{"GreyProfileInColour", 1, "GRAY", false, false},
                      ProfileCase{"LabProfileInColour", 3, "Lab ", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Density into the JFIF header

struct DensityCase {
  const char* name;
  Format format;
  int unit;         // JFIF, PNG or TIFF unit, as the format counts
  double x, y;      // the source's values
  Density expected;
};
void PrintTo(const DensityCase& c, std::ostream* os) { *os << c.name; }

class DensityTest : public MetadataTest, public ::testing::WithParamInterface<DensityCase> {};

TEST_P(DensityTest, ReachesTheJfifHeader) {
  const DensityCase& c = GetParam();
  const Raster picture = Oriented(kWidth, kHeight);
  std::vector<uint8_t> output;
  switch (c.format) {
    case Format::Jpeg: {
      std::vector<uint8_t> jpeg = jpegstraight::Encode(picture, {});
      const auto app0 = jpegstraight::HeaderSegments(jpeg)[0];
      ASSERT_EQ(app0.marker, 0xE0);
      const size_t at = app0.offset + 4 + 7;  // FF E0, length, "JFIF\0", version
      // The unit and both big-endian densities are patched in place; the segment's length stays as
      // it was.
      jpeg[at] = static_cast<uint8_t>(c.unit);
      jpeg[at + 1] = static_cast<uint8_t>(static_cast<int>(c.x) >> 8);
      jpeg[at + 2] = static_cast<uint8_t>(c.x);
      jpeg[at + 3] = static_cast<uint8_t>(static_cast<int>(c.y) >> 8);
      jpeg[at + 4] = static_cast<uint8_t>(c.y);
      output = Converted("in.jpg", jpeg);
      break;
    }
    case Format::Png: {
      PngExtras extras;
      // pHYs takes whole pixels per unit, so the values are truncated.
      extras.physX = static_cast<png_uint_32>(c.x);
      extras.physY = static_cast<png_uint_32>(c.y);
      extras.physUnit = c.unit;
      output = Converted("in.png", MakePng(picture, extras));
      break;
    }
    case Format::Tiff: {
      TiffExtras extras;
      // A TIFF gets one resolution for both axes; c.y is not used here.
      extras.resolution = static_cast<float>(c.x);
      extras.resolutionUnit = c.unit;
      ASSERT_FALSE(MakeTiff(PathIn("in.tif"), picture, extras).empty());
      output = ConvertedFile(PathIn("in.tif"));
      break;
    }
  }
  EXPECT_EQ(JfifDensity(output), c.expected);
}

// PNG values per metre become values per inch, rounded: 2835 × 0.0254 = 72.009 gives 72, and 11811
// gives 300. An unknown PNG unit gives JFIF unit 0 with the 2 to 1 aspect. 3000000 per metre is
// 76200 per inch, beyond 65535, so the header falls back to unit 0, 1 by 1. A TIFF's 118.11 per
// centimetre comes out as 300 per inch, while a JPEG's unit 2 is kept.
INSTANTIATE_TEST_SUITE_P(
    Sources, DensityTest,
    ::testing::Values(
        DensityCase{"Jpeg300PerInch", Format::Jpeg, 1, 300, 300, {1, 300, 300}},
        DensityCase{"JpegPerCentimetre", Format::Jpeg, 2, 118, 59, {2, 118, 59}},
        DensityCase{"Png72PerInch", Format::Png, PNG_RESOLUTION_METER, 2835, 2835, {1, 72, 72}},
        DensityCase{"Png300PerInch", Format::Png, PNG_RESOLUTION_METER, 11811, 11811, {1, 300, 300}},
        DensityCase{"PngAspectOnly", Format::Png, PNG_RESOLUTION_UNKNOWN, 2, 1, {0, 2, 1}},
        DensityCase{"PngBeyondTheHeader", Format::Png, PNG_RESOLUTION_METER, 3000000, 3000000, {0, 1, 1}},
        DensityCase{"Tiff300PerInch", Format::Tiff, RESUNIT_INCH, 300, 300, {1, 300, 300}},
        DensityCase{"TiffPerCentimetre", Format::Tiff, RESUNIT_CENTIMETER, 118.11, 118.11, {1, 300, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Damaged metadata: carried byte for byte or dropped, never a failed picture

enum class Carried { Unchanged, Dropped, Any };
struct DamageCase {
  const char* name;
  // Builds the damaged source. Only the TIFF makers use the folder, since they go through files.
  std::vector<uint8_t> (*make)(const std::string& folder);
  Carried exif, icc;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Exif whose directory claims entries and offsets far beyond the block.
std::vector<uint8_t> WildExif() {
  // Bytes 8 and 9 count the first directory's entries. 0xFFFF entries of 12 bytes each could never
  // fit in 64 bytes, and every byte after them is 0xFF too.
  std::vector<uint8_t> block = ExifBlock(64);
  block[8] = 0xFF;  // 65535 entries
  block[9] = 0xFF;
  for (size_t i = 10; i < block.size(); ++i) block[i] = 0xFF;
  return block;
}

std::vector<uint8_t> JpegWithWildExif(const std::string&) {
  return WithSegments(jpegstraight::Encode(Oriented(kWidth, kHeight), {}),
                      {{0xE1, Prefixed(kExifHeader, 6, WildExif())}});
}
// Chunks 1 and 3 of 3, with chunk 2 absent.
std::vector<uint8_t> JpegWithChunkMissing(const std::string&) {
  const std::vector<uint8_t> profile = MakeProfile("RGB ", 1000);
  return WithSegments(jpegstraight::Encode(Oriented(kWidth, kHeight), {}),
                      {{0xE2, IccChunk(1, 3, profile)}, {0xE2, IccChunk(3, 3, profile)}});
}
// Chunk 1 of 2 appears twice.
std::vector<uint8_t> JpegWithChunkTwice(const std::string&) {
  const std::vector<uint8_t> profile = MakeProfile("RGB ", 1000);
  return WithSegments(jpegstraight::Encode(Oriented(kWidth, kHeight), {}),
                      {{0xE2, IccChunk(1, 2, profile)}, {0xE2, IccChunk(1, 2, profile)},
                       {0xE2, IccChunk(2, 2, profile)}});
}
// The first chunk claims two in all, the second three.
std::vector<uint8_t> JpegWithChunkCountsDisagreeing(const std::string&) {
  const std::vector<uint8_t> profile = MakeProfile("RGB ", 1000);
  return WithSegments(jpegstraight::Encode(Oriented(kWidth, kHeight), {}),
                      {{0xE2, IccChunk(1, 2, profile)}, {0xE2, IccChunk(2, 3, profile)}});
}
// Chunk numbers count from 1, so 0 names no chunk.
std::vector<uint8_t> JpegWithChunkNumberZero(const std::string&) {
  return WithSegments(jpegstraight::Encode(Oriented(kWidth, kHeight), {}),
                      {{0xE2, IccChunk(0, 1, MakeProfile("RGB ", 1000))}});
}
// An Exif header with no bytes after it, and a one-chunk profile that holds no bytes.
std::vector<uint8_t> JpegWithEmptyBlocks(const std::string&) {
  return WithSegments(jpegstraight::Encode(Oriented(kWidth, kHeight), {}),
                      {{0xE1, Prefixed(kExifHeader, 6, {})}, {0xE2, IccChunk(1, 1, {})}});
}
// A profile whose header claims ten times its size; libpng refuses it.
std::vector<uint8_t> PngWithLyingProfile(const std::string&) {
  std::vector<uint8_t> profile = MakeProfile("RGB ", 1000);
  // The profile's first four bytes, its declared size, now say 10000 against the 1000 present.
  Put32Be(&profile, 0, 10000);
  // An iCCP payload: the name, a NUL and compression method 0, followed by the zlib stream.
  std::vector<uint8_t> data = Bytes(std::string("profile\0\0", 9));
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  std::vector<uint8_t> packed(size);
  compress(packed.data(), &size, profile.data(), static_cast<uLong>(profile.size()));
  // Of the bound-sized buffer, only the size that compress reported is kept.
  data.insert(data.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  return WithPngChunk(MakePng(Oriented(kWidth, kHeight), {}), "iCCP", data);
}
std::vector<uint8_t> PngWithTruncatedProfile(const std::string&) {
  // The same layout, with only a few bytes where the compressed profile should be.
  std::vector<uint8_t> data = Bytes(std::string("profile\0\0\x78\x9c\x01\x02", 13));
  return WithPngChunk(MakePng(Oriented(kWidth, kHeight), {}), "iCCP", data);
}
// A profile whose compressed bytes were damaged on the way, CRC and all. libpng stops reading
// once it has the size the profile's header gives, so it may hand over what it inflated.
std::vector<uint8_t> PngWithProfileDamaged(const std::string&) {
  PngExtras extras;
  extras.icc = MakeProfile("RGB ", 1000);
  std::vector<uint8_t> png = MakePng(Oriented(kWidth, kHeight), extras);
  // Steps chunk by chunk from the signature to the iCCP chunk, which MakePng wrote because icc is
  // set.
  size_t at = 8;
  while (std::memcmp(&png[at + 4], "iCCP", 4) != 0) at += 12 + Get32Be(png, at);
  // One byte in the middle of the iCCP data is changed.
  png[at + 8 + Get32Be(png, at) / 2] ^= 0x55;
  return png;
}
std::vector<uint8_t> PngWithWildExif(const std::string&) {
  PngExtras extras;
  extras.exif = WildExif();
  return MakePng(Oriented(kWidth, kHeight), extras);
}
// The eXIf data begins with neither "II" nor "MM", so it names no byte order.
std::vector<uint8_t> PngWithExifWithoutByteOrder(const std::string&) {
  return WithPngChunk(MakePng(Oriented(kWidth, kHeight), {}), "eXIf", Bytes("XX not exif at all"));
}

// A TIFF with EXIF and GPS directories (through ExifTool), then pointing the EXIF directory
// somewhere else.
std::vector<uint8_t> TiffWithExifAt(const std::string& folder, uint32_t (*where)(uint32_t ifd0, size_t size)) {
  const std::string path = folder + "/damaged.tif";
  if (MakeTiff(path, Oriented(kWidth, kHeight), {}).empty() ||
      !metadatatools::WriteTags(path, {"-EXIF:Make=Canon", "-EXIF:DateTimeOriginal=2021:03:04 05:06:07",
                                       "-EXIF:GPSLatitude=31.2", "-EXIF:GPSLatitudeRef=N"})) {
    return {};
  }
  std::vector<uint8_t> tiff = ReadFileBytes(path);
  if (tiff.size() < 8 || tiff[0] != 'I') return {};
  const auto get16 = [&](size_t at) { return static_cast<uint32_t>(tiff[at] | tiff[at + 1] << 8); };
  const auto get32 = [&](size_t at) { return get16(at) | get16(at + 2) << 16; };
  const uint32_t ifd0 = get32(4);
  const uint32_t entries = get16(ifd0);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t entry = ifd0 + 2 + 12 * i;
    if (get16(entry) == 0x8769) {
      const uint32_t value = where(ifd0, tiff.size());
      for (int k = 0; k < 4; ++k) tiff[entry + 8 + k] = static_cast<uint8_t>(value >> (8 * k));
    }
  }
  return tiff;
}
std::vector<uint8_t> TiffWithExifBeyondTheEnd(const std::string& folder) {
  // Points 1000 bytes past the file's end.
  return TiffWithExifAt(folder, [](uint32_t, size_t size) { return static_cast<uint32_t>(size + 1000); });
}
std::vector<uint8_t> TiffWithExifLoopingToTheFirstDirectory(const std::string& folder) {
  // Points back at IFD0, so following it leads round to where it started.
  return TiffWithExifAt(folder, [](uint32_t ifd0, size_t) { return ifd0; });
}
std::vector<uint8_t> TiffWithExifInThePixels(const std::string& folder) {
  // Points at offset 8, into bytes that are not a directory.
  return TiffWithExifAt(folder, [](uint32_t, size_t) { return uint32_t{8}; });
}
std::vector<uint8_t> TiffWithExifHalfwayIntoAWord(const std::string& folder) {
  // Points three bytes into IFD0, off any entry boundary.
  return TiffWithExifAt(folder, [](uint32_t ifd0, size_t) { return ifd0 + 3; });
}

class DamagedMetadataTest : public MetadataTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedMetadataTest, NeverFailsThePicture) {
  const DamageCase& c = GetParam();
  // Case names starting with "Tiff" mark the cases that need ExifTool and a .tif name.
  const bool tiff = std::string(c.name).rfind("Tiff", 0) == 0;
  if (tiff) SKIP_WITHOUT_EXIFTOOL();
  const std::vector<uint8_t> source = c.make(TempDir());
  ASSERT_FALSE(source.empty());
  // Other sources are saved as in.src, an extension that names no format.
  const std::vector<uint8_t> output = Converted(tiff ? "in.tif" : "in.src", source);
  ASSERT_FALSE(output.empty());
  Raster decoded;
  ASSERT_TRUE(jpegstraight::Decode(output, &decoded));
  // The picture itself must survive, within the same 8-level mean allowed for JPEG loss.
  EXPECT_LT(MeanDifference(decoded, Oriented(kWidth, kHeight)), 8.0);
  if (c.exif == Carried::Unchanged) {
    const auto exif = ExifBlocks(output);
    ASSERT_EQ(exif.size(), 1u);
    // Both cases marked Unchanged carry WildExif, so that is the block expected.
    EXPECT_EQ(exif[0], WildExif());
  } else if (c.exif == Carried::Dropped) {
    EXPECT_TRUE(ExifBlocks(output).empty());
  }
  // Carried::Any checks nothing for that block.
  if (c.icc == Carried::Dropped) {
    EXPECT_TRUE(jpegstraight::IccProfile(output).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, DamagedMetadataTest,
    ::testing::Values(
        DamageCase{"JpegWildExif", JpegWithWildExif, Carried::Unchanged, Carried::Dropped},
        DamageCase{"JpegProfileChunkMissing", JpegWithChunkMissing, Carried::Dropped, Carried::Dropped},
        DamageCase{"JpegProfileChunkTwice", JpegWithChunkTwice, Carried::Dropped, Carried::Dropped},
        DamageCase{"JpegProfileCountsDisagree", JpegWithChunkCountsDisagreeing, Carried::Dropped, Carried::Dropped},
        DamageCase{"JpegProfileChunkNumberZero", JpegWithChunkNumberZero, Carried::Dropped, Carried::Dropped},
        DamageCase{"JpegEmptyBlocks", JpegWithEmptyBlocks, Carried::Dropped, Carried::Dropped},
        DamageCase{"PngProfileLiesAboutItsSize", PngWithLyingProfile, Carried::Dropped, Carried::Dropped},
        DamageCase{"PngProfileTruncated", PngWithTruncatedProfile, Carried::Dropped, Carried::Dropped},
        DamageCase{"PngProfileDamaged", PngWithProfileDamaged, Carried::Dropped, Carried::Any},
        DamageCase{"PngWildExif", PngWithWildExif, Carried::Unchanged, Carried::Dropped},
        DamageCase{"PngExifWithoutByteOrder", PngWithExifWithoutByteOrder, Carried::Dropped, Carried::Dropped},
        DamageCase{"TiffExifBeyondTheEnd", TiffWithExifBeyondTheEnd, Carried::Any, Carried::Dropped},
        DamageCase{"TiffExifLoopsToTheFirstDirectory", TiffWithExifLoopingToTheFirstDirectory, Carried::Any, Carried::Dropped},
        DamageCase{"TiffExifInThePixels", TiffWithExifInThePixels, Carried::Any, Carried::Dropped},
        DamageCase{"TiffExifHalfwayIntoAWord", TiffWithExifHalfwayIntoAWord, Carried::Any, Carried::Dropped}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The public corpus: real camera and editor files

TEST_F(MetadataTest, CorpusPicturesKeepTheirCameraFieldsTitleAndProfile) {
  SKIP_WITHOUT_CORPUS();
  SKIP_WITHOUT_EXIFTOOL();
  // Group names keep ExifTool to the blocks carried: a Canon CRW block or a FLIR segment has
  // camera fields of its own that no JPEG target keeps.
  const std::vector<std::string> tags = {"EXIF:DateTimeOriginal", "EXIF:Make",        "EXIF:Model",
                                         "EXIF:GPSLatitude",      "EXIF:GPSLongitude", "XMP:Title",
                                         "XMP:Rating",            "ICC_Profile:ProfileDescription",
                                         "ICC_Profile:ColorSpaceData", "EXIF:Orientation"};
  // Positions of the profile description, the colour space and the orientation within tags.
  constexpr size_t kProfile = 7, kColourSpace = 8, kOrientation = 9;
  // ExifTool names files by their real paths.
  char* real = realpath(testsupport::CorpusDir().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string corpus = real;
  std::free(real);
  std::vector<std::string> sources, targets;
  // Each converted file is named after its folder and source name, so files of the same name in
  // two folders cannot collide.
  for (const char* folder : {"jpeg", "png", "tiff"}) {
    DIR* dir = opendir((corpus + "/" + folder).c_str());
    ASSERT_NE(dir, nullptr) << folder;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // Skips ".", ".." and hidden files.
      if (name[0] == '.') continue;
      const std::string source = corpus + "/" + folder + "/" + name;
      const std::string target = PathIn(std::string(folder) + "-" + name + ".jpg");
      // Files the engine cannot convert are left out of the comparison.
      if (ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0) != Success) continue;
      sources.push_back(source);
      targets.push_back(target);
    }
    closedir(dir);
  }
  // More than 100 converted files are required, so an empty or mostly unreadable corpus fails.
  ASSERT_GT(sources.size(), 100u);
  // Sources and targets are each read in one batch, keyed by path.
  const auto before = TagRows(sources, tags);
  const auto after = TagRows(targets, tags);
  int compared = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i]);
    const auto source = before.find(sources[i]);
    const auto target = after.find(targets[i]);
    ASSERT_NE(source, before.end());
    ASSERT_NE(target, after.end());
    const bool tiff = sources[i].find("/tiff/") != std::string::npos;
    for (size_t t = 0; t < tags.size(); ++t) {
      const std::string& was = source->second[t];
      // "-" marks a value the source lacks, and such a value is not compared.
      if (was == "-") continue;
      // A grey or CMYK profile does not describe the colour target.
      if ((t == kProfile || t == kColourSpace) && source->second[kColourSpace] != "RGB") continue;
      // libtiff has already done part of a TIFF's orientation (TiffOrientationTest).
      if (t == kOrientation && tiff) continue;
      EXPECT_EQ(target->second[t], was) << tags[t];
      ++compared;
    }
  }
  // At least 51 values must have been compared, so the skips above cannot hollow out the test.
  EXPECT_GT(compared, 50);
}

// ---------------------------------------------------------------------------------------------
// The bitmap's metadata belongs to the picture last read into it

template <typename Reader>
int ReadInto(const std::string& path, Bitmap* bitmap) {
  // Open must return 1 before Read is tried; otherwise the result is 0.
  Reader reader;
  return reader.Open(path.c_str(), bitmap, nullptr) == 1 ? reader.Read() : 0;
}

// One bitmap reads a picture rich in metadata, then a bare one; nothing of the first may remain.
TEST_F(MetadataTest, ABitmapReadAgainKeepsNothingOfTheEarlierPicture) {
  const Raster picture = Oriented(kWidth, kHeight);
  PngExtras pngExtras;
  pngExtras.exif = ExifBlock(100);
  pngExtras.icc = MakeProfile("RGB ", 1000);
  pngExtras.xmp = XmpPacket(300);
  pngExtras.physX = pngExtras.physY = 2835;
  ASSERT_TRUE(WriteFileBytes(PathIn("rich.png"), MakePng(picture, pngExtras)));
  ASSERT_TRUE(WriteFileBytes(PathIn("bare.png"), MakePng(picture, {})));
  TiffExtras tiffExtras;
  tiffExtras.icc = pngExtras.icc;
  tiffExtras.xmp = pngExtras.xmp;
  tiffExtras.resolution = 300;
  ASSERT_FALSE(MakeTiff(PathIn("rich.tif"), picture, tiffExtras).empty());
  ASSERT_FALSE(MakeTiff(PathIn("bare.tif"), picture, {}).empty());
  // A 54-byte BMP header: pixel data at 54, a 40-byte info header, width 35, height 39, one plane
  // and 24 bits. Every other field is 0.
  const uint8_t bmpHeader[54] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                 kWidth, 0, 0, 0, kHeight, 0, 0, 0, 1, 0, 24};
  std::vector<uint8_t> bmp(bmpHeader, bmpHeader + 54);
  // Rows pad to four bytes: (35 × 3 + 3) / 4 × 4 = 108 bytes, so 4212 bytes of 0x80 follow the
  // header.
  bmp.resize(54 + static_cast<size_t>((kWidth * 3 + 3) / 4 * 4) * kHeight, 0x80);
  ASSERT_TRUE(WriteFileBytes(PathIn("bare.bmp"), bmp));

  // A density x of 0 stands for no density, as in DensityFitsTheJfifHeaderOrIsNone.
  const auto isEmpty = [](const Metadata& m) {
    return m.Exif().Size() == 0 && m.Icc().Size() == 0 && m.Xmp().Size() == 0 &&
           m.Segments().Size() == 0 && m.Density().x == 0;
  };
  struct Step {
    const char* rich;
    int (*readRich)(const std::string&, Bitmap*);
    const char* bare;
    int (*readBare)(const std::string&, Bitmap*);
  };
  // The same reader twice for PNG and for TIFF, then a PNG followed by a BMP read through another
  // reader.
  const Step steps[] = {{"rich.png", ReadInto<PngReader>, "bare.png", ReadInto<PngReader>},
                        {"rich.tif", ReadInto<TiffReader>, "bare.tif", ReadInto<TiffReader>},
                        {"rich.png", ReadInto<PngReader>, "bare.bmp", ReadInto<BmpReader>}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.rich) + " then " + step.bare);
    Bitmap bitmap;
    ASSERT_EQ(step.readRich(PathIn(step.rich), &bitmap), 1);
    EXPECT_FALSE(isEmpty(bitmap.Meta()));
    ASSERT_EQ(step.readBare(PathIn(step.bare), &bitmap), 1);
    EXPECT_TRUE(isEmpty(bitmap.Meta()));
  }
}

// ---------------------------------------------------------------------------------------------
// The value itself

TEST(MetadataValueTest, BlocksAreKeptUpToWhatOneJpegFileHolds) {
  // Each set below reads up to limit + 1 bytes from this buffer, so every limit must be at most
  // kMaxIccBytes.
  const std::vector<uint8_t> big(kMaxIccBytes + 1, 7);
  struct Limit {
    const char* name;
    int (Metadata::*set)(const void*, size_t);
    const PlainBuffer& (Metadata::*get)() const;
    size_t limit;
  };
  const Limit limits[] = {{"exif", &Metadata::SetExif, &Metadata::Exif, kMaxExifBytes},
                          {"xmp", &Metadata::SetXmp, &Metadata::Xmp, kMaxXmpBytes},
                          {"icc", &Metadata::SetIcc, &Metadata::Icc, kMaxIccBytes}};
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.name);
    Metadata metadata;
    // Exactly the limit is accepted and kept whole.
    EXPECT_EQ((metadata.*l.set)(big.data(), l.limit), 1);
    EXPECT_EQ((metadata.*l.get)().Size(), static_cast<int>(l.limit));
    // One byte more drops the block whole, and with it the one kept before.
    EXPECT_EQ((metadata.*l.set)(big.data(), l.limit + 1), 0);
    EXPECT_EQ((metadata.*l.get)().Size(), 0);
    // An empty block and a null pointer are both refused.
    EXPECT_EQ((metadata.*l.set)(big.data(), 0), 0);
    EXPECT_EQ((metadata.*l.set)(nullptr, 10), 0);
  }
}

TEST(MetadataValueTest, SegmentsMustFillTheirBytesExactly) {
  struct Case {
    const char* name;
    std::vector<uint8_t> records;
    int kept;
  };
  // A record is a marker byte, a big-endian length that counts its own two bytes, then length - 2
  // bytes. In the first case, FE 00 04 'a' 'b' fills five bytes and ED 00 02 the last three.
  const Case cases[] = {
      {"two records", {0xFE, 0, 4, 'a', 'b', 0xED, 0, 2}, 1},
      {"length beyond the end", {0xFE, 0, 5, 'a', 'b'}, 0},
      {"length below its own two bytes", {0xFE, 0, 1}, 0},
      {"a stray byte after the last record", {0xFE, 0, 2, 0xFE}, 0},
      {"nothing", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Metadata metadata;
    EXPECT_EQ(metadata.SetSegments(c.records.data(), c.records.size()), c.kept);
    // The bytes are kept whole or not at all.
    EXPECT_EQ(metadata.Segments().Size(), c.kept ? static_cast<int>(c.records.size()) : 0);
  }
}

TEST(MetadataValueTest, DensityFitsTheJfifHeaderOrIsNone) {
  struct Case {
    int unit, x, y, kept;
  };
  // Units 0 to 2 with both densities from 1 to 65535 are kept. A density of 65536 or 0, unit 3 and
  // unit -1 are refused.
  const Case cases[] = {{0, 1, 1, 1},     {1, 65535, 65535, 1}, {2, 1, 65535, 1}, {1, 65536, 72, 0},
                        {1, 72, 0, 0},    {3, 72, 72, 0},       {-1, 72, 72, 0}};
  for (const Case& c : cases) {
    Metadata metadata;
    EXPECT_EQ(metadata.SetDensity(c.unit, c.x, c.y), c.kept) << c.unit << " " << c.x << " " << c.y;
    // A refused density reads back with x 0.
    EXPECT_EQ(metadata.Density().x, c.kept ? c.x : 0);
  }
}

}  // namespace
