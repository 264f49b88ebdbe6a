/*
 * Guarantees an options object, so a null or missing argument reads as no options.
 */
#include "jobs/job_request.h"

Napi::Object requestOptions(const Napi::CallbackInfo& info) {
  if (info.Length() >= 2 && info[1].IsObject()) return info[1].As<Napi::Object>();
  return Napi::Object::New(info.Env());
}
