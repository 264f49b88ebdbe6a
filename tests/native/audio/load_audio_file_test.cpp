/*
 * Checks the samples decoded from valid audio: their number, their scale and their likeness to one
 * reference recording. The 16-bit fixture is compared with its raw PCM, and other fixtures are
 * then measured against it, by difference where samples line up and by correlation where
 * resampling or lossy coding may shift them. The last two tests vary the argument instead, with
 * misleading file names and with audio bytes in place of a path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "audio/common_whisper.h"
#include "audio_test_support.h"

using namespace audio_test;

namespace {

constexpr size_t kReferenceLength = 16000;  // speech_16k_s16.wav: one second

// Decoded on first use and then shared. If that load throws, the static stays uninitialised and
// the next call tries again.
const std::vector<float>& reference() {
  static const std::vector<float> samples = whisper_utils::loadAudioFile(fixture("speech_16k_s16.wav"));
  return samples;
}

TEST(LoadAudioFile, Pcm16MonoAt16kGivesOneScaledFloatPerSample) {
  const std::vector<int16_t> pcm = wavSamples16(readBytes(fixture("speech_16k_s16.wav")));
  const std::vector<float>& samples = reference();
  ASSERT_EQ(samples.size(), pcm.size());
  ASSERT_EQ(samples.size(), kReferenceLength);
  for (size_t i = 0; i < pcm.size(); ++i) {
    // Exact equality holds because 32768 is a power of two, so the division loses no bits of a
    // 16-bit value: -16384 gives exactly -0.5.
    ASSERT_EQ(samples[i], pcm[i] / 32768.0f) << "sample " << i;
  }
}

TEST(LoadAudioFile, WavSampleFormatsMatchThe16BitOriginal) {
  struct Case {
    const char* file;
    float tolerance;
  };
  // One 8-bit step is about 1/128 of full scale, so 1/64 allows two. The wider formats can hold
  // 16-bit values without loss and need room for rounding alone.
  const Case cases[] = {
      {"speech_16k_u8.wav", 1.0f / 64},  // the decoder scales 8-bit by 1/127.5
      {"speech_16k_s24.wav", 1e-6f},
      {"speech_16k_s32.wav", 1e-6f},
      {"speech_16k_f32.wav", 1e-6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<float> samples = whisper_utils::loadAudioFile(fixture(c.file));
    ASSERT_EQ(samples.size(), kReferenceLength);
    float worst = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      worst = std::max(worst, std::fabs(samples[i] - reference()[i]));
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST(LoadAudioFile, StereoAt44kIsDownmixedAndResampledToTheAnnouncedLength) {
  const std::vector<float> samples = whisper_utils::loadAudioFile(fixture("speech_44k_stereo.wav"));
  EXPECT_EQ(samples.size(), 8000u);  // 22050 frames at 44.1 kHz
  // The stereo fixture lasts half a second, so it is compared with the first half of the
  // reference. A shift of up to 8 samples, half a millisecond, is tolerated.
  const std::vector<float> head(reference().begin(), reference().begin() + 8000);
  EXPECT_GT(bestCorrelation(samples, head, 8), 0.98);
}

TEST(LoadAudioFile, CompressedFormatsCarryTheOriginalSound) {
  struct Case {
    const char* file;
    double minCorrelation;
  };
  const Case cases[] = {{"speech.flac", 0.999}, {"speech.mp3", 0.9}, {"speech.ogg", 0.9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<float> samples = whisper_utils::loadAudioFile(fixture(c.file));
    // The length may differ by 1300 samples, about 81 ms, and the search below covers shifts of
    // 1500, about 94 ms, because lossy codecs can add samples at the ends.
    EXPECT_NEAR(static_cast<double>(samples.size()), kReferenceLength, 1300);
    EXPECT_GT(bestCorrelation(samples, reference(), 1500), c.minCorrelation);
  }
}

// Each row stores a fixture under another name; the content decides the decoder.
TEST(LoadAudioFile, NameDoesNotDecideTheFormat) {
  struct Case {
    const char* source;
    const char* storedAs;
  };
  // A name ending in a dash must not be taken for the lone dash that means standard input, and the
  // last name takes characters outside ASCII through the path handling.
  const Case cases[] = {
      {"speech_16k_s16.wav", "SPEECH.WAV"}, {"speech.mp3", "speech.wav"},
      {"speech.flac", "speech.ogg"},        {"speech.ogg", "speech"},
      {"speech_16k_s16.wav", "take-"},      {"speech_16k_s16.wav", u8"r\u00e9union \u00fc\u65e5.wav"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedAs);
    const std::string path = dir.path(c.storedAs);
    writeBytes(path, readBytes(fixture(c.source)));
    const std::vector<float> samples = whisper_utils::loadAudioFile(path);
    EXPECT_EQ(samples, whisper_utils::loadAudioFile(fixture(c.source)));
    EXPECT_GT(bestCorrelation(samples, reference(), 1500), 0.9);
  }
}

TEST(LoadAudioFile, PathThatNamesNoFileIsTriedAsAudioData) {
  std::vector<uint8_t> payload;
  for (int i = 0; i < 300; ++i) {
    payload.push_back(0x00);
    // With the low byte 0, the pairs read as -16384 for even i and 16384 for odd i, which scale to
    // -0.5 and 0.5.
    payload.push_back(i % 2 ? 0x40 : 0xC0);
  }
  const std::vector<uint8_t> wav = wavBytes(16000, 1, static_cast<uint32_t>(payload.size()), payload);
  // Building the string from iterators keeps the zero bytes; a C string would end at the first
  // one, inside the header.
  const std::vector<float> samples = whisper_utils::loadAudioFile(std::string(wav.begin(), wav.end()));
  ASSERT_EQ(samples.size(), 300u);
  EXPECT_EQ(samples[0], -0.5f);
  EXPECT_EQ(samples[1], 0.5f);
}

}  // namespace
