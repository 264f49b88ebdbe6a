/*
 * Makes, reads and compares audio for the tests, and runs the loader so that its failures can be
 * checked as values. A WAV file is assembled byte by byte with the little-endian put helpers, and
 * its samples are recovered by walking the chunks with get32. load turns exceptions and captured
 * standard error into a LoadResult. Files made by a test go into a TempDir, which deletes them
 * when it goes out of scope.
 */
#include "audio_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "audio/common_whisper.h"

namespace audio_test {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return (fs::path(WHISPER_NAPI_FIXTURES) / "audio" / name).string(); }

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(fs::u8path(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, since it leaves the stream in a failed state that the write
  // does not clear.
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void putTag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// The top byte is widened to unsigned before its shift, because 0x80 or more shifted by 24 would
// overflow the int it promotes to. The caller makes sure that four bytes exist at the offset.
uint32_t get32(const std::vector<uint8_t>& in, size_t at) {
  return in[at] | in[at + 1] << 8 | in[at + 2] << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}

}  // namespace

std::vector<uint8_t> wavBytes(uint32_t rate, uint16_t channels, uint32_t dataSize,
                              const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out;
  putTag(out, "RIFF");
  // After this field come 4 bytes of WAVE, 24 of the fmt chunk and 8 of the data header, 36 in
  // all, then the payload. The real payload is counted, even where dataSize announces another
  // length.
  put32(out, static_cast<uint32_t>(36 + payload.size()));
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, channels);
  put32(out, rate);
  put32(out, rate * channels * 2);
  put16(out, static_cast<uint16_t>(channels * 2));
  put16(out, 16);
  putTag(out, "data");
  put32(out, dataSize);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<int16_t> wavSamples16(const std::vector<uint8_t>& wav) {
  size_t at = 12;
  while (at + 8 <= wav.size() && std::memcmp(&wav[at], "data", 4) != 0) at += 8 + get32(wav, at + 4);
  if (at + 8 > wav.size()) throw std::runtime_error("no data chunk");
  // The announced size is capped at the bytes that follow: a header claiming 32000 over a payload
  // of 2000 gives 1000 samples. An odd last byte is dropped.
  const size_t count = std::min<size_t>(get32(wav, at + 4), wav.size() - at - 8) / 2;
  std::vector<int16_t> samples(count);
  std::memcpy(samples.data(), &wav[at + 8], count * 2);  // the test hosts are little-endian
  return samples;
}

namespace {

// Pairs a[i] with b[i + lag] and sums the energies over the overlap alone, so samples shifted out
// do not lower the score. Silence or no overlap gives 0 instead of a division by zero.
double correlationAt(const std::vector<float>& a, const std::vector<float>& b, int lag) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const long j = static_cast<long>(i) + lag;
    if (j < 0 || j >= static_cast<long>(b.size())) continue;
    ab += double(a[i]) * b[j];
    aa += double(a[i]) * a[i];
    bb += double(b[j]) * b[j];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

}  // namespace

double bestCorrelation(const std::vector<float>& a, const std::vector<float>& b, int maxLag) {
  double best = -1.0;
  for (int lag = -maxLag; lag <= maxLag; ++lag) best = std::max(best, correlationAt(a, b, lag));
  return best;
}

LoadResult load(const std::string& path) {
  LoadResult result;
  // Capture starts before the try and ends after the handlers, so text written before a throw is
  // kept. GoogleTest allows one capture of standard error at a time, so calls must not overlap.
  testing::internal::CaptureStderr();
  try {
    result.samples = whisper_utils::loadAudioFile(path);
  } catch (const whisper_utils::AudioFileError& e) {
    result.error = e.what();
    result.reason = e.reason();
  } catch (const std::runtime_error& e) {
    result.error = e.what();
  }
  result.stderrText = testing::internal::GetCapturedStderr();
  return result;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  root_ = fs::temp_directory_path() / ("whisper-napi-audio-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  fs::create_directories(root_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports a file system error instead of throwing it, which in a
  // destructor would end the program.
  fs::remove_all(root_, ignored);
}

std::string TempDir::path(const std::string& name) const { return (root_ / name).string(); }

}  // namespace audio_test
