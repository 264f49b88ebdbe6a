#pragma once
#include <string>

namespace whisper_utils {

// Why a UTF-8 path cannot be read as a file: "no such file", "is a
// directory", "is not a regular file", "permission denied", or the system's
// own words for anything else. Empty when it opens for reading.
std::string fileProblem(const std::string& path);

}  // namespace whisper_utils
