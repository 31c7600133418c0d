/*
 * Wraps libjpeg in memory as an encoder, a decoder and an ICC profile reader, plus byte-level
 * helpers that list header segments and rewrite a frame's size. Each libjpeg job runs in an Into
 * function whose state struct holds the libjpeg object, an error record and any malloc'ed buffer.
 * A fatal error longjmps back to that function's setjmp, which destroys the libjpeg object and
 * returns false. The public wrapper then copies the buffer into a vector when the job succeeded,
 * and frees it either way.
 */
#include "jpeg_straight.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace jpegstraight {

namespace {

// manager must stay the first member: info->err points at it, and Exit casts that pointer back to
// the whole ErrorReturn to reach jump.
struct ErrorReturn {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// Replaces libjpeg's error_exit, which would otherwise end the process, with a jump back to the
// setjmp of the running Into function.
[[noreturn]] void Exit(j_common_ptr info) {
  longjmp(reinterpret_cast<ErrorReturn*>(info->err)->jump, 1);
}
// Drops message text only; libjpeg's message routine still counts warnings in num_warnings, which
// Decode reports.
void Silent(j_common_ptr) {}

// Must run before jpeg_create_*, which clears the struct but keeps the err pointer already set.
void Install(ErrorReturn* record, j_common_ptr info) {
  info->err = jpeg_std_error(&record->manager);
  record->manager.error_exit = Exit;
  record->manager.output_message = Silent;
}

// Both run in frames of their own that hold no C++ object, so the jump skips no destructor.
struct EncodeState {
  jpeg_compress_struct info;
  ErrorReturn error;
  unsigned char* buffer;
  unsigned long size;
};

bool EncodeInto(EncodeState* state, const Raster* raster, const Settings* settings) {
  Install(&state->error, reinterpret_cast<j_common_ptr>(&state->info));
  // The jump target is set before the first libjpeg call, so every failure below lands here.
  if (setjmp(state->error.jump) != 0) {
    jpeg_destroy_compress(&state->info);
    state->buffer = nullptr;  // may already be freed by libjpeg's growing of it
    return false;
  }
  jpeg_create_compress(&state->info);
  jpeg_mem_dest(&state->info, &state->buffer, &state->size);
  state->info.image_width = static_cast<JDIMENSION>(raster->width);
  state->info.image_height = static_cast<JDIMENSION>(raster->height);
  state->info.input_components = raster->components;
  // Any count other than 1 or 3 is handed to libjpeg as CMYK.
  state->info.in_color_space = raster->components == 1   ? JCS_GRAYSCALE
                               : raster->components == 3 ? JCS_RGB
                                                         : JCS_CMYK;
  // Defaults are chosen from in_color_space, so that must be set first; the settings after this
  // line override the defaults.
  jpeg_set_defaults(&state->info);
  state->info.optimize_coding = settings->optimize ? TRUE : FALSE;
  state->info.smoothing_factor = settings->smoothing;
  // TRUE forces baseline quantization tables, keeping every value within 8 bits.
  jpeg_set_quality(&state->info, settings->quality, TRUE);
  // Comes after the defaults, which would otherwise pick CMYK for 4 input components.
  if (settings->ycck) jpeg_set_colorspace(&state->info, JCS_YCCK);
  if (settings->progressive) jpeg_simple_progression(&state->info);
  jpeg_start_compress(&state->info, TRUE);
  // libjpeg accepts the profile's APP2 markers only between jpeg_start_compress and the first
  // scanline.
  if (!settings->icc.empty()) {
    jpeg_write_icc_profile(&state->info, settings->icc.data(), static_cast<unsigned int>(settings->icc.size()));
  }
  const size_t stride = static_cast<size_t>(raster->width) * raster->components;
  while (state->info.next_scanline < state->info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(raster->samples.data() + state->info.next_scanline * stride);
    jpeg_write_scanlines(&state->info, &row, 1);
  }
  jpeg_finish_compress(&state->info);
  jpeg_destroy_compress(&state->info);
  return true;
}

struct DecodeState {
  jpeg_decompress_struct info;
  ErrorReturn error;
  unsigned char* samples;  // malloc'ed, so the jump cannot leak a C++ owner
  long warnings;
};

bool DecodeInto(DecodeState* state, const std::vector<uint8_t>* bytes, int* width, int* height,
                int* components) {
  Install(&state->error, reinterpret_cast<j_common_ptr>(&state->info));
  if (setjmp(state->error.jump) != 0) {
    jpeg_destroy_decompress(&state->info);
    return false;
  }
  jpeg_create_decompress(&state->info);
  jpeg_mem_src(&state->info, bytes->data(), static_cast<unsigned long>(bytes->size()));
  // TRUE makes a stream of tables without an image a fatal error instead of a return code.
  jpeg_read_header(&state->info, TRUE);
  jpeg_start_decompress(&state->info);
  *width = static_cast<int>(state->info.output_width);
  *height = static_cast<int>(state->info.output_height);
  *components = state->info.output_components;
  const size_t stride = static_cast<size_t>(*width) * *components;
  // Sized only after jpeg_start_decompress, which is what fills in the output dimensions.
  state->samples = static_cast<unsigned char*>(std::malloc(stride * *height));
  // A failed allocation takes the same jump, so it shares the cleanup and returns false.
  if (state->samples == nullptr) longjmp(state->error.jump, 1);
  while (state->info.output_scanline < state->info.output_height) {
    JSAMPROW row = state->samples + state->info.output_scanline * stride;
    jpeg_read_scanlines(&state->info, &row, 1);
  }
  state->warnings = state->info.err->num_warnings;
  jpeg_destroy_decompress(&state->info);
  return true;
}

struct ProfileState {
  jpeg_decompress_struct info;
  ErrorReturn error;
  JOCTET* profile;  // malloc'ed by libjpeg
  unsigned int size;
};

bool ReadProfileInto(ProfileState* state, const std::vector<uint8_t>* bytes) {
  Install(&state->error, reinterpret_cast<j_common_ptr>(&state->info));
  if (setjmp(state->error.jump) != 0) {
    jpeg_destroy_decompress(&state->info);
    return false;
  }
  jpeg_create_decompress(&state->info);
  jpeg_mem_src(&state->info, bytes->data(), static_cast<unsigned long>(bytes->size()));
  // Must come before jpeg_read_header so the APP2 chunks are kept for jpeg_read_icc_profile;
  // 0xFFFF keeps each chunk whole.
  jpeg_save_markers(&state->info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&state->info, TRUE);
  const bool found = jpeg_read_icc_profile(&state->info, &state->profile, &state->size) == TRUE;
  jpeg_destroy_decompress(&state->info);
  return found;
}

// Deterministic for a given seed. Only the high 16 bits are returned, because the low bits of this
// kind of generator repeat with short periods.
uint32_t Next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 16;
}

}  // namespace

void PrintTo(const Settings& settings, std::ostream* os) {
  *os << "quality " << settings.quality << (settings.optimize ? ", optimised" : "")
      << ", smoothing " << settings.smoothing << (settings.progressive ? ", progressive" : "")
      << (settings.ycck ? ", YCCK" : "") << (settings.icc.empty() ? "" : ", with a profile");
}

std::vector<uint8_t> Encode(const Raster& raster, const Settings& settings) {
  EncodeState state{};
  const bool done = EncodeInto(&state, &raster, &settings);
  std::vector<uint8_t> bytes;
  if (done) bytes.assign(state.buffer, state.buffer + state.size);
  std::free(state.buffer);
  return bytes;
}

bool Decode(const std::vector<uint8_t>& bytes, Raster* raster, long* warnings) {
  DecodeState state{};
  int width = 0, height = 0, components = 0;
  // Empty input returns false without reaching libjpeg.
  const bool done = !bytes.empty() && DecodeInto(&state, &bytes, &width, &height, &components);
  if (done) {
    raster->width = width;
    raster->height = height;
    raster->components = components;
    raster->samples.assign(state.samples,
                           state.samples + static_cast<size_t>(width) * height * components);
    if (warnings != nullptr) *warnings = state.warnings;
  }
  // samples stays null when decoding fails before the allocation, and freeing null does nothing.
  std::free(state.samples);
  return done;
}

Raster MakePicture(int width, int height, int components, uint32_t seed) {
  Raster raster;
  raster.width = width;
  raster.height = height;
  raster.components = components;
  raster.samples.resize(static_cast<size_t>(width) * height * components);
  uint32_t state = seed;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        // For x=2, y=1, c=0: 2*40+1*90=170. (0+0+0)%3 is 0, so the next line flips it to 85, and
        // noise then moves it by -8 to 8 before clamping to 0..255.
        int v = (x * (40 + 30 * c) + y * (90 - 20 * c)) % 256;  // gradients
        if ((x / 7 + y / 5 + c) % 3 == 0) v = 255 - v;           // edges
        v += static_cast<int>(Next(&state) % 17) - 8;            // noise
        raster.samples[(static_cast<size_t>(y) * width + x) * components + c] =
            static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return raster;
}

std::vector<uint8_t> IccProfile(const std::vector<uint8_t>& bytes) {
  ProfileState state{};
  std::vector<uint8_t> profile;
  if (!bytes.empty() && ReadProfileInto(&state, &bytes)) {
    profile.assign(state.profile, state.profile + state.size);
  }
  std::free(state.profile);
  return profile;
}

std::vector<Segment> HeaderSegments(const std::vector<uint8_t>& bytes) {
  std::vector<Segment> segments;
  // Assumes the first two bytes are SOI, which is not checked. Input shorter than 6 bytes gives no
  // segments.
  size_t at = 2;  // after SOI
  while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
    const int marker = bytes[at + 1];
    // The big-endian length counts its own two bytes but not the marker. Example: length 17 at
    // offset 2 gives payload bytes 6 to 18, and the next segment starts at 21.
    const size_t length = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    // A length below 2, a segment running past the end, or a non-FF byte where a marker should
    // start ends the list early.
    if (length < 2 || at + 2 + length > bytes.size()) break;
    segments.push_back({marker, std::vector<uint8_t>(bytes.begin() + at + 4,
                                                     bytes.begin() + at + 2 + length), at});
    // Entropy-coded data follows SOS, so no marker segment after it is parsed.
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return segments;
}

std::vector<uint8_t> WithFrameSize(std::vector<uint8_t> bytes, int width, int height) {
  for (const auto& segment : HeaderSegments(bytes)) {
    if (segment.marker == 0xC0 || segment.marker == 0xC2) {
      // Height is at +5 and +6 and width at +7 and +8, both big-endian. Frames other than SOF0 and
      // SOF2 are left unchanged.
      const size_t at = segment.offset + 5;  // FF Cn, length (2), precision (1)
      bytes[at] = static_cast<uint8_t>(height >> 8);
      bytes[at + 1] = static_cast<uint8_t>(height);
      bytes[at + 2] = static_cast<uint8_t>(width >> 8);
      bytes[at + 3] = static_cast<uint8_t>(width);
    }
  }
  return bytes;
}

}  // namespace jpegstraight
