/*
 * Runs a separate program with its standard input redirected from a file, and compares its exit
 * status and output with what load gives in this process. The child's two output streams go to
 * files in a TempDir and are read back as text. An empty input covers the failing path.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "audio_test_support.h"

using namespace audio_test;

namespace {

struct ChildRun {
  int status;
  std::string out;
  std::string err;
};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the load_audio program on "-" with standard input read from a file.
ChildRun loadFromStdin(const std::string& inputPath) {
  TempDir dir;
  const std::string out = dir.path("out.txt");
  const std::string err = dir.path("err.txt");
  // The quotes keep paths with spaces whole in the shell, and separate redirections keep the
  // result apart from the diagnostics.
  const std::string command =
      "\"" WHISPER_NAPI_LOAD_AUDIO "\" - < \"" + inputPath + "\" > \"" + out + "\" 2> \"" + err + "\"";
  const int status = std::system(command.c_str());
  // Both files are read while the return value is built, before dir is destroyed and deletes them.
  return {status, readText(out), readText(err)};
}

TEST(LoadAudioStdin, DecodesEachFormatPipedIn) {
  const char* files[] = {"speech_16k_s16.wav", "speech_44k_stereo.wav", "speech.flac", "speech.mp3", "speech.ogg"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::string path = fixture(file);
    const ChildRun run = loadFromStdin(path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::to_string(load(path).samples.size()) + "\n");
    EXPECT_EQ(run.err, "read_audio_data: read " + std::to_string(readBytes(path).size()) + " bytes from stdin\n");
  }
}

TEST(LoadAudioStdin, EmptyInputFailsWithTheStdinMessage) {
  TempDir dir;
  writeBytes(dir.path("empty"), {});
  const ChildRun run = loadFromStdin(dir.path("empty"));
  // The form of a nonzero status from std::system depends on the platform, so it is compared with
  // zero alone.
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.out, "Failed to load audio file: -\n");
  EXPECT_EQ(run.err.rfind("Error: failed to open audio data from stdin (", 0), 0u) << run.err;
}

}  // namespace
