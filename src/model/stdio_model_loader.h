#pragma once
// whisper.cpp's model-reading callbacks over an open stdio file.
#include <whisper.h>

#include <cstdio>

namespace whisper_utils {

// Reads `file` from its current position. Closing is left to the caller:
// whisper.cpp does not call `close` on every path.
whisper_model_loader stdioModelLoader(std::FILE* file);

}  // namespace whisper_utils
