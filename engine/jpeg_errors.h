#pragma once
// libjpeg's fatal errors and warnings, for the JPEG reader and the JPEG writer alike.
//
// A fatal error comes back through longjmp into the operation that installed the error return.
// The frames that call setjmp hold no C++ object that owns anything, and every local they change
// after setjmp is dead once the jump lands. What the handlers learn goes to the caller's fields,
// outside the frame that the jump leaves.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace engine {

// What libjpeg said of the picture: the fatal error's message code (0 for none) and its first
// parameter, and whether a warning said data was missing or broken.
struct JpegTrouble {
  int failure = 0;
  int failureParameter = 0;
  bool dataLost = false;
};

// The manager comes first, so libjpeg's error pointer is also the record's address.
struct JpegErrorReturn {
  jpeg_error_mgr manager;
  jmp_buf jump;
  JpegTrouble* trouble;
};

// Fills the record: libjpeg's standard manager, whose fatal error jumps to record->jump and whose
// warnings are counted silently into trouble. Returns the manager for the object's err field.
jpeg_error_mgr* InstallErrorReturn(JpegErrorReturn* record, JpegTrouble* trouble);

}  // namespace engine
