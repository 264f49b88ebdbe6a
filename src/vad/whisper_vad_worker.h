#pragma once
#include <napi.h>
#include <whisper.h>

#include <memory>
#include <vector>

#include "utils/job_worker.h"
#include "vad/speech_segments.h"
#include "vad/whisper_vad_session.h"

// One detection job: runs the model over its own samples on a worker-pool
// thread and settles through `callback` with (null, [{t0, t1}, ...]) or (Error).
class WhisperVadWorker : public JobWorker {
 public:
  // `session` may be empty (a released context): the job then fails.
  WhisperVadWorker(const Napi::Function& callback, std::shared_ptr<JobSettlement> settlement,
                   std::shared_ptr<WhisperVadSession> session,
                   std::vector<float> audio, const whisper_vad_params& params);
  ~WhisperVadWorker() override = default;

 protected:
  void Execute() override;
  void OnOK() override;
  void OnError(const Napi::Error& error) override;

 private:
  std::shared_ptr<WhisperVadSession> session;
  std::vector<float> audio;
  whisper_vad_params params;
  std::vector<SpeechSegment> segments;
};
