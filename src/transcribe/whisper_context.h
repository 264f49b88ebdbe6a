/*
 * Declares the N-API class through which JavaScript holds one loaded model. The session sits
 * behind a raw pointer while the queue owns it, so the queue's state, not that pointer, tells
 * whether a model can still be used.
 */
#pragma once
#include <napi.h>

#include <memory>

#include "classes/live_instances.h"
#include "jobs/job_queue.h"
#include "jobs/job_table.h"
#include "transcribe/whisper_session.h"

class WhisperContext : public Napi::ObjectWrap<WhisperContext> {
 public:
  static Napi::Function DefineClass(Napi::Env env);
  // Used by the method wrappers instead of ObjectWrap's own Unwrap.
  static WhisperContext* Unwrap(Napi::Object wrapper) { return LiveInstances<WhisperContext>::unwrap(wrapper); }

  explicit WhisperContext(const Napi::CallbackInfo& info);
  ~WhisperContext() override;

  static void ToggleNativeLog(const Napi::CallbackInfo& info);
  static Napi::Value ModelInfo(const Napi::CallbackInfo& info);
  static Napi::Value Create(const Napi::CallbackInfo& info);
  Napi::Value GetModelInfo(const Napi::CallbackInfo& info);
  Napi::Value TranscribeFile(const Napi::CallbackInfo& info);
  Napi::Value TranscribeData(const Napi::CallbackInfo& info);
  Napi::Value AbortTranscribe(const Napi::CallbackInfo& info);
  Napi::Value DetectLanguage(const Napi::CallbackInfo& info);
  Napi::Value Release(const Napi::CallbackInfo& info);

 private:
  // Dereferences the queue unchecked, so it may be called only once queue has been set. A closed
  // queue counts as having no model, whatever session still points to.
  bool hasModel() const { return !queue->closed(); }

  Napi::ObjectReference modelInfo;
  // Owned by the queue, which outlives the context while jobs hold it.
  WhisperSession* session = nullptr;
  std::shared_ptr<JobQueue> queue;
  std::shared_ptr<JobTable> jobs = std::make_shared<JobTable>();
};
