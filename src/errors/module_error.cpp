/*
 * Carries a failure's detail through C++ exceptions and words the reasons about files.
 */
#include "errors/module_error.h"

#include <utility>

namespace whisper_utils {

// The base class is built first, so it copies the message before the detail is moved from.
ModuleError::ModuleError(ErrorDetail detail) : std::runtime_error(detail.message), detail_(std::move(detail)) {}

ErrorDetail detailOf(const std::exception& error) {
  if (const auto* own = dynamic_cast<const ModuleError*>(&error)) return own->detail();
  return ErrorDetail{error.what(), error_code::kInternal, ""};
}

std::string aboutFile(const std::string& path, const std::string& reason) {
  if (path.empty()) return "the empty path: " + reason;
  if (path == "-") return "standard input: " + reason;
  return path + ": " + reason;
}

}  // namespace whisper_utils
