# Flags of the fuzzing build (WHISPER_NAPI_FUZZ): everything, whisper.cpp, ggml
# and miniaudio included, carries libFuzzer's coverage hooks and ASan+UBSan.
# UBSan reports stay recoverable so that fuzz/ubsan.supp can silence the
# libraries' known benign ones; UBSAN_OPTIONS=halt_on_error=1 stops on any other.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "WHISPER_NAPI_FUZZ needs clang (CC=clang CXX=clang++)")
endif()
set(WHISPER_NAPI_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
add_compile_options(${WHISPER_NAPI_FUZZ_FLAGS})
add_link_options(-fsanitize=address,undefined)
