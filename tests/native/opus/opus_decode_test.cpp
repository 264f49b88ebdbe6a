// Opus in Ogg and in WebM decodes to the sound it was made from, sample for
// sample in time: the pre-skip and the end trimming leave the length of the
// original 16 kHz recording and no shift.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/audio_test_support.h"
#include "audio/common_whisper.h"

namespace {

using audio_test::fixture;

// The shift of b against a (within maxLag samples) that correlates best.
int bestLag(const std::vector<float>& a, const std::vector<float>& b, int maxLag) {
  int best = 0;
  double bestSum = -1e300;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double sum = 0;
    for (size_t i = static_cast<size_t>(maxLag); i + static_cast<size_t>(maxLag) < a.size() && i < b.size(); ++i) {
      const long j = static_cast<long>(i) + lag;
      if (j >= 0 && static_cast<size_t>(j) < b.size()) sum += double(a[i]) * b[static_cast<size_t>(j)];
    }
    if (sum > bestSum) {
      bestSum = sum;
      best = lag;
    }
  }
  return best;
}

TEST(OpusDecode, OggAndWebmLineUpWithTheOriginal) {
  const std::vector<float> original = whisper_utils::loadAudioFile(fixture("speech_16k_s16.wav"));
  for (const char* name : {"speech.opus", "speech.webm"}) {
    SCOPED_TRACE(name);
    const std::vector<float> decoded = whisper_utils::loadAudioFile(fixture(name));
    // Within 2 samples (0.125 ms) of the original's length, not shifted by more.
    EXPECT_LE(std::abs(static_cast<long>(decoded.size()) - static_cast<long>(original.size())), 2);
    EXPECT_LE(std::abs(bestLag(original, decoded, 480)), 2);
    EXPECT_GT(audio_test::bestCorrelation(original, decoded, 4), 0.9);
  }
}

}  // namespace
