#include "addon/log_sink.h"

#include <ggml.h>
#include <whisper.h>

#include <cstdio>
#include <mutex>

#include "addon/log_forwarder.h"
#include "addon/log_level.h"

namespace {

void writeToStderr(const char* text) {
  fputs(text, stderr);
  fflush(stderr);
}

// whisper.cpp's default sink leaves out debug lines unless the library is
// built with WHISPER_DEBUG.
bool whisperDefaultWrites(ggml_log_level level) {
#ifdef WHISPER_DEBUG
  (void)level;
  return true;
#else
  return level != GGML_LOG_LEVEL_DEBUG;
#endif
}

// Stands in for whisper.cpp's default sink. whisper.cpp also hands its sink to
// ggml at every model load, so ggml's later lines come here as well.
void whisperSink(ggml_log_level level, const char* text, void*) {
  if (whisperDefaultWrites(level)) writeToStderr(text);
  forwardLogLine(logLevelName(level), text);
}

// Stands in for ggml's default sink, which writes every line.
void ggmlSink(ggml_log_level level, const char* text, void*) {
  writeToStderr(text);
  forwardLogLine(logLevelName(level), text);
}

}  // namespace

void logModuleError(const std::string& line) noexcept {
  try {
    const std::string text = line + "\n";
    writeToStderr(text.c_str());
    forwardLogLine("error", text.c_str());
  } catch (...) {
    // Out of memory: the failure itself is still reported to JavaScript.
  }
}

void installLibraryLogSinks() {
  static std::once_flag once;
  std::call_once(once, [] {
    // whisper_log_set gives ggml the whisper sink too; ggml starts with its own.
    whisper_log_set(whisperSink, nullptr);
    ggml_log_set(ggmlSink, nullptr);
  });
}
