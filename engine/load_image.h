#pragma once
// The loader chain: asks every reader of the engine, in a fixed order, to read a picture file.
#include "engine/status.h"

namespace engine {

class Bitmap;

// Success with the picture in bitmap (as the accepting reader made it), SourceMissing when
// nothing exists at the path, or FormatNotRecognised (values of ConvertResult). why, when given,
// says why a picture was not read: the reason of the reader that claimed the file, else the first
// reason other than NotThisFormat that a reader gave for its refusal.
int LoadImage(const char* path, Bitmap* bitmap, Status* why = nullptr);

}  // namespace engine
