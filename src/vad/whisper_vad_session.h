#pragma once
#include <whisper.h>

// A loaded speech-detection model, owned by its context's JobQueue, which
// runs one detection on it at a time. Freeing the session frees the model.
struct WhisperVadSession {
  explicit WhisperVadSession(whisper_vad_context* ctx) : vadContext(ctx) {}
  ~WhisperVadSession() {
    if (vadContext) whisper_vad_free(vadContext);
  }
  WhisperVadSession(const WhisperVadSession&) = delete;
  WhisperVadSession& operator=(const WhisperVadSession&) = delete;

  whisper_vad_context* const vadContext;
};
