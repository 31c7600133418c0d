// Where the EXIF block and the XMP packet go in a PNG file, on files built in code.
#include "platform/metadata_placement.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png_chunks.h"
#include "support/pictures.h"
#include "support/test_support.h"

namespace {

using gdiplus::GpStatus;

const std::vector<uint8_t> kExif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
const std::string kXmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A black 35 x 39 picture whose image data comes in two chunks, with a comment, and with an old
// EXIF block and XMP packets in the places and ways writers put them.
std::vector<uint8_t> PngWithOldMetadata() {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  pngchunks::AppendBe32(&header, 35);
  pngchunks::AppendBe32(&header, 39);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  pngchunks::Append(&png, "IHDR", header);
  pngchunks::Append(&png, "tEXt", Bytes(std::string("Comment\0kept", 12)));
  pngchunks::Append(&png, "eXIf", {'M', 'M', 0, 42, 0, 0, 0, 8});
  pngchunks::Append(&png, "tEXt", Bytes(std::string("XML:com.adobe.xmp\0old", 21)));
  const std::vector<uint8_t> rows((35 * 3 + 1) * 39, 0);
  std::vector<uint8_t> data(compressBound(static_cast<uLong>(rows.size())));
  uLongf size = static_cast<uLongf>(data.size());
  compress(data.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
  const size_t half = size / 2;
  pngchunks::Append(&png, "IDAT", std::vector<uint8_t>(data.begin(), data.begin() + half));
  pngchunks::Append(&png, "IDAT", std::vector<uint8_t>(data.begin() + half, data.begin() + size));
  pngchunks::Append(&png, "zTXt", Bytes(std::string("Raw profile type xmp\0\0x", 23)));
  pngchunks::Append(&png, "IEND", {});
  return png;
}

GpStatus Place(bool exif, bool xmp, std::vector<uint8_t>* png) {
  return gdiplus::PlaceMetadataInPng(
      exif ? kExif.data() : nullptr, exif ? kExif.size() : 0,
      xmp ? reinterpret_cast<const uint8_t*>(kXmp.data()) : nullptr, xmp ? kXmp.size() : 0, png);
}

class MetadataPlacementTest : public testsupport::TempDirTest {};

// Readers stop looking at the first image data: the new chunks stand right before it, in place
// of every old one, and nothing else moves.
TEST_F(MetadataPlacementTest, PngGetsBothBeforeItsImageDataInPlaceOfTheOldOnes) {
  const std::vector<uint8_t> before = PngWithOldMetadata();
  std::vector<uint8_t> png = before;
  ASSERT_EQ(Place(true, true, &png), gdiplus::Ok);

  const std::vector<pngchunks::Chunk> chunks = pngchunks::Chunks(png);
  EXPECT_EQ(pngchunks::Names(png),
            (std::vector<std::string>{"IHDR", "tEXt:Comment", "eXIf", "iTXt:XML:com.adobe.xmp",
                                      "IDAT", "IDAT", "IEND"}));
  for (const pngchunks::Chunk& chunk : chunks) EXPECT_TRUE(chunk.crcRight) << chunk.name;
  ASSERT_EQ(chunks.size(), 7u);
  EXPECT_EQ(chunks[2].data, kExif);
  // Keyword, compression flag and method 0, no language, no translated keyword, the packet.
  EXPECT_EQ(chunks[3].data,
            Bytes(std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + kXmp));
  const std::vector<pngchunks::Chunk> old = pngchunks::Chunks(before);
  EXPECT_EQ(chunks[4].data, old[4].data);
  EXPECT_EQ(chunks[5].data, old[5].data);

  // An independent decoder takes the file, pixels and all.
  testpictures::StartGdiplus();
  ASSERT_TRUE(testsupport::WriteFileBytes(PathIn("placed.png"), png));
  const testpictures::Rgb black{35, 39, std::vector<uint8_t>(35 * 39 * 3, 0)};
  EXPECT_EQ(testpictures::MeanDifference(testpictures::ReadPicture(PathIn("placed.png"), "PNG"),
                                         black),
            0);
}

TEST_F(MetadataPlacementTest, EitherMayComeAlone) {
  std::vector<uint8_t> png = PngWithOldMetadata();
  ASSERT_EQ(Place(true, false, &png), gdiplus::Ok);
  EXPECT_EQ(pngchunks::Names(png), (std::vector<std::string>{"IHDR", "tEXt:Comment", "eXIf",
                                                             "IDAT", "IDAT", "IEND"}));
  png = PngWithOldMetadata();
  ASSERT_EQ(Place(false, true, &png), gdiplus::Ok);
  EXPECT_EQ(pngchunks::Names(png),
            (std::vector<std::string>{"IHDR", "tEXt:Comment", "iTXt:XML:com.adobe.xmp", "IDAT",
                                      "IDAT", "IEND"}));
}

// What is not laid out as a PNG file should be stays exactly as it was. The last chunk's length
// reaching the end is the good file; one byte more runs past it.
TEST_F(MetadataPlacementTest, FilesNotLaidOutAsPngStayAsTheyWere) {
  const std::vector<uint8_t> good = PngWithOldMetadata();
  const size_t lastLength = good.size() - 12;  // IEND's length field
  std::vector<uint8_t> runsPast = good;
  runsPast[lastLength + 3] = 1;
  std::vector<uint8_t> noSignature = good;
  noSignature[1] = 'p';
  std::vector<uint8_t> noImageData(good.begin(), good.begin() + 8);
  pngchunks::Append(&noImageData, "IHDR", std::vector<uint8_t>(13, 0));
  pngchunks::Append(&noImageData, "IEND", {});
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"Empty", {}},
               {"SignatureOnly", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
               {"SignatureCut", std::vector<uint8_t>(good.begin(), good.begin() + 7)},
               {"WrongSignature", noSignature},
               {"ChunkHeaderCut", std::vector<uint8_t>(good.begin(), good.end() - 1)},
               {"LengthOneBeyondTheEnd", runsPast},
               {"NoImageData", noImageData}};
  for (const auto& c : cases) {
    std::vector<uint8_t> png = c.bytes;
    EXPECT_EQ(Place(true, true, &png), gdiplus::UnknownImageFormat) << c.name;
    EXPECT_EQ(png, c.bytes) << c.name;
  }
}

// Blocks longer than a chunk holds are refused before a byte of them is read.
TEST_F(MetadataPlacementTest, BlocksTooLargeForAChunkAreRefused) {
  const std::vector<uint8_t> good = PngWithOldMetadata();
  const uint8_t byte = 0;
  std::vector<uint8_t> png = good;
  EXPECT_EQ(gdiplus::PlaceMetadataInPng(&byte, size_t{1} << 31, nullptr, 0, &png),
            gdiplus::OutOfMemory);
  EXPECT_EQ(gdiplus::PlaceMetadataInPng(nullptr, 0, &byte, size_t{1} << 31, &png),
            gdiplus::OutOfMemory);
  EXPECT_EQ(png, good);
}

}  // namespace
