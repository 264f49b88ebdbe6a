// WAV-family containers (RIFF, RIFX, RF64, Sony Wave64, AIFF) whose chunk
// sizes would wrap around in miniaudio, or undercut a chunk's own fields, are
// refused before miniaudio parses them; their intact forms still decode. The
// decoded length is bounded: too low a source rate and audio longer than the
// most that is decoded are refused with their reason. Each file is decoded
// in a child process, where a hang is caught by a timeout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/common_whisper.h"
#include "audio_test_support.h"
#include "child_process.h"

using namespace audio_test;

namespace {

using Bytes = std::vector<uint8_t>;

void putLittle(Bytes& out, uint64_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void putBig(Bytes& out, uint64_t value, size_t count) {
  for (size_t i = count; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void putText(Bytes& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

// A chunk: its name, its body, and the size it declares (its body's by default).
struct Chunk {
  std::string id;
  Bytes body;
  int64_t declared = -1;
};

uint64_t declaredSize(const Chunk& c) { return c.declared >= 0 ? uint64_t(c.declared) : c.body.size(); }

// 16-bit PCM format fields.
Bytes fmtFields(uint32_t rate, uint16_t bits = 16, bool bigEndian = false) {
  Bytes out;
  auto put = [&](uint64_t v, size_t n) { bigEndian ? putBig(out, v, n) : putLittle(out, v, n); };
  put(1, 2);
  put(1, 2);
  put(rate, 4);
  put(rate * bits / 8, 4);
  put(bits / 8, 2);
  put(bits, 2);
  return out;
}

Bytes silence(size_t bytes) { return Bytes(bytes, 0); }

Bytes riff(const char* form, const std::vector<Chunk>& chunks, bool bigEndian = false) {
  Bytes out;
  putText(out, form);
  Bytes body;
  putText(body, "WAVE");
  for (const Chunk& c : chunks) {
    putText(body, c.id.c_str());
    bigEndian ? putBig(body, declaredSize(c), 4) : putLittle(body, declaredSize(c), 4);
    body.insert(body.end(), c.body.begin(), c.body.end());
    if (c.body.size() % 2) body.push_back(0);
  }
  const uint64_t size = std::string(form) == "RF64" ? 0xFFFFFFFFu : body.size();
  bigEndian ? putBig(out, size, 4) : putLittle(out, size, 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Wave64: every name is a GUID whose first four bytes are the RIFF name.
void putGuid(Bytes& out, const std::string& id) {
  static const uint8_t riffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  static const uint8_t tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  putText(out, id.c_str());
  out.insert(out.end(), id == "riff" ? riffTail : tail, (id == "riff" ? riffTail : tail) + 12);
}

Bytes wave64(const std::vector<Chunk>& chunks) {
  Bytes body;
  putGuid(body, "wave");
  for (const Chunk& c : chunks) {
    putGuid(body, c.id);
    putLittle(body, c.declared >= 0 ? uint64_t(c.declared) : 24 + c.body.size(), 8);
    body.insert(body.end(), c.body.begin(), c.body.end());
    body.resize(body.size() + (8 - body.size() % 8) % 8, 0);
  }
  Bytes out;
  putGuid(out, "riff");
  putLittle(out, 24 + body.size(), 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// AIFF: big-endian sizes, the rate as an 80-bit extended float.
Bytes aiffComm(uint32_t rate, uint32_t frames) {
  Bytes out;
  putBig(out, 1, 2);
  putBig(out, frames, 4);
  putBig(out, 16, 2);
  int exponent = 31;
  while (!(rate & 0x80000000u)) {
    rate <<= 1;
    --exponent;
  }
  putBig(out, 16383 + exponent, 2);
  putBig(out, uint64_t(rate) << 32, 8);
  return out;
}

Bytes aiff(const std::vector<Chunk>& chunks) {
  Bytes body;
  putText(body, "AIFF");
  for (const Chunk& c : chunks) {
    putText(body, c.id.c_str());
    putBig(body, declaredSize(c), 4);
    body.insert(body.end(), c.body.begin(), c.body.end());
    if (c.body.size() % 2) body.push_back(0);
  }
  Bytes out;
  putText(out, "FORM");
  putBig(out, body.size(), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes ssnd(size_t bytes) {
  Bytes out(8, 0);
  out.resize(8 + bytes, 0);
  return out;
}

struct Outcome {
  ChildOutcome child;
  std::string reason;
  size_t samples = 0;
};

// Decodes in a child, which reports the reason and the sample count in a file.
Outcome decodeInChild(const std::string& path) {
  const std::string report = path + ".report";
  Outcome outcome;
  outcome.child = runInChild([&] {
    const LoadResult r = load(path);
    std::ofstream(report) << r.samples.size() << "\n" << r.reason;
    return 0;
  });
  std::ifstream in(report);
  in >> outcome.samples;
  in.get();
  std::getline(in, outcome.reason);
  return outcome;
}

struct Case {
  const char* what;
  Bytes bytes;
  std::string reason;  // empty: decodes to `samples` samples
  size_t samples = 0;
};

void expectCases(const std::vector<Case>& cases) {
  TempDir dir;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string path = dir.path("case" + std::to_string(i) + ".wav");
    writeBytes(path, c.bytes);
    const Outcome outcome = decodeInChild(path);
    ASSERT_FALSE(outcome.child.hung) << c.what;
    ASSERT_TRUE(outcome.child.exited && outcome.child.code == 0) << c.what << ": " << outcome.child.describe();
    EXPECT_EQ(outcome.reason, c.reason) << c.what;
    if (c.reason.empty()) {
      EXPECT_NEAR(double(outcome.samples), double(c.samples), 50) << c.what;
    }
  }
}

TEST(LoadAudioContainer, ChunkSizesThatWrapOrUndercutTheirFields) {
  const Bytes pcm = silence(3200);  // 0.1 s at 16 kHz
  const Chunk fmt{"fmt ", fmtFields(16000)};
  const Chunk data{"data", pcm};
  Bytes fmtExtended = fmtFields(16000);
  putLittle(fmtExtended, 0, 2);
  Bytes fmtClaimingExtension = fmtFields(16000);
  putLittle(fmtClaimingExtension, 22, 2);
  Bytes ds64;
  putLittle(ds64, 0, 8);
  putLittle(ds64, pcm.size(), 8);
  putLittle(ds64, pcm.size() / 2, 8);
  putLittle(ds64, 0, 4);
  expectCases({
      {"RIFF", riff("RIFF", {fmt, data}), "", 1600},
      {"RIFF with an extended fmt chunk", riff("RIFF", {{"fmt ", fmtExtended}, data}), "", 1600},
      {"RIFF with a fact chunk", riff("RIFF", {fmt, {"fact", Bytes{0x40, 0x06, 0, 0}}, data}), "", 1600},
      {"RIFF fact chunk of 2 bytes", riff("RIFF", {fmt, {"fact", Bytes{0, 0}}, data}),
       "\"fact\" chunk of 2 bytes is shorter than its sample count (4 bytes)"},
      {"RIFF fact chunk of 0 bytes", riff("RIFF", {fmt, {"fact", {}}, data}),
       "\"fact\" chunk of 0 bytes is shorter than its sample count (4 bytes)"},
      {"RIFF fmt chunk of 14 bytes", riff("RIFF", {{"fmt ", fmtFields(16000), 14}, data}),
       "\"fmt \" chunk of 14 bytes is shorter than its fields (16 bytes)"},
      {"RIFF fmt chunk of 17 bytes", riff("RIFF", {{"fmt ", fmtExtended, 17}, data}),
       "\"fmt \" chunk of 17 bytes is shorter than its fields and extension (18 bytes)"},
      {"RIFF fmt chunk announcing an extension it lacks", riff("RIFF", {{"fmt ", fmtClaimingExtension}, data}),
       "\"fmt \" chunk of 18 bytes is shorter than its fields and extension (40 bytes)"},
      {"RIFX (big-endian)", riff("RIFX", {{"fmt ", fmtFields(16000, 16, true)}, data}, true), "", 1600},
      {"RF64", riff("RF64", {{"ds64", ds64}, fmt, {"data", pcm, 0xFFFFFFFF}}), "", 1600},
      {"RF64 ds64 chunk of 16 bytes", riff("RF64", {{"ds64", Bytes(ds64.begin(), ds64.begin() + 16)}, fmt, data}),
       "\"ds64\" chunk of 16 bytes is shorter than its three 64-bit sizes (24 bytes)"},
      {"Wave64", wave64({fmt, data}), "", 1600},
      {"Wave64 fmt chunk of 0 bytes", wave64({{"fmt ", fmtFields(16000), 0}, data}),
       "Wave64 chunk of 0 bytes is shorter than its 24-byte header"},
      {"Wave64 fmt chunk of 23 bytes", wave64({{"fmt ", fmtFields(16000), 23}, data}),
       "Wave64 chunk of 23 bytes is shorter than its 24-byte header"},
      {"Wave64 unknown chunk of 5 bytes", wave64({{"junk", {}, 5}, fmt, data}),
       "Wave64 chunk of 5 bytes is shorter than its 24-byte header"},
      {"Wave64 fact chunk of 4 bytes", wave64({fmt, {"fact", Bytes(4, 0)}, data}),
       "\"fact\" chunk of 4 bytes is shorter than its sample count (8 bytes)"},
      {"AIFF", aiff({{"COMM", aiffComm(16000, 1600)}, {"SSND", ssnd(pcm.size())}}), "", 1600},
      {"AIFF SSND chunk of 4 bytes", aiff({{"COMM", aiffComm(16000, 1600)}, {"SSND", Bytes(4, 0)}}),
       "\"SSND\" chunk of 4 bytes is shorter than its offset and block size (8 bytes)"},
  });
}

// Each source frame becomes 16000 / rate output samples.
TEST(LoadAudioContainer, SourceRatesBelowTheFloorAreRefused) {
  const Bytes samples = silence(20000);  // 10000 16-bit frames
  auto at = [&](uint32_t rate) { return riff("RIFF", {{"fmt ", fmtFields(rate)}, {"data", samples}}); };
  expectCases({
      {"1 Hz", at(1), "declares a sample rate of 1 Hz; decoding needs at least 1000 Hz"},
      {"999 Hz", at(999), "declares a sample rate of 999 Hz; decoding needs at least 1000 Hz"},
      {"1000 Hz", at(1000), "", 160000},
      {"8000 Hz", at(8000), "", 20000},
  });
}

// One second more than the longest audio decoded, at the lowest rate (8-bit
// samples: one byte a frame), so the file stays small.
TEST(LoadAudioContainer, AudioLongerThanTheMostDecodedIsRefused) {
  const size_t seconds = whisper_utils::kMaxAudioSeconds + 1;
  expectCases({
      {"one second more", riff("RIFF", {{"fmt ", fmtFields(1000, 8)}, {"data", Bytes(seconds * 1000, 0x80)}}),
       "holds more than 4 hours of audio, the most that is decoded"},
  });
}

// The path is renamed between an intact file and one that would hang the
// decoder while files load from it: the file that was checked is the one
// decoded, so every load decodes the intact audio or refuses.
TEST(LoadAudioContainer, PathSwappedWhileFilesLoad) {
  TempDir dir;
  const Bytes pcm = silence(3200);
  const std::string good = dir.path("good.wav");
  const std::string bad = dir.path("bad.wav");
  const std::string target = dir.path("target.wav");
  writeBytes(good, riff("RIFF", {{"fmt ", fmtFields(16000)}, {"data", pcm}}));
  writeBytes(bad, wave64({{"fmt ", fmtFields(16000), 0}, {"data", pcm}}));
  writeBytes(target, readBytes(good));
  const std::string report = dir.path("report");
  const ChildOutcome outcome = runInChild([&] {
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      for (int i = 0; !done; ++i) {
        const std::string link = target + std::to_string(i % 2);
        std::filesystem::remove(link);
        std::filesystem::create_hard_link(i % 2 ? bad : good, link);
        std::filesystem::rename(link, target);
      }
    });
    size_t decoded = 0, refused = 0, other = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         std::chrono::steady_clock::now() < until;) {
      const LoadResult r = load(target);
      if (r.samples.size() == 1600) {
        ++decoded;
      } else if (r.reason == "Wave64 chunk of 0 bytes is shorter than its 24-byte header") {
        ++refused;
      } else {
        ++other;
      }
    }
    done = true;
    swapper.join();
    std::ofstream(report) << decoded << " " << refused << " " << other;
    return 0;
  });
  ASSERT_FALSE(outcome.hung);
  ASSERT_TRUE(outcome.exited && outcome.code == 0) << outcome.describe();
  size_t decoded = 0, refused = 0, other = 0;
  std::ifstream(report) >> decoded >> refused >> other;
  EXPECT_GT(decoded, 0u);
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(other, 0u);
}

}  // namespace
