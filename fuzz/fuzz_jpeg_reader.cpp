/*
 * Fuzzes JpegReader through the shared reader fuzzer of fuzz_support.h.
 */
#include "engine/bitmap.h"
#include "engine/jpeg_reader.h"
#include "fuzz_support.h"

using namespace engine;

ZEPHLORA_READER_FUZZER(JpegReader)
