/*
 * Compares what the module's log sinks write to standard error with what the default sinks of ggml
 * and whisper.cpp write for the same calls. One function logs through both libraries, and its
 * output is captured by pointing the stderr descriptor at a temporary file. The sinks are
 * process-wide state, so the order matters: a warm-up run, the defaults, then the module's sinks.
 */
#include <ggml.h>
#include <gtest/gtest.h>
#include <whisper.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <io.h>
// The Windows C runtime spells these descriptor calls with a leading underscore.
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "log/log_sink.h"

// ggml's own logging entry (exported by ggml-base), used to log as ggml does.
extern "C" void ggml_log_internal(ggml_log_level level, const char* format, ...);

namespace {

std::string modelPath() {
  const char* shared = std::getenv("WHISPER_NAPI_SHARED");
  if (!shared) throw std::runtime_error("WHISPER_NAPI_SHARED is not set");
  return std::string(shared) + "/models/ggml-test-words.en.bin";
}

// Redirects the descriptor, not just the FILE object, so text from any code in the process that
// writes to stderr is caught. The first flush sends older text to the real stderr; the second must
// come before the descriptor is put back, or the tail of the captured text would go there instead.
std::string captureStderr(const std::function<void()>& run) {
  std::fflush(stderr);
  FILE* file = std::tmpfile();
  int saved = dup(fileno(stderr));
  dup2(fileno(file), fileno(stderr));
  run();
  std::fflush(stderr);
  dup2(saved, fileno(stderr));
  close(saved);
  std::rewind(file);
  std::string captured;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) captured.append(buffer, n);
  std::fclose(file);
  return captured;
}

// ggml lines before and after a model load (which hands ggml whisper.cpp's
// sink), whisper.cpp's info lines and an error line.
void logThroughEveryPath() {
  ggml_log_internal(GGML_LOG_LEVEL_DEBUG, "ggml debug before a model load\n");
  ggml_log_internal(GGML_LOG_LEVEL_INFO, "ggml info before a model load\n");
  whisper_context_params params = whisper_context_default_params();
  whisper_free(whisper_init_from_file_with_params(modelPath().c_str(), params));
  EXPECT_EQ(whisper_init_from_file_with_params("no-such-model.bin", params), nullptr);
  ggml_log_internal(GGML_LOG_LEVEL_DEBUG, "ggml debug after a model load\n");
  ggml_log_internal(GGML_LOG_LEVEL_WARN, "ggml warning after a model load\n");
  ggml_log_internal(GGML_LOG_LEVEL_CONT, "ggml continuation\n");
}

// Both calls are needed: a model load leaves whisper.cpp's sink installed in ggml, so resetting
// whisper.cpp alone would not bring back ggml's own.
void restoreLibraryDefaults() {
  whisper_log_set(nullptr, nullptr);
  ggml_log_set(nullptr, nullptr);
}

TEST(LibraryLogSinks, StandardErrorIsWhatTheDefaultSinksWrite) {
  captureStderr(logThroughEveryPath);  // one-time initialisation logs differ
  restoreLibraryDefaults();
  std::string byDefaultSinks = captureStderr(logThroughEveryPath);

  // ggml still holds whisper.cpp's sink from the run before, which drops debug lines. For the two
  // texts to match, the install has to replace that one as well.
  installLibraryLogSinks();
  std::string byModuleSinks = captureStderr(logThroughEveryPath);

  EXPECT_EQ(byModuleSinks, byDefaultSinks);
  // Equal texts would prove nothing if both were empty, so one line from each path must be
  // present.
  for (const char* line : {"ggml debug before a model load\n", "ggml warning after a model load\n",
                           "ggml continuation\n", "whisper_model_load: loading model\n", "no-such-model.bin"}) {
    EXPECT_NE(byDefaultSinks.find(line), std::string::npos) << line;
  }
  // ggml's own sink printed the debug line before the load; after it whisper.cpp's sink is in
  // charge and leaves such lines out.
  EXPECT_EQ(byDefaultSinks.find("ggml debug after a model load"), std::string::npos);
}

}  // namespace
