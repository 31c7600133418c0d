#include "engine/writers/png_writer.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <string>

#include "engine/plain_buffer.h"
#include "platform/target_file.h"

namespace engine {

namespace {

constexpr Variant kPngFailed{"PNG 编码器出错", "PNG encoder error"};
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

// Where the bytes go, and whether writing them failed: a full disk is the target's fault, not
// the encoder's.
struct Output {
  FILE* stream;
  bool failed;
};

void WriteBytes(png_structp png, png_bytep data, size_t size) {
  auto* output = static_cast<Output*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, size, output->stream) != size) {
    output->failed = true;
    png_error(png, "write error");
  }
}

void FlushBytes(png_structp png) {
  auto* output = static_cast<Output*>(png_get_io_ptr(png));
  if (std::fflush(output->stream) != 0) {
    output->failed = true;
    png_error(png, "write error");
  }
}

// The engine prints nothing: errors come back through the jump, warnings are dropped.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Ignore(png_structp, png_const_charp) {}

void SetMetadata(png_structp png, png_infop info, const Metadata& meta, SampleLayout layout,
                 const std::string& xmp, png_text* text) {
  const PlainBuffer& icc = meta.Icc();
  if (ProfileFits(icc.Data(), static_cast<size_t>(icc.Size()), !IsGrey(layout))) {
    // A profile libpng finds wrong is left out with a warning, not an error.
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.Data(),
                 static_cast<png_uint_32>(icc.Size()));
  }
  if (meta.Exif().Size() > 0) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(meta.Exif().Size()), meta.Exif().Data());
  }
  if (!xmp.empty()) {
    text->compression = PNG_ITXT_COMPRESSION_NONE;
    text->key = const_cast<char*>(kXmpKeyword);
    text->text = const_cast<char*>(xmp.c_str());
    text->text_length = 0;
    text->itxt_length = xmp.size();
    text->lang = const_cast<char*>("");
    text->lang_key = const_cast<char*>("");
    png_set_text(png, info, text, 1);
  }
  const PixelDensity& density = meta.Density();
  if (density.x > 0 && density.y > 0) {
    // Per metre, from per inch or per centimetre; an aspect ratio alone has no unit.
    const double perMetre = density.unit == 1 ? 1 / 0.0254 : density.unit == 2 ? 100 : 1;
    png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(density.x * perMetre)),
                 static_cast<png_uint_32>(std::lround(density.y * perMetre)),
                 density.unit == 0 ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER);
  }
}

// The frame libpng's errors jump back to: nothing here owns anything.
bool Encode(png_structp png, png_infop info, Output* output, const Bitmap& direct,
            const Metadata& meta, SampleLayout layout, bool greyLevels, const std::string& xmp,
            uint8_t* row) {
  png_text text{};
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, output, WriteBytes, FlushBytes);
  // Sides up to PNG's own limit, not libpng's default million.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_benign_errors(png, 1);
  // Every filter tried row by row, and zlib's level 3: on photographs level 6 costs three times
  // the time for a file 1 % smaller.
  png_set_compression_level(png, 3);
  const int type = layout == SampleLayout::Grey        ? PNG_COLOR_TYPE_GRAY
                   : layout == SampleLayout::GreyAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA
                   : layout == SampleLayout::Rgb       ? PNG_COLOR_TYPE_RGB
                                                       : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, static_cast<png_uint_32>(direct.Width()),
               static_cast<png_uint_32>(direct.Height()), 8, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  SetMetadata(png, info, meta, layout, xmp, &text);
  png_write_info(png, info);
  for (int y = 0; y < direct.Height(); ++y) {
    RowAs(direct, y, layout, greyLevels, row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Status WritePng(const char* path, const Bitmap& picture, const WriterSettings& settings) {
  if (settings.quality < 1 || settings.quality > 100) return Reason::BadArgument;
  Status status;
  Bitmap converted;
  const Bitmap* direct = DirectPicture(picture, &converted, &status);
  if (direct == nullptr) return status;
  const SampleLayout layout = LayoutFor(*direct, settings.grey, true);
  PlainBuffer row;
  if (direct->Width() > INT32_MAX / 4 ||
      row.Allocate(direct->Width() * ChannelsOf(layout)) == 0) {
    return Reason::NoTemporaryRoom;
  }
  const std::string xmp(reinterpret_cast<const char*>(picture.Meta().Xmp().Data()),
                        static_cast<size_t>(picture.Meta().Xmp().Size()));
  platform::TargetFile target;
  if (!OpenTarget(&target, path, settings, &status)) return status;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Ignore);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  Output output{target.Stream(), false};
  // The metadata is the picture's, whichever store holds the pixels.
  const bool written = info != nullptr && Encode(png, info, &output, *direct, picture.Meta(),
                                                 layout, settings.grey, xmp, row.Data());
  png_destroy_write_struct(&png, &info);
  if (!written) {
    target.Abandon();
    return output.failed ? Status(Reason::CannotWrite) : Status(Reason::EncoderFailed, &kPngFailed);
  }
  return CommitTarget(&target, settings);
}

}  // namespace engine
