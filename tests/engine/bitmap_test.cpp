/*
 * Checks Bitmap and PaletteTable against reference arithmetic written out in this test. The
 * conversion suite builds a deterministic source of each of five pixel layouts with MakeSource,
 * converts it to every layout, and reads each source pixel back through ColourAt to predict the
 * converted bytes. Other tests follow the life of the file-backed pixel store: Spools() and
 * NamelessStorePaths() are compared before and after Create, Release, KeepStore and destruction.
 * The remaining tests cover where Create accepts or refuses its arguments, grey and 16-bit
 * packing, histogram palettes, nearest-colour lookup against brute force, and refused calls.
 */
#include "engine/bitmap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <tuple>

#include "support/test_support.h"

using namespace engine;

namespace {

// Reference arithmetic, written out here rather than borrowed from the code under test.
struct Rgb {
  // Channels are plain ints in 0..255, so the reference sums and differences are done without
  // narrowing.
  int r, g, b;
};
// The weights add to 1024, so white gives (1024 * 255) >> 10 = 255, and pure red gives 78030 >> 10
// = 76.
int RefGrey(Rgb c) { return (306 * c.r + 601 * c.g + 117 * c.b) >> 10; }
// Five bits per channel: red in bits 11-15, green in 6-10, blue in 1-5, and bit 0 stays zero.
// White gives 0xF800 | 0x7C0 | 0x3E = 0xFFFE.
int RefPack(Rgb c) { return (c.r >> 3) << 11 | (c.g >> 3) << 6 | (c.b >> 3) << 1; }
// Puts each 5-bit field at the top of its byte, so the low 3 bits are zero. Bit 0 of the word is
// shifted to bit 2 and masked off, so 0x8421 and 0x8420 both give 128,128,128.
Rgb RefUnpack(int w) { return {(w >> 8) & 0xF8, (w >> 3) & 0xF8, (w << 2) & 0xF8}; }

// The order matters: DepthOf relies on Grey8 and Palette8 coming first, kKindNames is indexed by
// these values, and MakeSource adds the value to its seed.
enum Kind { Grey8, Palette8, Rgb16, Rgb24, Argb32 };
const char* const kKindNames[] = {"Grey8", "Palette8", "Rgb16", "Rgb24", "Argb32"};
// Grey8 and Palette8 share 8 bits. Only the palette count passed to Create tells them apart.
int DepthOf(Kind k) { return k <= Palette8 ? 8 : k == Rgb16 ? 16 : k == Rgb24 ? 24 : 32; }

// The conversion test expects Stride() to equal width times bytes per pixel exactly, so rows of
// 35, 70, 105 or 140 bytes also show that there is no row padding.
constexpr int kWidth = 35, kHeight = 39;  // odd and not square, so a swap shows

// A linear congruential step modulo 2^32 that relies on unsigned wraparound. The low bits of such
// a generator repeat quickly, so only the top 24 bits are returned.
uint32_t NextRandom(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// A picture of the given kind with varied pixels; the palette kind has 7 entries.
void MakeSource(Kind kind, Bitmap* bitmap) {
  // Palette8 is the only kind given entries, so every later palette test sees exactly 7.
  ASSERT_EQ(bitmap->Create(kWidth, kHeight, DepthOf(kind), kind == Palette8 ? 7 : 0), 1);
  // A fixed seed per kind makes each layout's picture different but repeatable from run to run.
  uint32_t state = 12345u + kind;
  if (kind == Palette8) {
    for (int i = 0; i < 7; ++i) {
      bitmap->Palette()[i].red = static_cast<uint8_t>(NextRandom(&state));
      bitmap->Palette()[i].green = static_cast<uint8_t>(NextRandom(&state));
      bitmap->Palette()[i].blue = static_cast<uint8_t>(NextRandom(&state));
    }
  }
  uint8_t* p = bitmap->Bits();
  // With unpadded rows, DataSize bytes cover every pixel exactly once.
  for (uint32_t i = 0; i < bitmap->DataSize(); ++i) p[i] = static_cast<uint8_t>(NextRandom(&state));
  if (kind == Palette8) {
    // Limits the indexes to 0..6 so that every pixel names a real entry.
    for (uint32_t i = 0; i < bitmap->DataSize(); ++i) p[i] %= 7;
  }
  if (kind == Rgb16) {
    // Words are little-endian, so the even bytes hold bit 0. Clearing it keeps two words from
    // unpacking to one colour. The 16-bit counting test shows such words get separate palette
    // entries, which would break the strictly rising key check.
    for (uint32_t i = 0; i < bitmap->DataSize(); i += 2) p[i] &= 0xFE;  // bit 0 is always zero
  }
}

// Finds the pixel at row y times Stride() plus x times bytes per pixel. Rgb24 bytes are r,g,b.
// Argb32 has alpha in byte 0, which is ignored here.
Rgb ColourAt(const Bitmap& b, Kind kind, int x, int y) {
  const uint8_t* p = b.Bits() + static_cast<size_t>(y) * b.Stride() + x * b.BitsPerPixel() / 8;
  switch (kind) {
    case Grey8: return {p[0], p[0], p[0]};
    case Palette8: return {b.Palette()[p[0]].red, b.Palette()[p[0]].green, b.Palette()[p[0]].blue};
    case Rgb16: return RefUnpack(p[0] | p[1] << 8);
    case Rgb24: return {p[0], p[1], p[2]};
    case Argb32: return {p[1], p[2], p[3]};
  }
  // Reached only for a value outside the enum.
  return {};
}

// Squared RGB distance, at most 3 * 255^2 = 195075, so it fits an int.
int Distance(Rgb a, const PaletteEntry& e) {
  return (a.r - e.red) * (a.r - e.red) + (a.g - e.green) * (a.g - e.green) +
         (a.b - e.blue) * (a.b - e.blue);
}

// The parameter is a (from, to) pair of kinds. The fixture supplies the temporary folder.
class ConvertPairTest : public testsupport::TempDirTest,
                        public ::testing::WithParamInterface<std::tuple<Kind, Kind>> {};

TEST_P(ConvertPairTest, PixelsFollowTheTable) {
  const Kind from = std::get<0>(GetParam()), to = std::get<1>(GetParam());
  Bitmap source, result;
  MakeSource(from, &source);
  // A palette limit of 256 is passed only when the target is Palette8.
  ASSERT_EQ(source.ConvertTo(&result, DepthOf(to), to == Palette8 ? 256 : 0), 1);
  ASSERT_EQ(result.Width(), kWidth);
  ASSERT_EQ(result.Height(), kHeight);
  ASSERT_EQ(result.BitsPerPixel(), DepthOf(to));
  ASSERT_EQ(result.Stride(), static_cast<uint32_t>(kWidth * DepthOf(to) / 8));

  if (from == to) {  // already in the requested form: an exact copy, own palette kept
    ASSERT_EQ(result.DataSize(), source.DataSize());
    EXPECT_EQ(0, memcmp(result.Bits(), source.Bits(), source.DataSize()));
    ASSERT_EQ(result.PaletteCount(), source.PaletteCount());
    if (to == Palette8) {
      EXPECT_EQ(0, memcmp(result.Palette(), source.Palette(), 7 * sizeof(PaletteEntry)));
    }
    return;
  }
  // Every built palette must have 1 to 256 entries with reserved 255. Red must be a multiple of 8,
  // and keys must strictly rise, which also rules out duplicate colours.
  if (to == Palette8) {
    ASSERT_GE(result.PaletteCount(), 1);
    ASSERT_LE(result.PaletteCount(), 256);
    for (int i = 0; i < result.PaletteCount(); ++i) {
      const PaletteEntry& e = result.Palette()[i];
      EXPECT_EQ(e.reserved, 255);
      EXPECT_EQ(e.red & 7, 0);  // colours of the 5-bit histogram
      if (i > 0) {
        EXPECT_LT(result.Palette()[i - 1].key, e.key);
      }
    }
  } else {
    EXPECT_EQ(result.PaletteCount(), 0);
  }

  // Each result pixel is predicted from the source colour alone: grey by RefGrey, 16-bit by
  // RefPack, and 32-bit with alpha 255.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Rgb c = ColourAt(source, from, x, y);
      const uint8_t* q = result.Bits() + static_cast<size_t>(y) * result.Stride() + x * DepthOf(to) / 8;
      SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
      switch (to) {
        case Grey8: ASSERT_EQ(q[0], RefGrey(c)); break;
        case Rgb16: ASSERT_EQ(q[0] | q[1] << 8, RefPack(c)); break;
        case Rgb24: ASSERT_EQ(std::make_tuple(q[0], q[1], q[2]), std::make_tuple(c.r, c.g, c.b)); break;
        case Argb32:
          ASSERT_EQ(std::make_tuple(q[0], q[1], q[2], q[3]), std::make_tuple(255, c.r, c.g, c.b));
          break;
        case Palette8: {
          ASSERT_LT(q[0], result.PaletteCount());
          int best = INT_MAX;
          // Only the distance is compared, not the index, so a tie between equally near entries
          // passes.
          for (int i = 0; i < result.PaletteCount(); ++i) best = std::min(best, Distance(c, result.Palette()[i]));
          ASSERT_EQ(Distance(c, result.Palette()[q[0]]), best) << "not the nearest entry";
          break;
        }
      }
    }
  }
}

// 25 pairs, five of them identity copies. A name reads like "Rgb16ToGrey8".
INSTANTIATE_TEST_SUITE_P(
    AllPairs, ConvertPairTest,
    ::testing::Combine(::testing::Values(Grey8, Palette8, Rgb16, Rgb24, Argb32),
                       ::testing::Values(Grey8, Palette8, Rgb16, Rgb24, Argb32)),
    [](const auto& info) {
      return std::string(kKindNames[std::get<0>(info.param)]) + "To" +
             kKindNames[std::get<1>(info.param)];
    });

class BitmapTest : public testsupport::TempDirTest {};

TEST_F(BitmapTest, PixelStoreLivesFromCreateToReleaseWithoutAName) {
  Bitmap bitmap;
  // 3 pixels of 3 bytes give a stride of 9 and 2 rows give 18 bytes. The palette count of 5 is
  // dropped because the depth is 24.
  ASSERT_EQ(bitmap.Create(3, 2, 24, 5), 1);
  EXPECT_EQ(bitmap.PaletteCount(), 0);  // no palette above 8 bits
  EXPECT_EQ(bitmap.Stride(), 9u);
  EXPECT_EQ(bitmap.DataSize(), 18u);
  // A killed process leaves nothing: the store is an open file with no name in the folder.
  EXPECT_EQ(testsupport::FolderEntries(TempDir()), std::vector<std::string>{});
  // The folder lists nothing, so the store is found through NamelessStorePaths(). Its file is
  // owner-only (0600) and exactly DataSize bytes long, and a new store reads as zeros.
  ASSERT_EQ(NamelessStorePaths().size(), 1u);
  struct stat info;
  ASSERT_EQ(stat(NamelessStorePaths()[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 18);
  for (uint32_t i = 0; i < bitmap.DataSize(); ++i) ASSERT_EQ(bitmap.Bits()[i], 0);

  // Release returns 1 and leaves the object empty: zero width, null bits, zero stride.
  EXPECT_EQ(bitmap.Release(), 1);
  EXPECT_TRUE(Spools().empty());
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Bits(), nullptr);
  EXPECT_EQ(bitmap.Stride(), 0u);

  { Bitmap scoped; ASSERT_EQ(scoped.Create(1, 1, 8, 0), 1); }
  EXPECT_TRUE(Spools().empty());  // destruction deletes too
}

TEST_F(BitmapTest, AKeptStoreServesEveryPictureThatFitsZeroFilled) {
  Bitmap bitmap;
  // Must be set before Create for Release to leave the store in place for the next Create.
  bitmap.KeepStore(true);
  ASSERT_EQ(bitmap.Create(10, 10, 24, 0), 1);
  const std::vector<std::string> store = Spools();
  // Dirties the store so that the zero check after reuse means something.
  std::memset(bitmap.Bits(), 0x77, bitmap.DataSize());
  EXPECT_EQ(bitmap.Release(), 1);
  EXPECT_EQ(Spools(), store) << "kept";
  // 7 * 5 * 1 = 35 bytes fit in the 300-byte store, so it is reused and zero-filled again.
  ASSERT_EQ(bitmap.Create(7, 5, 8, 3), 1);
  EXPECT_EQ(Spools(), store) << "taken again";
  EXPECT_EQ(bitmap.DataSize(), 35u);
  for (uint32_t i = 0; i < bitmap.DataSize(); ++i) ASSERT_EQ(bitmap.Bits()[i], 0) << i;
  EXPECT_EQ(bitmap.PaletteCount(), 3);
  // 11 * 10 * 3 = 330 > 300 bytes, so a new store replaces the kept one and the count stays 1.
  ASSERT_EQ(bitmap.Create(11, 10, 24, 0), 1);  // too large: a new one
  EXPECT_EQ(Spools().size(), 1u);
  EXPECT_EQ(bitmap.DataSize(), 330u);
  for (uint32_t i = 0; i < bitmap.DataSize(); ++i) ASSERT_EQ(bitmap.Bits()[i], 0) << i;
  bitmap.Release();
  // Turning keeping off after Release is enough to delete the kept store.
  bitmap.KeepStore(false);
  EXPECT_TRUE(Spools().empty());
}

// result is the value Create is expected to return: 1 to accept, 0 to refuse.
struct CreateCase {
  int width, height, depth, palette;
  int result;
};

class CreateBoundaryTest : public testsupport::TempDirTest,
                           public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateBoundaryTest, AcceptsOrLeavesEmpty) {
  const CreateCase& c = GetParam();
  Bitmap bitmap;
  ASSERT_EQ(bitmap.Create(2, 2, 24, 0), 1);  // a failed Create must also drop this
  ASSERT_EQ(bitmap.Create(c.width, c.height, c.depth, c.palette), c.result);
  if (c.result == 1) {
    // Computed in 64 bits, because 65535 * 65537 = 2^32 - 1 would overflow an int.
    EXPECT_EQ(uint64_t{bitmap.DataSize()}, uint64_t(c.width) * c.height * (c.depth / 8));
    EXPECT_EQ(Spools().size(), 1u);
  } else {
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 0);
    EXPECT_EQ(bitmap.BitsPerPixel(), 0);
    EXPECT_EQ(bitmap.PaletteCount(), 0);
    EXPECT_EQ(bitmap.Bits(), nullptr);
    EXPECT_TRUE(Spools().empty());
  }
  bitmap.Release();
  EXPECT_TRUE(Spools().empty());
}

// Refused: zero or negative sizes, depths 12 and 0, and a negative palette count at 8 bits.
// INT_MAX squared refuses rather than wrapping.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateBoundaryTest,
    ::testing::Values(CreateCase{0, 1, 24, 0, 0}, CreateCase{1, 0, 24, 0, 0},
                      CreateCase{-1, 5, 24, 0, 0}, CreateCase{5, INT_MIN, 24, 0, 0},
                      CreateCase{1, 1, 12, 0, 0}, CreateCase{1, 1, 0, 0, 0},
                      CreateCase{1, 1, 8, -1, 0}, CreateCase{1, 1, 8, 1, 1},
                      CreateCase{1, 1, 16, -1, 1},  // the palette count is ignored above 8 bits
                      // The store's size is a 32-bit count: 2^32 - 1 bytes fit, 2^32 do not.
                      CreateCase{65535, 65537, 8, 0, 1}, CreateCase{65536, 65536, 8, 0, 0},
                      CreateCase{1073741823, 1, 32, 0, 1}, CreateCase{1073741824, 1, 32, 0, 0},
                      CreateCase{INT_MAX, INT_MAX, 32, 0, 0}),
    [](const auto& info) {
      const CreateCase& c = info.param;
      // Parameter names may hold only letters, digits and underscores, so a minus sign is spelled
      // out, as in "5xminus2147483648x24bit_palette0".
      auto number = [](long long v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
      return number(c.width) + "x" + number(c.height) + "x" + std::to_string(c.depth) + "bit_palette" +
             number(c.palette);
    });

TEST(ColourTest, GreyLevelsAndPacking) {
  // 306 * 255 >> 10 = 76 and 601 * 255 >> 10 = 149. 117 * 255 >> 10 = 29, and 128 maps to itself
  // because the weights sum to 1024.
  EXPECT_EQ(GreyLevel(255, 0, 0), 76);
  EXPECT_EQ(GreyLevel(0, 255, 0), 149);
  EXPECT_EQ(GreyLevel(0, 0, 255), 29);
  EXPECT_EQ(GreyLevel(255, 255, 255), 255);
  EXPECT_EQ(GreyLevel(128, 128, 128), 128);
  EXPECT_EQ(PackColor16(255, 255, 255), 0xFFFE);
  uint8_t r, g, b;
  UnpackColor16(0xFFFE, &r, &g, &b);
  EXPECT_EQ(std::make_tuple(r, g, b), std::make_tuple(248, 248, 248));
  // The round trip keeps the top 5 bits of each channel: 100 -> 96 and 50 -> 48.
  UnpackColor16(PackColor16(200, 100, 50), &r, &g, &b);
  EXPECT_EQ(std::make_tuple(r, g, b), std::make_tuple(200, 96, 48));
}

TEST_F(BitmapTest, ThreeColoursGiveThreeEntriesSortedByKey) {
  Bitmap source, result;
  ASSERT_EQ(source.Create(kWidth, kHeight, 24, 0), 1);
  // In 5-bit form these are 200,96,48, then 8,216,24, then 88,88,240. Their keys put blue in the
  // top byte, so blue 24 < 48 < 240 fixes the order 1, 0, 2.
  const uint8_t colours[3][3] = {{200, 100, 50}, {10, 220, 30}, {90, 90, 240}};
  for (int i = 0; i < kWidth * kHeight; ++i) {
    memcpy(source.Bits() + 3 * i, colours[i % 3], 3);
  }
  ASSERT_EQ(source.ConvertTo(&result, 8, 256), 1);
  ASSERT_EQ(result.PaletteCount(), 3);
  const PaletteEntry* e = result.Palette();
  EXPECT_EQ(std::make_tuple(e[0].red, e[0].green, e[0].blue, e[0].reserved),
            std::make_tuple(8, 216, 24, 255));
  EXPECT_EQ(std::make_tuple(e[1].red, e[1].green, e[1].blue, e[1].reserved),
            std::make_tuple(200, 96, 48, 255));
  EXPECT_EQ(std::make_tuple(e[2].red, e[2].green, e[2].blue, e[2].reserved),
            std::make_tuple(88, 88, 240, 255));
  EXPECT_EQ(e[1].key, 200u | 96u << 8 | 48u << 16);
  const uint8_t expected[3] = {1, 0, 2};
  for (int i = 0; i < kWidth * kHeight; ++i) ASSERT_EQ(result.Bits()[i], expected[i % 3]);
}

TEST_F(BitmapTest, PaletteKeepsTheMostFrequentColours) {
  Bitmap source, result;
  // 8 bits with no palette is read as grey. All three levels are multiples of 8, so they survive
  // the 5-bit histogram unchanged.
  ASSERT_EQ(source.Create(10, 1, 8, 0), 1);  // grey levels 0 ×5, 80 ×3, 160 ×2
  const uint8_t grey[10] = {0, 0, 0, 0, 0, 80, 80, 80, 160, 160};
  memcpy(source.Bits(), grey, 10);
  // Only two entries are allowed, so 0 (5 times) and 80 (3 times) stay and 160 (twice) is dropped.
  ASSERT_EQ(source.ConvertTo(&result, 8, 2), 1);
  ASSERT_EQ(result.PaletteCount(), 2);
  EXPECT_EQ(result.Palette()[0].red, 0);
  EXPECT_EQ(result.Palette()[1].red, 80);
  EXPECT_EQ(result.Bits()[9], 1);  // 160 is nearer 80 than 0
}

// 16-bit words count by their whole value: a word with bit 0 set is a slot of its own, even
// though it unpacks to the same colour as its neighbour.
TEST_F(BitmapTest, SixteenBitWordsCountUnchanged) {
  Bitmap source, result;
  // Five pixels of two bytes give a 10-byte row, filled as little-endian words below.
  ASSERT_EQ(source.Create(5, 3, 16, 0), 1);
  // 0x8421 ×7, 0x8420 ×5, 0x0001 ×2, 0xFFFF ×1
  const uint16_t words[15] = {0x8421, 0x8420, 0x8421, 0x0001, 0x8420, 0x8421, 0x8421, 0x8420,
                              0xFFFF, 0x8421, 0x8420, 0x0001, 0x8421, 0x8420, 0x8421};
  for (int i = 0; i < 15; ++i) {
    source.Bits()[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
    source.Bits()[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  ASSERT_EQ(source.ConvertTo(&result, 8, 256), 1);
  ASSERT_EQ(result.PaletteCount(), 4);
  // Sorted by key: black (0x0001), the two words that unpack alike, then white.
  const Rgb expected[4] = {{0, 0, 0}, {128, 128, 128}, {128, 128, 128}, {248, 248, 248}};
  for (int i = 0; i < 4; ++i) {
    const PaletteEntry& e = result.Palette()[i];
    EXPECT_EQ(std::make_tuple(e.red, e.green, e.blue),
              std::make_tuple(expected[i].r, expected[i].g, expected[i].b))
        << i;
  }

  // With room for two entries only the two most frequent words stay, and both are grey 128.
  ASSERT_EQ(source.ConvertTo(&result, 8, 2), 1);
  ASSERT_EQ(result.PaletteCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(result.Palette()[i].red, 128) << i;

  PaletteTable table;
  // Arguments are the pixels, a 16-bit depth, 5 by 3 pixels and at most 3 entries. Entries come
  // back sorted, so [0] is black and [1] and [2] are both grey 128.
  ASSERT_EQ(table.BuildFromImage(source.Bits(), 16, 5, 3, 3), 1);
  ASSERT_EQ(table.Count(), 3);  // 0xFFFF (once) is the one left out
  EXPECT_EQ(table.Entries()[0].red, 0);
  EXPECT_EQ(table.Entries()[2].red, 128);
}

TEST(PaletteTableTest, FindIndexAgainstBruteForce) {
  PaletteTable table;
  // The table must be sorted with SortByKey before FindIndex is used.
  ASSERT_EQ(table.Allocate(256), 1);
  uint32_t state = 99;
  for (int i = 0; i < 256; ++i) {
    // Multiples of 8 can repeat, so exact matches are checked by key rather than by index.
    table.Entries()[i].red = static_cast<uint8_t>(NextRandom(&state) & 0xF8);
    table.Entries()[i].green = static_cast<uint8_t>(NextRandom(&state) & 0xF8);
    table.Entries()[i].blue = static_cast<uint8_t>(NextRandom(&state) & 0xF8);
  }
  ASSERT_EQ(table.SortByKey(), 1);
  for (int i = 0; i < 256; ++i) {
    const PaletteEntry& e = table.Entries()[i];
    const int found = table.FindIndex(e.red, e.green, e.blue);
    EXPECT_EQ(table.Entries()[found].key, e.key) << "exact colour not found";
  }
  // 20000 random colours, each checked against a brute-force nearest distance.
  for (int n = 0; n < 20000; ++n) {
    const Rgb c{static_cast<int>(NextRandom(&state) & 255), static_cast<int>(NextRandom(&state) & 255),
                static_cast<int>(NextRandom(&state) & 255)};
    int best = INT_MAX;
    for (int i = 0; i < 256; ++i) best = std::min(best, Distance(c, table.Entries()[i]));
    const int found = table.FindIndex(static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
                                      static_cast<uint8_t>(c.b));
    ASSERT_GE(found, 0);
    ASSERT_LT(found, 256);
    ASSERT_EQ(Distance(c, table.Entries()[found]), best) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(PaletteTableTest, VeryLargePalettesStillFindTheNearest) {
  // The entries are random bytes, with reserved and key zero until SortByKey runs.
  PaletteTable table;  // too many entries for the per-cell candidate lists
  ASSERT_EQ(table.Allocate(70000), 1);
  uint32_t state = 5;
  for (int i = 0; i < 70000; ++i) {
    table.Entries()[i] = {static_cast<uint8_t>(NextRandom(&state)), static_cast<uint8_t>(NextRandom(&state)),
                          static_cast<uint8_t>(NextRandom(&state)), 0, 0};
  }
  ASSERT_EQ(table.SortByKey(), 1);
  // Copied by value before the lookup, so it holds the colour searched for.
  const PaletteEntry probe = table.Entries()[4321];
  EXPECT_EQ(table.Entries()[table.FindIndex(probe.red, probe.green, probe.blue)].key, probe.key);
  for (int n = 0; n < 50; ++n) {
    const Rgb c{static_cast<int>(NextRandom(&state) & 255), static_cast<int>(NextRandom(&state) & 255),
                static_cast<int>(NextRandom(&state) & 255)};
    int best = INT_MAX;
    for (int i = 0; i < 70000; ++i) best = std::min(best, Distance(c, table.Entries()[i]));
    const int found = table.FindIndex(static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
                                      static_cast<uint8_t>(c.b));
    ASSERT_EQ(Distance(c, table.Entries()[found]), best);
  }
}

TEST(PaletteTableTest, Refusals) {
  PaletteTable table;
  // Sorting an empty table is refused.
  EXPECT_EQ(table.SortByKey(), 0);
  EXPECT_EQ(table.Allocate(0), 0);
  EXPECT_EQ(table.Allocate(-3), 0);
  const uint8_t pixels[3] = {1, 2, 3};
  // Refused in turn: depth 12, a limit of 0 entries, and a null pixel pointer.
  EXPECT_EQ(table.BuildFromImage(pixels, 12, 1, 1, 4), 0);
  EXPECT_EQ(table.BuildFromImage(pixels, 24, 1, 1, 0), 0);
  EXPECT_EQ(table.BuildFromImage(nullptr, 24, 1, 1, 4), 0);
  EXPECT_EQ(table.Count(), 0);
  // A single 24-bit pixel with a limit of 4 builds one entry.
  ASSERT_EQ(table.BuildFromImage(pixels, 24, 1, 1, 4), 1);
  EXPECT_EQ(table.Count(), 1);
}

TEST_F(BitmapTest, PaletteIndexesBeyondThePaletteReadBlack) {
  Bitmap source, result;
  ASSERT_EQ(source.Create(2, 1, 8, 1), 1);
  source.Palette()[0] = {10, 20, 30, 0, 0};
  source.Bits()[0] = 0;
  // Index 200 points past the single entry, and the conversion writes 0,0,0 for it.
  source.Bits()[1] = 200;  // no such entry
  ASSERT_EQ(source.ConvertTo(&result, 24, 0), 1);
  const uint8_t expected[6] = {10, 20, 30, 0, 0, 0};
  EXPECT_EQ(0, memcmp(result.Bits(), expected, 6));
}

TEST_F(BitmapTest, CopyFromAndRefusals) {
  Bitmap source, copy, empty;
  MakeSource(Palette8, &source);
  ASSERT_EQ(copy.CopyFrom(source), 1);
  EXPECT_EQ(copy.PaletteCount(), 7);
  EXPECT_EQ(0, memcmp(copy.Bits(), source.Bits(), source.DataSize()));
  EXPECT_EQ(0, memcmp(copy.Palette(), source.Palette(), 7 * sizeof(PaletteEntry)));
  // The copy has its own store, so two exist.
  EXPECT_EQ(Spools().size(), 2u);  // a store of its own

  EXPECT_EQ(copy.CopyFrom(empty), 0);
  EXPECT_EQ(empty.ConvertTo(&copy, 24, 0), 0);
  // The refused depth of 12 still leaves copy empty, so the earlier copy was dropped.
  EXPECT_EQ(source.ConvertTo(&copy, 12, 0), 0);
  EXPECT_EQ(copy.Width(), 0);
  // Converting into itself is refused and leaves the source intact.
  EXPECT_EQ(source.ConvertTo(&source, 24, 0), 0);  // never into itself
  EXPECT_EQ(source.Width(), kWidth);
  copy.Release();
  source.Release();
  EXPECT_TRUE(Spools().empty());
}

TEST_F(BitmapTest, PrepareRowsTakesRowsInsideThePicture) {
  Bitmap bitmap, empty;
  ASSERT_EQ(bitmap.Create(kWidth, kHeight, 24, 0), 1);
  // The first row plus count must stay within 0..height, and count must be at least 1.
  EXPECT_EQ(bitmap.PrepareRows(0, kHeight), 1);
  EXPECT_EQ(bitmap.PrepareRows(kHeight - 1, 1), 1);
  EXPECT_EQ(bitmap.PrepareRows(kHeight - 1, 2), 0);
  EXPECT_EQ(bitmap.PrepareRows(kHeight, 1), 0);
  EXPECT_EQ(bitmap.PrepareRows(-1, 2), 0);
  EXPECT_EQ(bitmap.PrepareRows(0, 0), 0);
  EXPECT_EQ(empty.PrepareRows(0, 1), 0);
  // Prepared rows still read as zero, and what is written there reaches the file.
  for (uint32_t i = 0; i < bitmap.DataSize(); ++i) ASSERT_EQ(bitmap.Bits()[i], 0);
  // (kHeight - 1) * Stride() + kWidth * 3 - 1 is DataSize - 1, the last byte of the store file.
  bitmap.Row(kHeight - 1)[kWidth * 3 - 1] = 0x77;
  ASSERT_EQ(NamelessStorePaths().size(), 1u);
  EXPECT_EQ(testsupport::ReadFileBytes(NamelessStorePaths()[0]).back(), 0x77);
}

}  // namespace
