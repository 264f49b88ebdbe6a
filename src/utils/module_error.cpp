/*
 * Carries error details and words the messages about files.
 */
#include "utils/module_error.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace whisper_utils {

// The base is initialised before detail_, so the message is copied before detail is moved from.
ModuleError::ModuleError(ErrorDetail detail) : std::runtime_error(detail.message), detail_(std::move(detail)) {}

ErrorDetail detailOf(const std::exception& error) {
  // A ModuleError keeps its own detail; any other exception is reported as internal.
  if (const auto* own = dynamic_cast<const ModuleError*>(&error)) return own->detail();
  return ErrorDetail{error.what(), error_code::kInternal, ""};
}

std::string aboutFile(const std::string& path, const std::string& reason) {
  if (path.empty()) return "the empty path: " + reason;
  if (path == "-") return "standard input: " + reason;
  return path + ": " + reason;
}

std::string firstBytes(const unsigned char* bytes, size_t size) {
  std::string text = "first bytes";
  for (size_t i = 0; i < std::min<size_t>(size, 8); ++i) {
    // Room for a space, two hex digits and the terminator.
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
    text += hex;
  }
  return text;
}

}  // namespace whisper_utils
