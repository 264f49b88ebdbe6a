#pragma once
#include <napi.h>

#include "transcribe/delivery.h"

// The thread-safe functions made for a job's "onProgress" and "onNewSegments"
// callbacks. Each one created is released exactly once: by release(), or by
// the destructor when the job never got that far.
class JobCallbacks {
 public:
  // Reads "onProgress", then "onNewSegments"; a value that is not a function
  // means no such callback.
  static JobCallbacks fromOptions(Napi::Env env, Napi::Object options);

  JobCallbacks() = default;
  JobCallbacks(JobCallbacks&& other) noexcept;
  JobCallbacks& operator=(JobCallbacks&& other) noexcept;
  JobCallbacks(const JobCallbacks&) = delete;
  JobCallbacks& operator=(const JobCallbacks&) = delete;
  ~JobCallbacks() { release(); }

  void release();

  bool hasProgress() const { return progress_.isOpen(); }
  bool hasNewSegments() const { return newSegments_.isOpen(); }
  const DeliveryChannel& progress() const { return progress_; }
  const DeliveryChannel& newSegments() const { return newSegments_; }

 private:
  DeliveryChannel progress_;
  DeliveryChannel newSegments_;
};
