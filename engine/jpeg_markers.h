#pragma once
// How a JPEG file keeps its metadata: the headers of the segments the reader takes apart and the
// writer puts together.
#include <cstddef>
#include <cstdint>

namespace engine {

constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // with its zero: 29 bytes
constexpr char kExtendedXmpNamespace[] = "http://ns.adobe.com/xmp/extension/";
constexpr char kIccHeader[] = "ICC_PROFILE";  // with its zero, then the chunk's number and count
constexpr size_t kIccHeaderBytes = sizeof kIccHeader + 2;

}  // namespace engine
