/*
 * Feeds hand-made byte buffers to convertPcm16ToFloat and compares the floats without a tolerance.
 * That works because each expected value is a 16-bit integer divided by 32768, which a float holds
 * without rounding. The cases pin down the byte order and scale, an odd number of samples, and two
 * edge inputs: an odd byte length, which must throw, and an empty buffer, which must not.
 */
#include "audio/pcm_convert.h"

#include <gtest/gtest.h>

#include <stdexcept>

using whisper_utils::convertPcm16ToFloat;

namespace {

TEST(ConvertPcm16, LittleEndianSamplesScaledBy2ToTheMinus15) {
  struct Case {
    uint8_t lo, hi;
    float expected;
  };
  // The pair 00 01 tells the byte orders apart: low byte first it is 256, and 256 / 32768 =
  // 0.0078125, while high byte first it would be 1.
  const Case cases[] = {
      {0x00, 0x80, -1.0f},      {0xFF, 0x7F, 0.999969482421875f},
      {0x00, 0x40, 0.5f},       {0xFF, 0xFF, -0.000030517578125f},
      {0x00, 0x00, 0.0f},       {0x01, 0x00, 0.000030517578125f},
      {0x00, 0x01, 0.0078125f},
  };
  for (const Case& c : cases) {
    const uint8_t bytes[] = {c.lo, c.hi};
    const std::vector<float> samples = convertPcm16ToFloat(bytes, 2);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0], c.expected) << std::hex << int(c.lo) << " " << int(c.hi);
  }
}

TEST(ConvertPcm16, OddSampleCountConvertsEverySample) {
  std::vector<uint8_t> bytes;
  // 17 is one more than a multiple of 2, 4, 8 and 16, so a conversion working in blocks of such a
  // size has a sample left over.
  for (int i = 0; i < 17; ++i) {
    // Steps down from 32768 at i = 0 to -32768 at i = 16; i = 1 gives 28672, which is 0.875.
    const auto value = static_cast<uint16_t>(-4096 * (i - 8));
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  const std::vector<float> samples = convertPcm16ToFloat(bytes.data(), bytes.size());
  ASSERT_EQ(samples.size(), 17u);
  for (int i = 0; i < 17; ++i) {
    const float expected = i == 0 ? -1.0f : (8 - i) * 0.125f;  // 32768 wraps to -32768
    EXPECT_EQ(samples[i], expected) << "sample " << i;
  }
}

TEST(ConvertPcm16, OddByteLengthsThrow) {
  const uint8_t bytes[5] = {};
  for (size_t length : {1, 3, 5}) {
    try {
      convertPcm16ToFloat(bytes, length);
      ADD_FAILURE() << length << " bytes converted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Audio buffer size must be even for 16-bit PCM");
    }
  }
}

TEST(ConvertPcm16, EmptyInputGivesNoSamples) { EXPECT_TRUE(convertPcm16ToFloat(nullptr, 0).empty()); }

}  // namespace
