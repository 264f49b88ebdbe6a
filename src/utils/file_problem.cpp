/*
 * Finds a short reason why a path cannot be read, going from the cheap checks to an actual open.
 * The file type is settled before opening, so only a regular file gets that far.
 */
#include "utils/file_problem.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/file_paths.h"

namespace whisper_utils {
namespace {

std::string describe(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return "no such file";
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return "permission denied";
  }
  std::string text = error.message();
  // Lower-cased to match the fixed phrases: "Input/output error" becomes "input/output error".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string fileProblem(const std::string& path) {
  if (path.empty()) return "no such file";
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(std::filesystem::u8path(path), error);
  if (error) return describe(error);
  if (std::filesystem::is_directory(status)) return "is a directory";
  if (!std::filesystem::is_regular_file(status)) return "is not a regular file";
  // Cleared so that an error left by an earlier call is not reported for this open.
  errno = 0;
  std::FILE* file = platform::openForReading(path);
  if (file == nullptr) {
    return errno != 0 ? describe(std::error_code(errno, std::generic_category())) : "cannot be opened";
  }
  std::fclose(file);
  return "";
}

}  // namespace whisper_utils
