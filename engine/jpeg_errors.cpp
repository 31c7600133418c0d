#include "engine/jpeg_errors.h"

#include <jerror.h>

namespace engine {

namespace {

[[noreturn]] void ExitToErrorReturn(j_common_ptr info) {
  // The engine shows nothing; the message is formatted as libjpeg expects, then dropped.
  char message[JMSG_LENGTH_MAX];
  info->err->format_message(info, message);
  auto* record = reinterpret_cast<JpegErrorReturn*>(info->err);
  record->trouble->failure = info->err->msg_code;
  record->trouble->failureParameter = info->err->msg_parm.i[0];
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
      reinterpret_cast<JpegErrorReturn*>(info->err)->trouble->dataLost = true;
      break;
    default:
      break;
  }
}

}  // namespace

jpeg_error_mgr* InstallErrorReturn(JpegErrorReturn* record, JpegTrouble* trouble) {
  jpeg_std_error(&record->manager);
  record->manager.error_exit = ExitToErrorReturn;
  record->manager.emit_message = NoteWarning;
  record->trouble = trouble;
  return &record->manager;
}

}  // namespace engine
