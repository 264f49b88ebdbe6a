// Ogg Vorbis comment headers that would crash stb_vorbis are refused before
// it sees them; real files still decode, and no damaged one crashes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/common_whisper.h"
#include "audio/vorbis_comment_check.h"
#include "model/byte_source.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes the size apart from the vector, so a truncated file can be checked as a prefix without
// copying it.
bool fits(const Bytes& bytes, size_t size) {
  whisper_utils::MemoryByteSource source(bytes.data(), size);
  return whisper_utils::vorbisCommentsFit(source);
}

// Decoded sample count, or -1 for the documented failure.
long decode(const Bytes& bytes, size_t size) {
  // One file per process: CTest runs the cases of this program side by side.
  const std::string name = "vorbis_check_test_" + std::to_string(getpid()) + ".ogg";
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before loadAudioFile opens it. Opening truncates, so nothing of a longer file from an
  // earlier call remains.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
  try {
    return long(whisper_utils::loadAudioFile(path).size());
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to load audio file: " + path);
    return -1;
  }
}

// Finds the comment header by its type byte 3 and the word "vorbis", 7 bytes without the
// terminator, then steps over the vendor string and its 4-byte length. With the signature at 100
// and a 20-byte vendor string the count sits at 107 + 4 + 20 = 131.
size_t commentCountOffset(const Bytes& ogg) {
  const char signature[] = "\x03vorbis";
  auto at = std::search(ogg.begin(), ogg.end(), signature, signature + 7);
  const size_t vendor = size_t(at - ogg.begin()) + 7;
  uint32_t vendorLength = 0;
  std::memcpy(&vendorLength, ogg.data() + vendor, 4);
  return vendor + 4 + vendorLength;
}

// Read on the first call and shared afterwards; a test that changes the bytes works on a copy.
const Bytes& speech() {
  static const Bytes bytes = readFile(WHISPER_NAPI_FIXTURES "/audio/speech.ogg");
  return bytes;
}

TEST(VorbisCommentCheck, Files) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool fit;
    bool decodes;
  };
  Bytes hugeCount = speech();
  const uint32_t count = 0x7fffffff;
  // Overwrites the four bytes of the count in place, so the file keeps its length and announces
  // far more comments than it can hold.
  std::memcpy(hugeCount.data() + commentCountOffset(hugeCount), &count, 4);
  // The WAV file is expected to pass too: the check must not refuse a file merely for not being
  // Ogg.
  const Case cases[] = {
      {"the Ogg fixture", speech(), true, true},
      {"a comment count of 2^31-1", hugeCount, false, false},
      {"comment count past the header (found by fuzzing)",
       readFile(WHISPER_NAPI_REGRESSIONS "/audio/vorbis-comment-count-past-header.ogg"), false, false},
      {"a WAV file", readFile(WHISPER_NAPI_FIXTURES "/audio/speech_16k_s16.wav"), true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fits(c.bytes, c.bytes.size()), c.fit) << c.what;
    EXPECT_EQ(decode(c.bytes, c.bytes.size()) > 0, c.decodes) << c.what;
  }
}

// Every cut through the headers: refused or decoded, never a crash.
TEST(VorbisCommentCheck, TruncatedHeaders) {
  const Bytes& ogg = speech();
  // Runs 64 bytes past the start of the comment count, so the cuts also fall among the comments
  // themselves.
  const size_t end = commentCountOffset(ogg) + 64;
  for (size_t cut = 0; cut < end; ++cut) {
    if (!fits(ogg, cut)) {
      // A refused cut must surface as the documented load error, which decode turns into -1; any
      // other exception type would escape and fail the test.
      EXPECT_EQ(decode(ogg, cut), -1) << "cut at " << cut;
    }
  }
  // The count takes four bytes, so two of them are present here.
  EXPECT_FALSE(fits(ogg, commentCountOffset(ogg) + 2)) << "comment count cut in half";
}

}  // namespace
