#include "model/byte_source.h"

#include <cstdio>

namespace whisper_utils {

std::string firstBytes(ByteSource& source, size_t count) {
  std::string text;
  for (size_t i = 0; i < count && i < source.size(); ++i) {
    unsigned char byte = 0;
    if (!source.readAt(i, &byte, 1)) break;
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += (i ? " " : "") + std::string(hex);
  }
  return text;
}

}  // namespace whisper_utils
