#pragma once
// What every format reader of the loader chain does, and the part they all share.
//
// Which reader takes a file. The chain asks its readers in a fixed order; the first whose Open
// gives 1 has claimed the file and has the last word: its Read decides, and no later reader is
// asked, whatever Read finds. So Open claims a file only when
//   - the file's signature is the reader's format, and
//   - its header, checked whole before anything is allocated, describes a picture this reader
//     decodes (sizes, depths, layouts it knows).
// Open refuses (0) otherwise, and says why in LastStatus(): NotThisFormat when the signature is
// another format's; Damaged, Unsupported (with the variant named) or TooLarge when the file is
// this format's but cannot be read, so that a file no reader takes is reported by the reason of
// the reader it belongs to. A picture of more pixels than the bitmap's PixelLimit is TooLarge.
// What only the data can show (data cut short or broken, no room for the pixel store) fails Read
// with its reason.
//
// Claims backed by data. A header is a promise the file must keep: before a reader makes its
// picture (and so claims memory and temporary disk for it), it checks that the file can hold the
// data for it where the format bounds that: uncompressed rows must all be there, compressed ones
// cannot come from fewer bytes than the codec's best ratio allows. A file that cannot fails Read
// as Damaged before anything is claimed; a few hundred bytes never cost gigabytes.
//
// Which files are a format's own its sniff decides, by the file's first bytes (SourceFile): Open
// refuses every other file as NotThisFormat before the format reads a byte of it, so a reader
// never takes apart a file its sniff did not know. The loader chain asks only the readers whose
// sniff knows the file.
//
// The shared part opens the file (a regular file only, never waiting on a pipe) or takes one
// the caller opened, sniffs it, remembers the bitmap and the callback, reports the closing
// progress of every Read that follows a successful Open, clears the bitmap's metadata before
// decoding, and closes whatever happens. A format supplies its sniff, ReadHeader, Decode and
// Reset.
#include <cstdint>
#include <cstdio>

#include "engine/progress.h"
#include "engine/source_file.h"
#include "engine/status.h"

namespace engine {

class Bitmap;

class ImageReader {
 public:
  explicit ImageReader(Sniff sniff) : sniff_(sniff) {}
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;
  virtual ~ImageReader();

  // 1 when the reader takes the file; it stays open, remembering the bitmap and the callback.
  // 0 otherwise, the reader closed.
  int Open(const char* path, Bitmap* bitmap, ProgressCallback callback);
  // The same for a file the caller opened, which the reader reads from and leaves open: the
  // loader chain opens a file once for every reader it asks.
  int Open(SourceFile* file, Bitmap* bitmap, ProgressCallback callback);
  // Decodes into the bitmap given to Open, and replaces its metadata with the file's (none for a
  // format that holds none); 1 on success. Always closes.
  int Read();
  // Closes the file, drops decoder state and resets every field; safe at any time. Returns 1.
  // LastStatus() stays as the last Open or Read left it.
  int Close();

  // Why the last Open or Read gave 0; Ok after a 1, or Incomplete after a Read of data that
  // ended early, which still gives 1.
  const Status& LastStatus() const { return status_; }

 protected:
  // Checks the whole header of a file the sniff knows; the stream stands at offset 0. Sets
  // width_ and height_ as the header gives them (the closing progress report uses them).
  virtual Status ReadHeader(const char* path) = 0;
  // Decodes the picture into Picture(); reports its rows with ReportRow.
  virtual Status Decode() = 0;
  // Drops everything the format keeps of one file; called by Close, also on a closed reader.
  virtual void Reset() = 0;

  // Open on a closed reader: for readers whose own Open sets something up after closing.
  int Claim(const char* path, Bitmap* bitmap, ProgressCallback callback);

  FILE* Stream() const { return file_->Stream(); }
  FileHead Head() const { return file_->Head(); }
  Bitmap* Picture() const { return bitmap_; }
  ProgressCallback Callback() const { return callback_; }
  void ReportRow(int row) const { ReportProgress(callback_, PhaseReading, row, height_); }
  // The bitmap made anew for the picture: TooLarge beyond the pixel limit or for a size no store
  // holds, TooManyOpenFiles or NoTemporaryRoom when there is no store to be had.
  Status CreatePicture(int width, int height, int bitsPerPixel, int paletteCount) const;
  // TooLarge for a picture of more pixels than the bitmap takes; Ok otherwise. Open checks the
  // header's size with it after ReadHeader; a reader whose ReadHeader already decodes calls it
  // first.
  Status CheckPixelCount(uint64_t width, uint64_t height) const;
  // Bytes in the open file, found without moving the stream; 0 when unknown.
  uint64_t FileBytes() const;
  // Whether the file can give units of the picture at no more than perByte units from each of
  // its bytes: the claim-backed-by-data check.
  bool FileCanHold(uint64_t units, uint64_t perByte) const;

  // The picture's size as the header gives it.
  int width_ = 0;
  int height_ = 0;

 private:
  int Claim(SourceFile* file, Bitmap* bitmap, ProgressCallback callback);
  Status Begin(SourceFile* file, Bitmap* bitmap, ProgressCallback callback);

  const Sniff sniff_;
  SourceFile own_;             // the file Open(path) opened
  SourceFile* file_ = nullptr;  // the file being read: own_, or the caller's
  Bitmap* bitmap_ = nullptr;
  ProgressCallback callback_ = nullptr;
  bool opened_ = false;
  Status status_;
};

}  // namespace engine
