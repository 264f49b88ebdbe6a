#include "platform/file_paths.h"

namespace platform {

std::FILE* openForReading(const std::string& utf8Path) { return std::fopen(utf8Path.c_str(), "rb"); }

}  // namespace platform
