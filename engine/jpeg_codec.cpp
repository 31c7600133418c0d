#include "engine/jpeg_codec.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstring>

#include <jerror.h>

#include "engine/bitmap.h"

namespace engine {

// libjpeg's fatal errors come back through longjmp into the operation that installed the error
// return. The frames that call setjmp hold no C++ object that owns anything, and every local
// they change after setjmp is dead once the jump lands.

namespace {

constexpr uint32_t kPrepareBytes = 1u << 20;
// libjpeg's own working storage: only multi-scan pictures of several hundred megapixels need more.
constexpr long kWorkingMemoryLimit = 1L << 30;
// Huffman-coded data spends at least one bit on every 8 x 8 block of the component that sets the
// picture's sampling, and with the oddest legal sampling (4 x 1, 1 x 4 and 1 x 1) nine blocks
// cover 16 of them: no such file gives more than about 910 pixels from a byte. Arithmetic coding
// has no such floor.
constexpr uint64_t kHuffmanPixelsPerByte = 1024;

constexpr Variant kTwelveBits{"12 位 JPEG", "12-bit JPEG"};
constexpr Variant kLosslessOrHierarchical{"无损或分层 JPEG", "lossless or hierarchical JPEG"};

// The manager comes first, so libjpeg's error pointer is also the record's address. The codes go
// to the codec, outside the frame that the jump leaves.
struct ErrorReturn {
  jpeg_error_mgr manager;
  jmp_buf jump;
  int* failure;
  int* failureParameter;
  bool* dataLost;
};

[[noreturn]] void ExitToErrorReturn(j_common_ptr info) {
  // The engine shows nothing; the message is formatted as libjpeg expects, then dropped.
  char message[JMSG_LENGTH_MAX];
  info->err->format_message(info, message);
  auto* record = reinterpret_cast<ErrorReturn*>(info->err);
  *record->failure = info->err->msg_code;
  *record->failureParameter = info->err->msg_parm.i[0];
  longjmp(record->jump, 1);
}

// libjpeg prints the first warning of a picture (a file that ends early, corrupt data) on
// stderr; the engine never writes to the console. Warnings are counted, and those that mean
// data is missing mark the picture incomplete.
void NoteWarning(j_common_ptr info, int level) {
  if (level >= 0) return;  // a trace message
  ++info->err->num_warnings;
  switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:        // the file ends
    case JWRN_HIT_MARKER:      // a segment's data ends early
    case JWRN_MUST_RESYNC:     // data lost up to the next restart
    case JWRN_HUFF_BAD_CODE:   // the rest of a segment cannot be decoded
    case JWRN_ARITH_BAD_CODE:
      *reinterpret_cast<ErrorReturn*>(info->err)->dataLost = true;
      break;
    default:
      break;
  }
}

jpeg_error_mgr* InstallErrorReturn(ErrorReturn* record, int* failure, int* failureParameter,
                                   bool* dataLost) {
  jpeg_std_error(&record->manager);
  record->manager.error_exit = ExitToErrorReturn;
  record->manager.emit_message = NoteWarning;
  record->failure = failure;
  record->failureParameter = failureParameter;
  record->dataLost = dataLost;
  return &record->manager;
}

// ---------------------------------------------------------------------------------------------
// Metadata: what the segments of a source hold, and where a target puts it.

constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // with its zero: 29 bytes
constexpr char kExtendedXmpNamespace[] = "http://ns.adobe.com/xmp/extension/";
constexpr char kIccHeader[] = "ICC_PROFILE";  // with its zero, then the chunk's number and count
constexpr size_t kIccHeaderBytes = sizeof kIccHeader + 2;

// The scaled DCT gives the picture at 1/2, 1/4 or 1/8 of its size for less work than the whole.
// Its block shrink sharpens, so it leaves at least a factor of two to the filter that makes
// the final size, as libvips leaves it: the longer side stays at least twice the one asked for.
void ShrinkOnLoad(j_decompress_ptr info, int longestSide) {
  if (longestSide <= 0) return;
  const uint64_t longer = std::max(info->image_width, info->image_height);
  for (unsigned int factor = 8; factor > 1; factor /= 2) {
    if ((longer + factor - 1) / factor >= 2 * static_cast<uint64_t>(longestSide)) {
      info->scale_num = 1;
      info->scale_denom = factor;
      return;
    }
  }
}

void SaveMetadataMarkers(j_decompress_ptr info) {
  // Whole segments: 0xFFFF is more than any segment holds.
  jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);   // Exif, XMP
  jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);   // ICC profile
  jpeg_save_markers(info, JPEG_APP0 + 13, 0xFFFF);  // IPTC
  jpeg_save_markers(info, JPEG_COM, 0xFFFF);
}

bool Begins(const jpeg_marker_struct* marker, const void* header, size_t bytes) {
  return marker->data_length >= bytes && std::memcmp(marker->data, header, bytes) == 0;
}

// Kept as the source has them, so they are copied whole into the target.
bool IsCarriedSegment(const jpeg_marker_struct* marker) {
  return marker->marker == JPEG_APP0 + 13 || marker->marker == JPEG_COM ||
         (marker->marker == JPEG_APP0 + 1 &&
          Begins(marker, kExtendedXmpNamespace, sizeof kExtendedXmpNamespace));
}

// The profile's chunks put together in the order of their numbers. A profile whose chunks are
// missing, repeated or disagree on their count is no profile.
bool AssembleIccProfile(const jpeg_decompress_struct& info, PlainBuffer* profile) {
  profile->Free();
  const jpeg_marker_struct* chunks[256] = {};
  int count = 0;
  size_t total = 0;
  for (const jpeg_marker_struct* m = info.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 2 || !Begins(m, kIccHeader, sizeof kIccHeader) ||
        m->data_length < kIccHeaderBytes) {
      continue;
    }
    const int number = m->data[sizeof kIccHeader];
    const int of = m->data[sizeof kIccHeader + 1];
    if (of == 0 || number == 0 || number > of || (count != 0 && of != count) ||
        chunks[number] != nullptr) {
      return false;
    }
    count = of;
    chunks[number] = m;
    total += m->data_length - kIccHeaderBytes;
  }
  if (count == 0 || total == 0 || total > kMaxIccBytes) return false;
  for (int i = 1; i <= count; ++i) {
    if (chunks[i] == nullptr) return false;
  }
  if (profile->Allocate(static_cast<int>(total)) == 0) return false;
  uint8_t* at = profile->Data();
  for (int i = 1; i <= count; ++i) {
    const size_t bytes = chunks[i]->data_length - kIccHeaderBytes;
    std::memcpy(at, chunks[i]->data + kIccHeaderBytes, bytes);
    at += bytes;
  }
  return true;
}

void KeepIccProfile(const jpeg_decompress_struct& info, Metadata* metadata) {
  PlainBuffer profile;
  if (AssembleIccProfile(info, &profile)) {
    metadata->SetIcc(profile.Data(), static_cast<size_t>(profile.Size()));
  }
}

// What the saved segments and the JFIF header hold. Nothing read here can fail the picture: a
// block that does not make sense is left out.
void KeepMetadata(const jpeg_decompress_struct& info, Metadata* metadata) {
  metadata->Clear();
  bool exif = false, xmp = false;
  size_t carried = 0;
  for (const jpeg_marker_struct* m = info.marker_list; m != nullptr; m = m->next) {
    // Saved whole, so a segment is never cut; the check costs nothing.
    if (m->data_length != m->original_length) continue;
    if (m->marker == JPEG_APP0 + 1 && !exif && Begins(m, kExifHeader, sizeof kExifHeader)) {
      exif = true;
      metadata->SetExif(m->data + sizeof kExifHeader, m->data_length - sizeof kExifHeader);
    } else if (m->marker == JPEG_APP0 + 1 && !xmp &&
               Begins(m, kXmpNamespace, sizeof kXmpNamespace)) {
      xmp = true;
      metadata->SetXmp(m->data + sizeof kXmpNamespace, m->data_length - sizeof kXmpNamespace);
    } else if (IsCarriedSegment(m)) {
      carried += 3 + m->data_length;
    }
  }
  KeepIccProfile(info, metadata);
  if (carried > 0 && carried <= INT_MAX) {
    PlainBuffer segments;
    if (segments.Allocate(static_cast<int>(carried)) != 0) {
      uint8_t* at = segments.Data();
      for (const jpeg_marker_struct* m = info.marker_list; m != nullptr; m = m->next) {
        if (m->data_length != m->original_length || !IsCarriedSegment(m)) continue;
        const size_t length = m->data_length + 2;
        at[0] = static_cast<uint8_t>(m->marker);
        at[1] = static_cast<uint8_t>(length >> 8);
        at[2] = static_cast<uint8_t>(length);
        std::memcpy(at + 3, m->data, m->data_length);
        at += 3 + m->data_length;
      }
      metadata->SetSegments(segments.Data(), carried);
    }
  }
  if (info.saw_JFIF_marker) {
    metadata->SetDensity(info.density_unit, info.X_density, info.Y_density);
  }
}

void SetDensity(j_compress_ptr info, const Metadata& metadata) {
  const PixelDensity& density = metadata.Density();
  if (density.x < 1 || density.y < 1) return;  // libjpeg's 1:1 stands
  info->density_unit = static_cast<UINT8>(density.unit);
  info->X_density = static_cast<UINT16>(density.x);
  info->Y_density = static_cast<UINT16>(density.y);
}

void WriteBlock(j_compress_ptr info, int marker, const void* header, size_t headerBytes,
                const PlainBuffer& block) {
  jpeg_write_m_header(info, marker, static_cast<unsigned int>(headerBytes + block.Size()));
  const auto* bytes = static_cast<const uint8_t*>(header);
  for (size_t i = 0; i < headerBytes; ++i) jpeg_write_m_byte(info, bytes[i]);
  for (int i = 0; i < block.Size(); ++i) jpeg_write_m_byte(info, block.Data()[i]);
}

// A profile describes the samples of one colour space; a grey file's one channel is not what an
// RGB profile describes, nor three channels what a grey one does.
bool ProfileFits(const PlainBuffer& profile, bool colour) {
  constexpr int kColourSpaceAt = 16;
  constexpr int kHeaderBytes = 128;
  if (profile.Size() < kHeaderBytes) return false;
  return std::memcmp(profile.Data() + kColourSpaceAt, colour ? "RGB " : "GRAY", 4) == 0;
}

// Right after jpeg_start_compress has written the JFIF header, before the first row: the Exif
// segment comes first, where readers of Exif look for it, then the XMP packet, the profile and
// the segments carried from the source.
void WriteMetadata(j_compress_ptr info, const Metadata& metadata, bool colour) {
  if (metadata.Exif().Size() > 0) {
    WriteBlock(info, JPEG_APP0 + 1, kExifHeader, sizeof kExifHeader, metadata.Exif());
  }
  if (metadata.Xmp().Size() > 0) {
    WriteBlock(info, JPEG_APP0 + 1, kXmpNamespace, sizeof kXmpNamespace, metadata.Xmp());
  }
  if (ProfileFits(metadata.Icc(), colour)) {
    jpeg_write_icc_profile(info, metadata.Icc().Data(),
                           static_cast<unsigned int>(metadata.Icc().Size()));
  }
  const PlainBuffer& segments = metadata.Segments();
  for (int at = 0; at + 3 <= segments.Size();) {
    const uint8_t* record = segments.Data() + at;
    const int length = record[1] << 8 | record[2];
    if (length < 2 || length - 2 > segments.Size() - at - 3) break;
    jpeg_write_marker(info, record[0], record + 3, static_cast<unsigned int>(length - 2));
    at += 1 + length;
  }
}

}  // namespace

JpegCodec::JpegCodec()
    : writeCallback_(nullptr),
      hasTargetTime_(false),
      targetTimeSet_(true),
      failure_(0),
      failureParameter_(0),
      dataLost_(false),
      decompressing_(0),
      compressing_(0),
      kind_(Kind::None) {
  std::memset(&decompressor_, 0, sizeof(decompressor_));
  std::memset(&compressor_, 0, sizeof(compressor_));
}

JpegCodec::~JpegCodec() { Close(); }

void JpegCodec::SetTargetTime(const platform::FileTime* time) {
  hasTargetTime_ = time != nullptr;
  if (time != nullptr) targetTime_ = *time;
}

void JpegCodec::Reset() {
  target_.Abandon();  // a target not yet committed is taken away
  // Destroying an object that libjpeg never set up is safe: Reset leaves both zeroed, and a
  // failed create frees what it took before it returns.
  if (decompressing_ != 0) {
    jpeg_destroy_decompress(&decompressor_);
  } else if (compressing_ != 0) {
    jpeg_destroy_compress(&compressor_);
  }
  writeCallback_ = nullptr;
  failure_ = 0;
  failureParameter_ = 0;
  dataLost_ = false;
  decompressing_ = 0;
  compressing_ = 0;
  std::memset(&decompressor_, 0, sizeof(decompressor_));
  std::memset(&compressor_, 0, sizeof(compressor_));
  kind_ = Kind::None;
  cmyk_.End();
  cmykRow_.Free();
}

Status JpegCodec::ReadHeader(const char*) {
  unsigned char start[2];
  if (std::fread(start, 2, 1, Stream()) != 1 || start[0] != 0xFF || start[1] != 0xD8 ||
      std::fseek(Stream(), 0, SEEK_SET) != 0) {
    return Reason::NotThisFormat;
  }
  const Status started = StartDecompressor();
  if (!started.Ok()) return started;
  const int components = decompressor_.out_color_components;
  if (decompressor_.output_width < 1 || decompressor_.output_height < 1) return Reason::Damaged;
  if (components != 1 && components != 3 && components != 4) return Reason::Damaged;
  width_ = static_cast<int>(decompressor_.output_width);
  height_ = static_cast<int>(decompressor_.output_height);
  kind_ = components == 3 ? Kind::Colour : components == 1 ? Kind::Grey : Kind::Cmyk;
  return {};
}

// The frame libjpeg's errors in the header jump back to.
Status JpegCodec::StartDecompressor() {
  ErrorReturn error;
  decompressor_.err = InstallErrorReturn(&error, &failure_, &failureParameter_, &dataLost_);
  decompressing_ = 1;
  if (setjmp(error.jump) != 0) {
    // libjpeg of 8-bit samples knows other precisions only by refusing them.
    if (failure_ == JERR_BAD_PRECISION && failureParameter_ == 12) {
      return Status(Reason::Unsupported, &kTwelveBits);
    }
    if (failure_ == JERR_SOF_UNSUPPORTED) return Status(Reason::Unsupported, &kLosslessOrHierarchical);
    return Reason::Damaged;
  }
  jpeg_CreateDecompress(&decompressor_, JPEG_LIB_VERSION, sizeof(decompressor_));
  jpeg_stdio_src(&decompressor_, Stream());
  SaveMetadataMarkers(&decompressor_);
  if (jpeg_read_header(&decompressor_, TRUE) != JPEG_HEADER_OK) return Reason::Damaged;
  // A progressive picture is read whole by jpeg_start_decompress, into coefficients for every
  // pixel: its size is checked first, against the limit and against the file.
  const uint64_t width = decompressor_.image_width, height = decompressor_.image_height;
  const Status size = CheckPixelCount(width, height);
  if (!size.Ok()) return size;
  if (!decompressor_.arith_code && !FileCanHold(width * height, kHuffmanPixelsPerByte)) {
    return Reason::Damaged;
  }
  // Even so, a few hundred bytes can declare gigabytes of coefficients where arithmetic coding
  // is used. Above the limit libjpeg fails cleanly and the file is refused.
  decompressor_.mem->max_memory_to_use = kWorkingMemoryLimit;
  ShrinkOnLoad(&decompressor_, Picture()->ShrinkOnLoad());
  jpeg_start_decompress(&decompressor_);
  return {};
}

Status JpegCodec::Decode() {
  const Status created = CreatePicture(width_, height_, kind_ == Kind::Grey ? 8 : 24, 0);
  if (!created.Ok()) return created;
  Picture()->SetFullSize(static_cast<int>(decompressor_.image_width),
                         static_cast<int>(decompressor_.image_height));
  if (kind_ == Kind::Cmyk) {
    if (width_ > INT_MAX / 4 || cmykRow_.Allocate(4 * width_) == 0) return Reason::NoTemporaryRoom;
    // Adobe's programs, whose marker such files carry, store CMYK with 0 as full ink.
    PlainBuffer profile;
    AssembleIccProfile(decompressor_, &profile);
    cmyk_.Start(profile.Data(), static_cast<size_t>(profile.Size()),
                decompressor_.saw_Adobe_marker != 0);
  }
  const Status rows = DecodeRows();
  if (kind_ == Kind::Cmyk && rows.HasPicture()) {
    // The rows are sRGB now; a CMYK profile describes nothing of them.
    Picture()->Meta().SetIcc(nullptr, 0);
  }
  return rows;
}

// The frame libjpeg's errors in the data jump back to.
Status JpegCodec::DecodeRows() {
  ErrorReturn error;
  decompressor_.err = InstallErrorReturn(&error, &failure_, &failureParameter_, &dataLost_);
  if (setjmp(error.jump) != 0) return Reason::Damaged;
  Bitmap* bitmap = Picture();
  // The store is made ready a band of about 1 MiB at a time, ahead of the rows written there.
  const int band = std::max(1, static_cast<int>(kPrepareBytes / bitmap->Stride()));
  int prepared = 0;
  // libjpeg's red, green, blue order is the bitmap's, so rows go straight into the store; CMYK
  // rows go through one row of their own.
  const bool cmyk = kind_ == Kind::Cmyk;
  while (decompressor_.output_scanline < decompressor_.output_height) {
    const int next = static_cast<int>(decompressor_.output_scanline);
    if (next >= prepared) {
      const int count = std::min(band, height_ - next);
      if (bitmap->PrepareRows(next, count) == 0) return Reason::NoTemporaryRoom;
      prepared = next + count;
    }
    JSAMPROW row = cmyk ? cmykRow_.Data() : bitmap->Row(next);
    // A stdio source never suspends; no row would mean no progress at all.
    if (jpeg_read_scanlines(&decompressor_, &row, 1) != 1) return Reason::Damaged;
    if (cmyk) cmyk_.Convert(row, bitmap->Row(next), width_);
    ReportRow(static_cast<int>(decompressor_.output_scanline) - 1);
  }
  // Close destroys the decompressor without finishing it: whatever follows the rows in the
  // file is never read.
  KeepMetadata(decompressor_, &bitmap->Meta());
  if (dataLost_) return Reason::Incomplete;
  return {};
}

int JpegCodec::Write(const char* path, const Bitmap* bitmap, int quality, bool colour,
                     bool optimize, int smoothing, ProgressCallback callback) {
  // Lives out here, not in the frame that sets the jump buffer: it owns a pixel file.
  Bitmap converted;
  Close();
  writeStatus_ = Reason::BadArgument;
  const int written =
      WriteRows(path, bitmap, quality, colour, optimize, smoothing, callback, &converted);
  if (written == 1) writeStatus_ = {};
  return written;
}

int JpegCodec::WriteRows(const char* path, const Bitmap* bitmap, int quality, bool colour,
                         bool optimize, int smoothing, ProgressCallback callback,
                         Bitmap* converted) {
  if (path == nullptr || path[0] == 0 || bitmap == nullptr || quality < 1 || quality > 100 ||
      bitmap->Width() < 1 || bitmap->Height() < 1 || smoothing < 0 || smoothing > 100) {
    return 0;
  }
  const int height = bitmap->Height();
  writeStatus_ = Reason::CannotWrite;

  ErrorReturn error;
  compressor_.err = InstallErrorReturn(&error, &failure_, &failureParameter_, &dataLost_);
  if (setjmp(error.jump) != 0) return FailWrite(height, converted);
  jpeg_CreateCompress(&compressor_, JPEG_LIB_VERSION, sizeof(compressor_));
  compressing_ = 1;
  if (!target_.Open(path)) {
    if (errno == EMFILE || errno == ENFILE) writeStatus_ = Reason::TooManyOpenFiles;
    if (errno == ENAMETOOLONG) writeStatus_ = Reason::NameTooLong;
    return FailWrite(height, converted);
  }
  if (hasTargetTime_) target_.SetModificationTime(targetTime_);
  jpeg_stdio_dest(&compressor_, target_.Stream());

  compressor_.image_width = static_cast<JDIMENSION>(bitmap->Width());
  compressor_.image_height = static_cast<JDIMENSION>(height);
  compressor_.input_components = colour ? 3 : 1;
  compressor_.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  kind_ = colour ? Kind::Colour : Kind::Grey;
  writeCallback_ = callback;
  jpeg_set_defaults(&compressor_);
  compressor_.optimize_coding = optimize ? TRUE : FALSE;
  compressor_.smoothing_factor = smoothing;
  jpeg_set_quality(&compressor_, quality, TRUE);
  SetDensity(&compressor_, bitmap->Meta());
  jpeg_start_compress(&compressor_, TRUE);
  WriteMetadata(&compressor_, bitmap->Meta(), colour);

  const Bitmap* source = bitmap;
  const bool matches = colour ? bitmap->BitsPerPixel() == 24
                              : bitmap->BitsPerPixel() == 8 && bitmap->PaletteCount() == 0;
  if (!matches) {
    if (bitmap->ConvertTo(converted, colour ? 24 : 8, 0) == 0) {
      // No store for the converted rows: the temporary folder's fault, not the target's.
      const int store = converted->StoreError();
      writeStatus_ = store == EMFILE || store == ENFILE ? Reason::TooManyOpenFiles
                                                        : Reason::NoTemporaryRoom;
      return FailWrite(height, converted);
    }
    source = converted;
  }
  while (compressor_.next_scanline < compressor_.image_height) {
    JSAMPROW row = source->Row(static_cast<int>(compressor_.next_scanline));
    // A stdio destination never suspends; no row taken would mean no progress at all.
    if (jpeg_write_scanlines(&compressor_, &row, 1) != 1) return FailWrite(height, converted);
    ReportProgress(writeCallback_, PhaseWriting, static_cast<int>(compressor_.next_scanline) - 1,
                   height);
  }
  jpeg_finish_compress(&compressor_);
  if (!target_.Commit()) return FailWrite(height, converted);
  targetTimeSet_ = target_.ModificationTimeSet();
  ReportProgress(writeCallback_, PhaseWriting, height - 1, height);
  converted->Release();
  Close();
  return 1;
}

// Close takes the new file away; the target keeps what it held.
int JpegCodec::FailWrite(int height, Bitmap* converted) {
  converted->Release();
  ReportProgress(writeCallback_, PhaseWriting, height - 1, height);
  Close();
  return 0;
}

}  // namespace engine
