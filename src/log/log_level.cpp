/*
 * Maps ggml's log levels to fixed names and remembers the latest one per thread.
 */
#include "log/log_level.h"

namespace {

// Points only at string literals, so a returned name stays valid on any thread.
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
