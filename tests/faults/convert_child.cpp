// Converts one picture again and again in a process of its own, for tests that kill it part way:
//   convert_child engine|single SOURCE TARGET [TIMES]
// TIMES 0 (the default) means until the process is killed. Exits 0 when the last conversion
// succeeded. A process of its own also keeps GraphicsMagick's threads out of the test's forks.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/convert.h"
#include "platform/gdiplus.h"
#include "single/gdiplus_converter.h"

using namespace engine;

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const bool engine = std::strcmp(argv[1], "engine") == 0;
  const long times = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 0;
  if (!engine) {
    uintptr_t token = 0;
    gdiplus::GdiplusStartupInput input{1, nullptr, 0, 0};
    if (gdiplus::GdiplusStartup(&token, &input, nullptr) != gdiplus::Ok) return 2;
  }
  bool converted = false;
  for (long i = 0; times == 0 || i < times; ++i) {
    converted = engine ? ConvertToJpeg(argv[2], argv[3], false, 75, true, 0) == Success
                       : ConvertWithGdiplus(argv[2], argv[3], 2);
  }
  return converted ? 0 : 1;
}
