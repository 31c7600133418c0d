#pragma once
// Why the engine could not do what it was asked. The operations keep the 1/0 (or ConvertResult)
// results the program is built on; a Status beside them says why, and travels unchanged from
// the place that found out to the report a user reads.
//
// One reason goes with a success: Incomplete. A JPEG file whose data ends early or breaks off is
// still read, libjpeg making up what is missing, and converted; ConvertToJpeg then gives Success
// and the status Incomplete, so a report can say that only the readable part was converted. Ok()
// stays "no fault at all": a caller tells "converted but incomplete" by the result Success
// together with Incomplete().
#include <cstdint>

namespace engine {

enum class Reason : uint8_t {
  None,              // done
  NotThisFormat,     // a reader's refusal: the file is not in its format at all
  SourceMissing,     // nothing at the path, or a link that leads nowhere
  CannotOpen,        // the file is there but cannot be opened or read (permission, I/O error)
  TooManyOpenFiles,  // the process or the system has no file descriptor left
  Damaged,           // in the reader's format, but its header or data is broken or cut short
  Unsupported,       // in the reader's format, in a variant it does not decode (see Variant)
  TooLarge,          // more pixels than the pixel limit allows, or than a pixel store holds
  NoTemporaryRoom,   // no pixel store: the temporary folder is missing, not writable or full
  CannotWrite,       // the target could not be written whole
  NameTooLong,       // the target's name is longer than its file system takes
  BadArgument,       // a path is missing, or a setting out of its range
  Incomplete,        // read and converted, but the file's data ended early: only what was there
  TooLargeForFormat,  // larger than the target format holds (the variant names its limit)
  EncoderFailed,      // the target format's encoder gave up (the variant says which and why)
};

// A variant of a format that a reader does not decode, named in the program's language and in
// English (for machine-read reports). Always static text.
struct Variant {
  const char* chinese;
  const char* english;
};

class Status {
 public:
  constexpr Status() = default;
  constexpr Status(Reason reason, const Variant* variant = nullptr)  // NOLINT: a reason is a status
      : reason_(reason), variant_(variant) {}

  constexpr bool Ok() const { return reason_ == Reason::None; }
  // Read (and converted) all the same, from data that ended early; see the top of this file.
  constexpr bool Incomplete() const { return reason_ == Reason::Incomplete; }
  // A picture came of it: Ok, or Incomplete.
  constexpr bool HasPicture() const { return Ok() || Incomplete(); }
  constexpr Reason Why() const { return reason_; }
  // The variant of an Unsupported status; null when none is named.
  constexpr const Variant* Which() const { return variant_; }

 private:
  Reason reason_ = Reason::None;
  const Variant* variant_ = nullptr;
};

// Reasons that lie in the machine rather than the file: every other reader would meet them too.
constexpr bool IsEnvironmental(Reason reason) {
  return reason == Reason::SourceMissing || reason == Reason::CannotOpen ||
         reason == Reason::TooManyOpenFiles || reason == Reason::BadArgument;
}

}  // namespace engine
