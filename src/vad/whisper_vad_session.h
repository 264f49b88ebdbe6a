#pragma once
#include <whisper.h>

#include <mutex>

// A loaded speech-detection model, shared by its WhisperVadContext and every
// detection job that uses it. The last owner frees the library context.
struct WhisperVadSession {
  explicit WhisperVadSession(whisper_vad_context* ctx) : vadContext(ctx) {}
  ~WhisperVadSession() {
    if (vadContext) whisper_vad_free(vadContext);
    vadContext = nullptr;
  }
  WhisperVadSession(const WhisperVadSession&) = delete;
  WhisperVadSession& operator=(const WhisperVadSession&) = delete;

  whisper_vad_context* vadContext;
  // Held by a worker for its whole detection: one detection per library context at a time.
  std::mutex mutex;
};
