/*
 * Reads a WebP file whole into memory, hands it to libwebp's demuxer and decodes the first frame
 * into a bitmap the size of the canvas. ReadHeader must run first: it fills file_, opens the
 * demuxer over it and records where the first frame lies, where its bytes are and whether the
 * bitmap needs alpha. Decode feeds those bytes to the incremental decoder in steps, reporting
 * canvas rows as they come, then copies the ICC, EXIF and XMP chunks. Reset releases the demuxer
 * and the bytes it indexes.
 */
#include "engine/readers/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <climits>
#include <cstring>

#include "engine/bitmap.h"

namespace engine {

namespace {


// The data the incremental decoder gets at a time, so rows are reported as they are decoded.
constexpr size_t kStep = 256 * 1024;

// Little-endian; the last byte is widened before its shift so bit 31 never lands in an int's sign
// bit. Example: bytes 24 00 00 00 give 36.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

}  // namespace

bool WebpReader::Sniff(const FileHead& head) {
  // Holds is false for a head shorter than 12 bytes; the size field between the two tags is
  // checked in ReadHeader.
  return head.Holds(0, "RIFF", 4) && head.Holds(8, "WEBP", 4);
}

Status WebpReader::ReadHeader(const char*) {
  uint8_t head[12];
  if (std::fread(head, 1, sizeof head, Stream()) != sizeof head) return Reason::Damaged;
  // The whole file goes to the demuxer; its RIFF size says how long it is, and a file shorter
  // than that was cut short.
  const uint64_t riffBytes = uint64_t{Le32(head + 4)} + 8;
  // The RIFF size counts from byte 8, hence the added 8: a size field of 36 means a file of 44
  // bytes.
  if (fseeko(Stream(), 0, SEEK_END) != 0) return Reason::CannotOpen;
  const off_t fileBytes = ftello(Stream());
  if (fileBytes < 0 || fseeko(Stream(), 0, SEEK_SET) != 0) return Reason::CannotOpen;
  // 20 bytes is the 12-byte header plus one 8-byte chunk header. A 40-byte file that claims 44 is
  // Damaged; bytes past riffBytes are never read.
  if (riffBytes < 20 || riffBytes > static_cast<uint64_t>(fileBytes)) return Reason::Damaged;
  if (riffBytes > INT_MAX) return Reason::TooLarge;
  // Allocate takes an int, so the INT_MAX check must come first.
  if (file_.Allocate(static_cast<int>(riffBytes)) == 0) return Reason::NoTemporaryRoom;
  if (std::fread(file_.Data(), riffBytes, 1, Stream()) != 1) return Reason::Damaged;

  const WebPData data = {file_.Data(), riffBytes};
  // The demuxer and frame_ point into file_, so file_ must stay allocated as long as demux_ is
  // kept.
  demux_ = WebPDemux(&data);
  if (demux_ == nullptr) return Reason::Damaged;
  const uint32_t width = WebPDemuxGetI(demux_, WEBP_FF_CANVAS_WIDTH);
  const uint32_t height = WebPDemuxGetI(demux_, WEBP_FF_CANVAS_HEIGHT);
  if (width < 1 || height < 1) return Reason::Damaged;
  const Status size = CheckPixelCount(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
  if (!size.Ok()) return size;
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);

  WebPIterator frame;
  // The demuxer numbers frames from 1.
  if (WebPDemuxGetFrame(demux_, 1, &frame) == 0) return Reason::Damaged;
  frameX_ = frame.x_offset;
  frameY_ = frame.y_offset;
  frameWidth_ = frame.width;
  frameHeight_ = frame.height;
  frame_ = frame.fragment.bytes;
  frameBytes_ = frame.fragment.size;
  const bool frameAlpha = frame.has_alpha != 0;
  WebPDemuxReleaseIterator(&frame);
  // Written as subtractions so no sum can overflow an int. Example: a canvas 100 wide and a frame
  // at x 90, 20 wide: 20 > 10, so Damaged.
  if (frameWidth_ < 1 || frameHeight_ < 1 || frameX_ < 0 || frameY_ < 0 ||
      frameWidth_ > width_ - frameX_ || frameHeight_ > height_ - frameY_) {
    return Reason::Damaged;
  }
  WebPBitstreamFeatures features;
  // The bitstream's own size must match the frame's, or decoding into place would write outside
  // the frame's area.
  if (WebPGetFeatures(frame_, frameBytes_, &features) != VP8_STATUS_OK ||
      features.width != frameWidth_ || features.height != frameHeight_) {
    return Reason::Damaged;
  }
  // A first frame that leaves part of the canvas uncovered leaves it transparent.
  alpha_ = frameAlpha || features.has_alpha != 0 || frameWidth_ != width_ ||
           frameHeight_ != height_;
  return {};
}

Status WebpReader::Decode() {
  const Status created = CreatePicture(width_, height_, alpha_ ? 32 : 24, 0);
  if (!created.Ok()) return created;
  Bitmap* bitmap = Picture();
  const int pixelBytes = alpha_ ? 4 : 3;
  // The frame decodes straight into its place on the canvas; the rest of the canvas stays as
  // the store starts, zero: transparent.
  uint8_t* origin = bitmap->Row(frameY_) + static_cast<size_t>(frameX_) * pixelBytes;
  // Every row's stride but the last, then only the last row's pixels. Example: stride 300, a 10 by
  // 3 frame of 3 bytes a pixel: 300 * 2 + 30 = 630.
  const size_t room = static_cast<size_t>(bitmap->Stride()) * (frameHeight_ - 1) +
                      static_cast<size_t>(frameWidth_) * pixelBytes;
  // MODE_ARGB puts the alpha byte first in each pixel.
  WebPIDecoder* decoder = WebPINewRGB(alpha_ ? MODE_ARGB : MODE_RGB, origin, room,
                                      static_cast<int>(bitmap->Stride()));
  if (decoder == nullptr) return Reason::NoTemporaryRoom;
  VP8StatusCode code = VP8_STATUS_SUSPENDED;
  int reported = 0;
  // given is the length of the prefix handed over, growing by kStep each pass. Example: a 600 KiB
  // frame is given as 256, 512, then 600 KiB. The loop ends once the decoder leaves SUSPENDED,
  // with success or an error.
  for (size_t given = 0; given < frameBytes_ && code == VP8_STATUS_SUSPENDED;) {
    given = frameBytes_ - given > kStep ? given + kStep : frameBytes_;
    code = WebPIUpdate(decoder, frame_, given);
    int lastRow = 0;
    // Null while no row has been decoded yet; the next step is tried.
    if (WebPIDecGetRGB(decoder, &lastRow, nullptr, nullptr, nullptr) == nullptr) continue;
    // reported carries over between steps, so each row is reported once, moved by frameY_ onto the
    // canvas.
    for (; reported < lastRow && reported < frameHeight_; ++reported) {
      ReportRow(frameY_ + reported);
    }
  }
  WebPIDelete(decoder);
  // Data that runs out before the frame is done leaves the code SUSPENDED, which counts as Damaged
  // too.
  if (code != VP8_STATUS_OK) return Reason::Damaged;
  KeepMetadata();
  return {};
}

void WebpReader::KeepMetadata() {
  Metadata& metadata = Picture()->Meta();
  WebPChunkIterator chunk;
  // An iterator is released only when its chunk was found.
  if (WebPDemuxGetChunk(demux_, "ICCP", 1, &chunk) != 0) {
    metadata.SetIcc(chunk.chunk.bytes, chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (WebPDemuxGetChunk(demux_, "EXIF", 1, &chunk) != 0) {
    const uint8_t* exif = chunk.chunk.bytes;
    size_t size = chunk.chunk.size;
    // Some writers keep JPEG's header in front of the TIFF structure.
    if (size >= 6 && std::memcmp(exif, "Exif\0\0", 6) == 0) {
      exif += 6;
      size -= 6;
    }
    metadata.SetExif(exif, size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (WebPDemuxGetChunk(demux_, "XMP ", 1, &chunk) != 0) {
    metadata.SetXmp(chunk.chunk.bytes, chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
}

// The demuxer is deleted before the bytes it indexes are freed.
void WebpReader::Reset() {
  if (demux_ != nullptr) WebPDemuxDelete(demux_);
  demux_ = nullptr;
  file_.Free();
  alpha_ = false;
  frameX_ = frameY_ = frameWidth_ = frameHeight_ = 0;
  frame_ = nullptr;
  frameBytes_ = 0;
}

}  // namespace engine
