/*
 * Checks what loading does with input that is missing, empty, random, cut short, mislabelled in
 * length or unreadable. expectFailure demands the exact message and the failing stage on standard
 * error, while expectFailureOrDecodable accepts either outcome within bounds. Damaged files are
 * made in a TempDir, from fixture bytes that are cut or have their announced length patched, or
 * from generated headers and noise. The permission test forks, so that the user can change without
 * affecting the other tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "audio_test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace audio_test;

namespace {

// Both texts stop at the opening parenthesis, which keeps the detail printed after it out of the
// comparison.
const std::string kOpenFailure = "error: failed to read audio data as wav (";
const std::string kReadFailure = "error: failed to read the frames of the audio data (";

void expectFailure(const std::string& path, const std::string& reason) {
  const LoadResult r = load(path);
  EXPECT_TRUE(r.samples.empty());
  EXPECT_EQ(r.error, "Failed to load audio file: " + path);
  // A reverse search from position 0 can match only at the start, so nothing may be printed before
  // the reason. The thrown message is the same for both stages, and this prefix tells them apart.
  EXPECT_EQ(r.stderrText.rfind(reason, 0), 0u) << r.stderrText;
  EXPECT_EQ(r.stderrText.back(), '\n');
}

// Damaged input either fails with the exact message or yields what decodes:
// finite samples, never more than the intact file would give.
void expectFailureOrDecodable(const std::string& path, size_t intactLength) {
  const LoadResult r = load(path);
  if (!r.error.empty()) {
    EXPECT_EQ(r.error, "Failed to load audio file: " + path);
    return;
  }
  EXPECT_LE(r.samples.size(), intactLength);
  // The bound is 4 rather than 1, so samples somewhat over full scale pass. The assertion leaves
  // at the first bad sample, which avoids thousands of failures for one file.
  for (float s : r.samples) ASSERT_TRUE(std::isfinite(s) && std::fabs(s) <= 4.0f);
}

TEST(LoadAudioFileFailure, UnopenableInputsReportTheOpenFailure) {
  TempDir dir;
  writeBytes(dir.path("empty.wav"), {});
  writeBytes(dir.path("text.wav"), {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
  // An empty path and a directory have to fail at the same stage as a missing file and as content
  // that is not audio.
  const std::string cases[] = {dir.path("missing.wav"), "", dir.root().string(), dir.path("empty.wav"),
                               dir.path("text.wav")};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    expectFailure(path, kOpenFailure);
  }
}

TEST(LoadAudioFileFailure, AudioWithoutFramesFailsAtTheFrameRead) {
  TempDir dir;
  // Both files end after a well-formed header and differ in the announced size: 0 bytes, or 32000,
  // which is one second. The open succeeds, so the failure has to come from the frame read.
  const std::string cases[] = {"zero-frames.wav", "header-only.wav"};
  writeBytes(dir.path(cases[0]), wavBytes(16000, 1, 0, {}));
  writeBytes(dir.path(cases[1]), wavBytes(16000, 1, 32000, {}));
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    expectFailure(dir.path(name), kReadFailure);
  }
}

TEST(LoadAudioFileFailure, RandomBytesNeverCrash) {
  TempDir dir;
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (size_t size : {1, 2, 44, 1000, 65536}) {
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    const std::string path = dir.path("random" + std::to_string(size) + ".wav");
    writeBytes(path, bytes);
    // No intact file exists to set the limit, so ten seconds at 16 kHz, 160000 samples, stands in
    // for it.
    expectFailureOrDecodable(path, 16000 * 10);
  }
}

TEST(LoadAudioFileFailure, TruncatedFilesDecodeWhatTheyHold) {
  const char* files[] = {"speech_16k_s16.wav", "speech_44k_stereo.wav", "speech.flac", "speech.mp3", "speech.ogg"};
  TempDir dir;
  for (const char* file : files) {
    const std::vector<uint8_t> whole = readBytes(fixture(file));
    const size_t intact = load(fixture(file)).samples.size();
    for (double keep : {0.002, 0.05, 0.3, 0.6, 0.97}) {
      SCOPED_TRACE(std::string(file) + " cut to " + std::to_string(keep));
      // The name does not depend on the share kept, so each cut overwrites the previous one of the
      // same fixture.
      const std::string path = dir.path("cut-" + std::string(file));
      writeBytes(path, {whole.begin(), whole.begin() + static_cast<long>(whole.size() * keep)});
      expectFailureOrDecodable(path, intact);
    }
  }
}

// A FLAC stream shorter than its header says keeps the announced length as
// long as the silent tail is no longer than what decoded.
TEST(LoadAudioFileFailure, ShortFallIsPaddedOnlyUpToTheDecodedLength) {
  const std::vector<uint8_t> whole = readBytes(fixture("speech.flac"));
  TempDir dir;
  const std::string mostly = dir.path("mostly.flac");
  const std::string little = dir.path("little.flac");
  writeBytes(mostly, {whole.begin(), whole.begin() + static_cast<long>(whole.size() * 0.8)});
  writeBytes(little, {whole.begin(), whole.begin() + static_cast<long>(whole.size() * 0.45)});
  // Roughly 0.8 of the second decodes, and the missing 0.2 is shorter than that, so padding
  // restores all 16000 samples. At 0.45 the gap would exceed the decoded part, so the result stays
  // unpadded and below 8000.
  EXPECT_EQ(load(mostly).samples.size(), 16000u);
  const size_t littleLength = load(little).samples.size();
  EXPECT_GT(littleLength, 0u);
  EXPECT_LT(littleLength, 8000u);
}

// FLAC's total sample count: 36 bits at bytes 21..25 of the file.
std::vector<uint8_t> flacAnnouncing(uint64_t totalSamples) {
  std::vector<uint8_t> flac = readBytes(fixture("speech.flac"));
  // The upper half of byte 21 belongs to another field and is kept. For 1 << 35 the lower half
  // becomes 8 and the next four bytes 0; a total of 0 means an unknown length in FLAC.
  flac[21] = static_cast<uint8_t>((flac[21] & 0xF0) | ((totalSamples >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) flac[22 + i] = static_cast<uint8_t>(totalSamples >> (24 - 8 * i));
  return flac;
}

// The Xing tag's frame count: four bytes after its flags.
std::vector<uint8_t> mp3Announcing(uint32_t frames) {
  std::vector<uint8_t> mp3 = readBytes(fixture("speech.mp3"));
  const std::string tag = "Xing";
  // Adding 8 to the position skips the four letters of the tag and its four flag bytes. The
  // fixture has to contain the tag, since a search without a match yields the size of the file.
  const auto at = std::search(mp3.begin(), mp3.end(), tag.begin(), tag.end()) - mp3.begin();
  for (int i = 0; i < 4; ++i) mp3[at + 8 + i] = static_cast<uint8_t>(frames >> (24 - 8 * i));
  return mp3;
}

// Headers that announce hours or days of audio in a file of one second yield
// the second, without allocating for the announcement.
TEST(LoadAudioFileFailure, ExaggeratedLengthsYieldTheRealAudio) {
  std::vector<uint8_t> pcm(2000, 0x11);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t expected;
  };
  const Case cases[] = {
      {"huge-data.wav", wavBytes(16000, 1, 0xFFFFFFF0u, pcm), 1000},
      {"days.flac", flacAnnouncing(1ull << 35), 16000},
      {"unknown-length.flac", flacAnnouncing(0), 16000},
      {"days.mp3", mp3Announcing(0x7FFFFFFF), 16000},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(dir.path(c.name), c.bytes);
    const LoadResult r = load(dir.path(c.name));
    EXPECT_EQ(r.error, "");
    EXPECT_NEAR(static_cast<double>(r.samples.size()), c.expected, 1200);
  }
}

#ifndef _WIN32
// Root reads any file, so the refusal is observed in a child running as nobody.
TEST(LoadAudioFileFailure, FileWithoutReadPermission) {
  TempDir dir;
  // Others may pass through the directory, because the child can run as another user. Without
  // that, the directory would refuse the child before the file's own permissions were tested.
  std::filesystem::permissions(dir.root(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  const std::string path = dir.path("locked.wav");
  writeBytes(path, readBytes(fixture("speech_16k_s16.wav")));
  std::filesystem::permissions(path, std::filesystem::perms::none);
  if (geteuid() == 0) {
    EXPECT_EQ(load(path).samples.size(), 16000u);
  }

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group changes first, since setgid would be refused once setuid has given up root. Status
    // 3 tells a failed switch from a wrong load result, which is 1.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const LoadResult r = load(path);
    const bool refused = r.error == "Failed to load audio file: " + path && r.stderrText.rfind(kOpenFailure, 0) == 0;
    // _exit ends the child on the spot. Returning would run the remaining tests twice and let the
    // child's copy of TempDir remove the directory that the parent still uses.
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
