/*
 * Helpers for the reader tests: they check that external programs exist and run them, and they
 * turn engine bitmaps, GraphicsMagick decodes and sample pictures into one 8-bit Pixels form (RGB,
 * or ARGB with alpha first). They also rotate pixels by an EXIF orientation and compare two
 * images. Finally they build EXIF and XMP metadata and read the orientation back from an EXIF
 * block.
 */
#include "phone_tools.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "magick_reference.h"
#include "sample_files.h"
#include "support/test_support.h"


namespace phonetest {

bool HaveTools(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // Each name is looked up with the shell's command -v, and the loop stops at the first one
    // missing; an empty list gives true.
    if (!Run({"sh", "-c", "command -v " + name})) return false;
  }
  return true;
}

bool Run(const std::vector<std::string>& arguments) { return testsupport::RunQuietly(arguments); }

Pixels FromBitmap(const engine::Bitmap& bitmap) {
  Pixels out;
  out.width = bitmap.Width();
  out.height = bitmap.Height();
  // Any depth other than 32 gives three channels, so an 8-bit grey bitmap becomes RGB.
  out.channels = bitmap.BitsPerPixel() == 32 ? 4 : 3;
  out.data.resize(static_cast<size_t>(out.width) * out.height * out.channels);
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < out.width; ++x) {
      for (int c = 0; c < out.channels; ++c) {
        // For 8-bit bitmaps the single grey byte row[x] is repeated in all three channels;
        // otherwise each channel's byte is read in place.
        out.At(x, y, c) = bitmap.BitsPerPixel() == 8 ? row[x] : row[x * out.channels + c];
      }
    }
  }
  return out;
}

Pixels DecodeFile(const std::string& path, bool alpha, const std::string& coder) {
  Pixels out;
  // A failed RGB decode returns the default Pixels, whose width is 0.
  const readertest::Decoded rgb = readertest::DecodeWithMagick(coder, path);
  if (!rgb.ok) return out;
  out.width = rgb.width;
  out.height = rgb.height;
  out.channels = 3;
  out.data = rgb.rgb;
  if (!alpha) return out;
  // The alpha through a second look at the same file.
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  ImageInfo* info = CloneImageInfo(nullptr);
  // The coder prefix makes GraphicsMagick use that coder whatever the file's extension is.
  const std::string name = coder + ":" + path;
  std::strncpy(info->filename, name.c_str(), MaxTextExtent - 1);
  Pixels argb = out;
  argb.channels = 4;
  // The buffer is zero-filled and sized for four bytes per pixel, so DispatchImage can write ARGB
  // straight into it in the Pixels layout.
  argb.data.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
  bool ok = false;
  if (Image* image = ReadImage(info, &exception)) {
    ok = DispatchImage(image, 0, 0, image->columns, image->rows, "ARGB", CharPixel,
                       argb.data.data(), &exception) == MagickPass;
    DestroyImage(image);
  }
  DestroyImageInfo(info);
  DestroyExceptionInfo(&exception);
  // If the second read fails, the RGB result is dropped too and an empty Pixels is returned.
  return ok ? argb : Pixels{};
}

Pixels WithoutAlpha(const Pixels& in, bool* opaque) {
  *opaque = true;
  // Input that is not ARGB comes back unchanged and is reported as opaque.
  if (in.channels != 4) return in;
  Pixels out;
  out.width = in.width;
  out.height = in.height;
  out.channels = 3;
  out.data.resize(static_cast<size_t>(in.width) * in.height * 3);
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      // Alpha is channel 0, so colour channel c is read from c + 1.
      if (in.At(x, y, 0) != 255) *opaque = false;
      for (int c = 0; c < 3; ++c) out.At(x, y, c) = in.At(x, y, c + 1);
    }
  }
  return out;
}

Pixels Expected(const samples::PhonePicture& p) {
  Pixels out;
  out.width = p.width;
  out.height = p.height;
  out.channels = p.channels == 4 ? 4 : 3;
  out.data.resize(static_cast<size_t>(p.width) * p.height * out.channels);
  // The scaling rounds to nearest: at 10 bits maximum is 1023, and sample 512 gives (130560 + 511)
  // / 1023 = 128, while 1023 gives 255.
  const int maximum = (1 << p.bits) - 1;
  const auto eight = [&](int v) {
    return static_cast<uint8_t>(p.bits == 8 ? v : (v * 255 + maximum / 2) / maximum);
  };
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (p.channels == 4) {
        // The picture keeps alpha as its fourth sample, and the output moves it to the front.
        out.At(x, y, 0) = eight(p.At(x, y, 3));
        for (int c = 0; c < 3; ++c) out.At(x, y, c + 1) = eight(p.At(x, y, c));
      } else {
        // A one-channel picture repeats its grey sample in R, G and B.
        for (int c = 0; c < 3; ++c) out.At(x, y, c) = eight(p.At(x, y, p.channels == 1 ? 0 : c));
      }
    }
  }
  return out;
}

bool WritePicturePng(const std::string& path, const samples::PhonePicture& p) {
  samples::PngFixture fixture;
  fixture.width = p.width;
  fixture.height = p.height;
  fixture.bitDepth = p.bits == 8 ? 8 : 16;
  fixture.colorType = p.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  // The fixture's 16-bit samples are Sample values times 257, as the picture's are at 16 bits.
  return (p.bits == 8 || p.bits == 16) && !p.halfClear && samples::WritePng(path, fixture);
}

Pixels Oriented(const Pixels& in, int orientation) {
  // Orientations 5 to 8 turn the picture a quarter, so width and height swap.
  const bool swap = orientation >= 5;
  Pixels out = in;
  out.width = swap ? in.height : in.width;
  out.height = swap ? in.width : in.height;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // Where the shown pixel (x, y) is stored.
      int sx = x, sy = y;
      // w and h belong to the output. For case 6 with a stored 4 x 2 picture, the output is 2 x 4,
      // and shown pixel (0, 0) reads stored (0, 1).
      const int w = out.width - 1, h = out.height - 1;
      switch (orientation) {
        case 2: sx = w - x; break;
        case 3: sx = w - x, sy = h - y; break;
        case 4: sy = h - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = w - x; break;
        case 7: sx = h - y, sy = w - x; break;
        case 8: sx = h - y, sy = x; break;
        // Orientation 1 and any value outside 2..8 copy the pixels unchanged.
        default: break;
      }
      for (int c = 0; c < in.channels; ++c) out.At(x, y, c) = in.At(sx, sy, c);
    }
  }
  return out;
}

Difference Compare(const Pixels& a, const Pixels& b) {
  Difference d;
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
    // 1000 is above any real 8-bit difference, so a mismatch in layout fails any tolerance test;
    // mean stays 0.
    d.largest = 1000;
    return d;
  }
  long total = 0;
  long counted = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      // A pixel transparent in both images skips its colour samples, but its alpha sample still
      // counts.
      const bool clear = a.channels == 4 && a.At(x, y, 0) == 0 && b.At(x, y, 0) == 0;
      for (int c = 0; c < a.channels; ++c) {
        if (clear && c > 0) continue;
        const int diff = std::abs(a.At(x, y, c) - b.At(x, y, c));
        if (diff > d.largest) d.largest = diff;
        total += diff;
        ++counted;
      }
    }
  }
  d.mean = counted > 0 ? static_cast<double>(total) / counted : 0;
  return d;
}

void ExpectClearHalfWhite(const Pixels& jpeg, const samples::PhonePicture& picture) {
  // A failed ASSERT returns from this function only; the caller carries on.
  ASSERT_EQ(jpeg.width, picture.width);
  ASSERT_EQ(jpeg.height, picture.height);
  long opaque = 0;
  int counted = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // A band 8 pixels wide on each side of the middle goes unchecked. At width 64, columns
        // below 24 must be white and columns from 40 on are compared.
        if (x < picture.width / 2 - 8) {
          EXPECT_GE(jpeg.At(x, y, c), 250) << x << "," << y;
        } else if (x >= picture.width / 2 + 8) {
          opaque += std::abs(jpeg.At(x, y, c) - picture.At(x, y, c));
          ++counted;
        }
      }
    }
  }
  // The pattern changes colour at every pixel, which JPEG's halved chroma blurs: tens of levels
  // on average, where white would be off by a hundred.
  EXPECT_LT(static_cast<double>(opaque) / counted, 40.0);
}

namespace {

void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes* b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}

}  // namespace

Bytes ExifBlock(int orientation) {
  static const char kMake[] = "Zephlora Test";  // 14 bytes with its zero
  // "II" marks little-endian byte order, and 42 is the TIFF identifier.
  Bytes b = {'I', 'I', 42, 0};
  // The first directory starts at offset 8, right after the header.
  Put32(&b, 8);
  Put16(&b, 2);  // two fields, in tag order
  Put16(&b, 0x010F);  // Make, ASCII, at offset 8 + 2 + 24 + 4 = 38
  Put16(&b, 2);
  // ASCII counts include the terminating zero.
  Put32(&b, sizeof kMake);
  Put32(&b, 38);
  Put16(&b, 0x0112);  // Orientation, one SHORT in place
  Put16(&b, 3);
  Put32(&b, 1);
  // A SHORT fills the first two bytes of the four-byte value field; the rest is zero padding.
  Put16(&b, static_cast<uint16_t>(orientation));
  Put16(&b, 0);
  Put32(&b, 0);  // no next directory
  // The name goes at offset 38, where the Make entry points.
  b.insert(b.end(), kMake, kMake + sizeof kMake);
  return b;
}

Bytes ExifBox(int orientation) {
  // A zero offset places the block directly after these four bytes.
  Bytes box = {0, 0, 0, 0};
  const Bytes block = ExifBlock(orientation);
  box.insert(box.end(), block.begin(), block.end());
  return box;
}

// The title is pasted in as is, so any markup characters in it become part of the XML.
std::string XmpPacket(const std::string& title) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
         "<rdf:li xml:lang=\"x-default\">" +
         title +
         "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>"
         "<?xpacket end=\"w\"?>";
}

int OrientationOf(const uint8_t* t, size_t size) {
  if (size < 8) return 0;
  // Any first byte other than 'I' is read as big-endian.
  const bool little = t[0] == 'I';
  const auto at16 = [&](size_t i) { return little ? t[i] | t[i + 1] << 8 : t[i] << 8 | t[i + 1]; };
  const auto at32 = [&](size_t i) {
    return little ? static_cast<uint32_t>(at16(i) | at16(i + 2) << 16)
                  : static_cast<uint32_t>(at16(i) << 16 | at16(i + 2));
  };
  const uint32_t directory = at32(4);
  // A directory offset that leaves no room for its count returns 0.
  if (directory + 2 > size) return 0;
  const int count = at16(directory);
  // The loop stops at the declared count or at the first entry that does not fit whole in the
  // buffer.
  for (int i = 0; i < count && directory + 2 + 12 * (i + 1) <= size; ++i) {
    const size_t entry = directory + 2 + 12 * static_cast<size_t>(i);
    // The first Orientation entry wins, and its value is read as a SHORT without checking its
    // type.
    if (at16(entry) == 0x0112) return at16(entry + 8);
  }
  return 0;
}

}  // namespace phonetest
