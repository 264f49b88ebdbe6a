#pragma once

// Routes every log line of whisper.cpp and ggml through the module: each line
// is handed to the log forwarder and written to standard error exactly as the
// library's default sinks write it, unless a quiet forwarder took it. Installed once per process, before any
// model is loaded; later calls do nothing.
void installLibraryLogSinks();
