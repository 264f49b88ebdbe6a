#pragma once
// The native side of the log: the sinks of whisper.cpp and ggml and the
// module's own lines, each to the forwarder and to standard error.
#include <ggml.h>

#include <string>

// Routes every log line of whisper.cpp and ggml through the module: each line
// is handed to the log forwarder and written to standard error exactly as the
// library's default sinks write it, unless a quiet forwarder took it. Installed once per process, before any
// model is loaded; later calls do nothing.
void installLibraryLogSinks();

// The module's own diagnostics (the audio loader's) take the same way: to
// the forwarder with `level`, and to standard error unless a quiet forwarder
// took the line.
void writeModuleLogLine(const char* level, const std::string& text);

// Logs one line of the module's own at error level, the same way. Any
// thread; `line` has no newline.
void logModuleError(const std::string& line) noexcept;

// The name a library log line is delivered with: "debug", "info", "warn" or
// "error". A continuation line takes the name of the last line logged on the
// same thread; an unlevelled line (and a continuation with nothing before it)
// counts as "info".
const char* logLevelName(ggml_log_level level);
