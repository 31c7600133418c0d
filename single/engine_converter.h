#pragma once
// The single panel's formats that GDI+ has no encoder for (WebP, AVIF, JPEG XL): the picture read
// and written by the engine, as the batch writes them.
#include <string>

#include "engine/target_format.h"

// Reads any picture the engine knows at source and writes it at target in format, at quality 75
// and full size with every tag it carries, turned upright as the format needs. True exactly when
// the target was written. A target that is the source itself, under any name, is refused and
// left as it is. The target takes the source's modification time before it gets its name;
// *timeKept (when given) says whether it did.
bool ConvertWithEngine(const std::string& source, const std::string& target,
                       engine::TargetFormat format, bool* timeKept = nullptr);
