#pragma once
#include <whisper.h>

#include <mutex>

// A loaded model, shared by its WhisperContext and every job that uses it.
// The last owner frees the library context.
struct WhisperSession {
  explicit WhisperSession(whisper_context* ctx) : context(ctx) {}
  ~WhisperSession() {
    if (context) whisper_free(context);
    context = nullptr;
  }
  WhisperSession(const WhisperSession&) = delete;
  WhisperSession& operator=(const WhisperSession&) = delete;

  whisper_context* context;
  // Whether the model was loaded with DTW token times.
  bool dtw = false;
  // Held by a worker for a whole decode and while it reads the results.
  std::mutex mutex;
};
