#include "log/log_sink.h"

#include <ggml.h>
#include <whisper.h>

#include <cstdio>
#include <mutex>

#include "log/log_bridge.h"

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
  const bool taken = forwardLogLine(logLevelName(level), text);
  if (!taken && whisperDefaultWrites(level)) writeToStderr(text);
}

// Stands in for ggml's default sink, which writes every line.
void ggmlSink(ggml_log_level level, const char* text, void*) {
  if (!forwardLogLine(logLevelName(level), text)) writeToStderr(text);
}

}  // namespace

void writeModuleLogLine(const char* level, const std::string& text) {
  if (!forwardLogLine(level, text.c_str())) writeToStderr(text.c_str());
}

void logModuleError(const std::string& line) noexcept {
  try {
    writeModuleLogLine("error", line + "\n");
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

namespace {

thread_local const char* t_last_level_name = "info";

const char* nameOf(ggml_log_level level) {
  switch (level) {
    case GGML_LOG_LEVEL_DEBUG:
      return "debug";
    case GGML_LOG_LEVEL_WARN:
      return "warn";
    case GGML_LOG_LEVEL_ERROR:
      return "error";
    default:
      return "info";
  }
}

}  // namespace

const char* logLevelName(ggml_log_level level) {
  if (level != GGML_LOG_LEVEL_CONT) t_last_level_name = nameOf(level);
  return t_last_level_name;
}
