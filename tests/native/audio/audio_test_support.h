#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace audio_test {

std::string fixture(const std::string& name);
std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A canonical PCM WAV file; dataSize is what the header announces, which
// need not be the size of the payload that follows.
std::vector<uint8_t> wavBytes(uint32_t rate, uint16_t channels, uint32_t dataSize, const std::vector<uint8_t>& payload);

// The 16-bit samples of a canonical PCM WAV file.
std::vector<int16_t> wavSamples16(const std::vector<uint8_t>& wav);

// Largest normalised cross-correlation of a and b over shifts of up to maxLag.
double bestCorrelation(const std::vector<float>& a, const std::vector<float>& b, int maxLag);

// Runs loadAudioFile and returns what it wrote to standard error.
struct LoadResult {
  std::vector<float> samples;
  std::string error;   // the thrown message, empty on success
  std::string reason;  // the error's reason sentence
  std::string stderrText;
};
LoadResult load(const std::string& path);

// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace audio_test
