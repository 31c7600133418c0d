#pragma once
// What the writers of the formats beyond JPEG share: their settings, the samples they take row by
// row, and the reasons they give. One file per format beside this one, each with one function
// that writes a picture with its metadata, whole or not at all, through platform::TargetFile.
#include <cstddef>
#include <cstdint>

#include "engine/bitmap.h"
#include "engine/status.h"
#include "platform/file_times.h"
#include "platform/target_file.h"

namespace engine {

struct WriterSettings {
  int quality = 75;   // 1..100, mapped onto each encoder's own scale
  bool grey = false;  // grey levels only
  // The modification time the file takes before it gets its name; null for the time it is
  // written at. *timeSet, when given, says after a write whether it took it (true when none was
  // asked), as JpegWriter::TargetTimeSet does.
  const platform::FileTime* targetTime = nullptr;
  bool* timeSet = nullptr;
};

// The samples of a row as an encoder takes them, 8 bits each.
enum class SampleLayout { Grey = 1, GreyAlpha = 2, Rgb = 3, Rgba = 4 };

inline int ChannelsOf(SampleLayout layout) { return static_cast<int>(layout); }
inline bool HasAlpha(SampleLayout layout) {
  return layout == SampleLayout::GreyAlpha || layout == SampleLayout::Rgba;
}
inline bool IsGrey(SampleLayout layout) {
  return layout == SampleLayout::Grey || layout == SampleLayout::GreyAlpha;
}

// A picture a writer can read rows from: 8-bit grey, 24-bit or 32-bit. Palette and 16-bit
// pictures are converted into *converted; the status says why when there was no store for it.
const Bitmap* DirectPicture(const Bitmap& picture, Bitmap* converted, Status* status);

// How a direct picture is written: with alpha only when some pixel is not opaque, in grey when
// asked or when the picture is grey and the format holds grey samples.
SampleLayout LayoutFor(const Bitmap& direct, bool grey, bool formatHoldsGrey);

// Row y of a direct picture in the layout; grey levels as Bitmap's conversions make them, also
// in the three colour samples when greyLevels is set (formats that hold no grey samples).
void RowAs(const Bitmap& direct, int y, SampleLayout layout, bool greyLevels, uint8_t* out);

// Whether a colour profile describes samples of this kind: an RGB profile colour samples, a grey
// one grey samples. Others are left out of the target, as they would show it wrongly.
bool ProfileFits(const uint8_t* profile, size_t size, bool colour);

// Opens the target's new file, to take the settings' time; false with the reason otherwise: the
// process out of descriptors, a name too long, or the folder's fault.
bool OpenTarget(platform::TargetFile* target, const char* path, const WriterSettings& settings,
                Status* status);
// Gives the whole new file the target's name and says whether it took the time; CannotWrite
// when it could not.
Status CommitTarget(platform::TargetFile* target, const WriterSettings& settings);

}  // namespace engine
