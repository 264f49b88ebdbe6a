#include "utils/model_file_check.h"

#include <cstdint>
#include <fstream>

namespace whisper_utils {
namespace {

constexpr uint32_t kGgmlMagic = 0x67676d6c;

bool hasGgmlMagic(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint32_t magic = 0;
  return in.read(reinterpret_cast<char*>(&magic), sizeof magic) && magic == kGgmlMagic;
}

}  // namespace

bool isLoadableWhisperModel(const std::string& path) { return hasGgmlMagic(path); }
bool isLoadableVadModel(const std::string& path) { return hasGgmlMagic(path); }

}  // namespace whisper_utils
