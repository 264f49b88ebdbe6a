#pragma once
#include <ggml.h>

// The name a library log line is delivered with: "debug", "info", "warn" or
// "error". A continuation line takes the name of the last line logged on the
// same thread; an unlevelled line (and a continuation with nothing before it)
// counts as "info".
const char* logLevelName(ggml_log_level level);
