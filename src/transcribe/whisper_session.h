#pragma once
#include <whisper.h>

#include <mutex>
#include <string>

// A loaded model, shared by its WhisperContext and every job that uses it.
// The last owner frees the library context.
struct WhisperSession {
  WhisperSession(std::string path, whisper_context* ctx) : modelPath(std::move(path)), context(ctx) {}
  ~WhisperSession() {
    if (context) whisper_free(context);
    context = nullptr;
  }
  WhisperSession(const WhisperSession&) = delete;
  WhisperSession& operator=(const WhisperSession&) = delete;

  std::string modelPath;
  whisper_context* context;
  // Held by a worker for a whole decode and while it reads the results.
  std::mutex mutex;
};
