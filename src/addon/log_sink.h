#pragma once
#include <string>

// Routes every log line of whisper.cpp and ggml through the module: each line
// is written to standard error exactly as the library's default sinks write it
// and handed to the log forwarder. Installed once per process, before any
// model is loaded; later calls do nothing.
void installLibraryLogSinks();

// Logs one line of the module's own at error level: to standard error and to
// the log forwarder, like a library line. Any thread; `line` has no newline.
void logModuleError(const std::string& line) noexcept;
