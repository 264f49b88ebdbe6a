// Decodes the path given as argument ("-" for standard input) and prints the
// sample count, or the thrown message with exit status 1.
#include <cstdio>
#include <exception>

#include "audio/common_whisper.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    std::printf("%zu\n", whisper_utils::loadAudioFile(argv[1]).size());
    return 0;
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
}
