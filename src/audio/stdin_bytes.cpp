/*
 * Gathers standard input into one growing byte vector.
 */
#include "audio/stdin_bytes.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace whisper_utils {

namespace {

void setBinaryMode() {
#ifdef _WIN32
  // Text mode on Windows would turn CR LF into LF and end input at byte 0x1A.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
}

}  // namespace

std::vector<uint8_t> readStandardInput() {
  setBinaryMode();
  std::vector<uint8_t> bytes;
  uint8_t chunk[1024];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

}  // namespace whisper_utils
