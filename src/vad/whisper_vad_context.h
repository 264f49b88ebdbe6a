#pragma once
#include <napi.h>

#include <functional>
#include <memory>

#include "classes/live_instances.h"
#include "jobs/job_audio.h"
#include "jobs/job_queue.h"
#include "jobs/job_table.h"
#include "vad/whisper_vad_session.h"

class WhisperVadContext : public Napi::ObjectWrap<WhisperVadContext> {
 public:
  static Napi::Function DefineClass(Napi::Env env);
  // Used by the method wrappers instead of ObjectWrap's own Unwrap.
  static WhisperVadContext* Unwrap(Napi::Object wrapper) { return LiveInstances<WhisperVadContext>::unwrap(wrapper); }

  explicit WhisperVadContext(const Napi::CallbackInfo& info);
  ~WhisperVadContext() override;

  static void ToggleNativeLog(const Napi::CallbackInfo& info);
  static Napi::Value ModelInfo(const Napi::CallbackInfo& info);
  static Napi::Value Create(const Napi::CallbackInfo& info);
  Napi::Value GetModelInfo(const Napi::CallbackInfo& info);
  Napi::Value DetectSpeechFile(const Napi::CallbackInfo& info);
  Napi::Value DetectSpeechData(const Napi::CallbackInfo& info);
  Napi::Value Release(const Napi::CallbackInfo& info);

 private:
  // Queues a detection job over the audio `makeAudio` gives (run on this
  // thread, inside the guard that turns its failures into a rejection).
  Napi::Value startDetection(const Napi::CallbackInfo& info, const std::function<JobAudio()>& takeAudio);

  Napi::ObjectReference modelInfo;
  // Owned by the queue, which outlives the context while jobs hold it.
  WhisperVadSession* session = nullptr;
  std::shared_ptr<JobQueue> queue;
  // The abort flags of the queued and running detections, set by release().
  std::shared_ptr<JobTable> jobs = std::make_shared<JobTable>();
};
