/*
 * Fuzzes HeifReader through the shared reader fuzzer, ignoring libdav1d leaks.
 */
#include "engine/bitmap.h"
#include "engine/readers/heif_reader.h"
#include "fuzz_support.h"
#include "libheif_leak_suppression.h"

using namespace engine;

ZEPHLORA_READER_FUZZER(HeifReader)
