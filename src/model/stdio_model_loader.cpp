/*
 * Adapts an open stdio file to the library's loader callbacks, with a close that does nothing
 * because the caller owns the file.
 */
#include "model/stdio_model_loader.h"

namespace whisper_utils {
namespace {

size_t readFile(void* file, void* output, size_t size) {
  // An element size of 1 makes the result a byte count.
  return std::fread(output, 1, size, static_cast<std::FILE*>(file));
}

bool atEnd(void* file) { return std::feof(static_cast<std::FILE*>(file)) != 0; }

void keepOpen(void*) {}

}  // namespace

whisper_model_loader stdioModelLoader(std::FILE* file) {
  whisper_model_loader loader{};
  loader.context = file;
  loader.read = readFile;
  loader.eof = atEnd;
  loader.close = keepOpen;
  return loader;
}

}  // namespace whisper_utils
