// whisper.cpp's own model load as whisper-cli does it: the weights and the
// decoding state, from the file's path (whisper_init_from_file_with_params),
// on the CPU, without flash attention. bench/compare.js times the module's
// constructor against it; it prints {"loadMs": N}.
//
//   compare_load MODEL
#include <whisper.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MODEL\n", argv[0]);
    return 2;
  }
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  const auto start = std::chrono::steady_clock::now();
  whisper_context* ctx = whisper_init_from_file_with_params(argv[1], params);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (!ctx) {
    std::fprintf(stderr, "%s: the library refused %s\n", argv[0], argv[1]);
    return 1;
  }
  std::printf("{\"loadMs\": %.3f}\n", took.count());
  whisper_free(ctx);
  return 0;
}
