/*
 * Runs one transcription directly through whisper.cpp and sums it up as a small integer that can
 * serve as a process exit code. Failure to load, an error return, an exception and an empty
 * transcript each get a code of their own. An abort inside the library does not come back here at
 * all, so callers that expect one run this in a child process.
 */
#include "library_run.h"

#include <whisper.h>

#include <exception>

const char* name(int result) {
  switch (result) {
    case Transcribed:
      return "transcribed";
    case NotLoaded:
      return "not loaded";
    case Failed:
      return "whisper_full failed";
    case Empty:
      return "empty transcript";
    case Threw:
      return "threw";
  }
  // Reached for an exit code outside the enum, which a child could return for other reasons.
  return "?";
}

// Segments are appended to `text`, so it must come in empty, or an empty transcript would pass as
// Transcribed.
int transcribe(Bytes& model, const std::vector<float>& speech, bool flashAttn, std::string& text) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = flashAttn;
  whisper_context* ctx = whisper_init_from_buffer_with_params(model.data(), model.size(), params);
  if (!ctx) return NotLoaded;
  whisper_full_params full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  // One thread: the tests run side by side, one per processor, and threads
  // of ggml that outnumber the processors spin at every barrier.
  full.n_threads = 1;
  full.print_progress = false;
  int result = Transcribed;
  try {
    if (whisper_full(ctx, full, speech.data(), int(speech.size())) != 0) result = Failed;
    for (int i = 0; result == Transcribed && i < whisper_full_n_segments(ctx); ++i) {
      text += whisper_full_get_segment_text(ctx, i);
    }
  } catch (const std::exception&) {
    result = Threw;
  }
  // Reached after an exception too, because the catch above stores a result instead of returning.
  whisper_free(ctx);
  if (result == Transcribed && text.empty()) result = Empty;
  return result;
}
