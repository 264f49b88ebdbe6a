#include "jobs/environment_jobs.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

constexpr std::chrono::milliseconds kProbeInterval{10};

std::mutex g_registries_mutex;
std::unordered_map<napi_env, std::shared_ptr<EnvironmentJobs>> g_registries;

void forgetRegistry(void* env) {
  std::lock_guard<std::mutex> lock(g_registries_mutex);
  g_registries.erase(static_cast<napi_env>(env));
}

void clearPendingException(napi_env env) {
  bool pending = false;
  napi_value ignored;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env, &ignored);
}

void abortJobsAtExit(const Napi::CallbackInfo& info) { EnvironmentJobs::of(info.Env())->abortAll(); }

}  // namespace

std::shared_ptr<EnvironmentJobs> EnvironmentJobs::of(Napi::Env env) {
  std::lock_guard<std::mutex> lock(g_registries_mutex);
  auto& registry = g_registries[env];
  if (!registry) {
    registry = std::make_shared<EnvironmentJobs>(env);
    // A new environment at the same address starts afresh.
    if (napi_add_env_cleanup_hook(env, forgetRegistry, static_cast<napi_env>(env)) != napi_ok) {
      clearPendingException(env);
    }
  }
  return registry;
}

void EnvironmentJobs::watchProcessExit(Napi::Env env) {
  try {
    Napi::Value process = env.Global().Get("process");
    if (!process.IsObject()) return;
    Napi::Value on = process.As<Napi::Object>().Get("on");
    if (!on.IsFunction()) return;
    on.As<Napi::Function>().Call(process, {Napi::String::New(env, "exit"), Napi::Function::New<abortJobsAtExit>(env)});
  } catch (const Napi::Error&) {
    // Without the listener, process.exit() waits for running decodes.
  }
}

void EnvironmentJobs::add(const AbortFlag& flag) {
  flags_.insert(flag);
  if (flags_.size() == 1) startProbing();
}

void EnvironmentJobs::remove(const AbortFlag& flag) {
  flags_.erase(flag);
  if (flags_.empty()) stopProbing();
}

void EnvironmentJobs::abortAll() {
  for (const auto& flag : flags_) flag->exchange(true);
}

void EnvironmentJobs::startProbing() {
  // The probe calls this no-op; the function does not keep the loop alive.
  napi_value noop;
  napi_value name;
  const bool made =
      napi_create_function(
          env_, "", 0, [](napi_env, napi_callback_info) -> napi_value { return nullptr; }, nullptr, &noop) == napi_ok &&
      napi_create_string_utf8(env_, "WhisperTeardownWatch", NAPI_AUTO_LENGTH, &name) == napi_ok &&
      napi_create_threadsafe_function(env_, noop, nullptr, name, 0, 1, nullptr, nullptr, this, onProbe, &watch_) ==
          napi_ok;
  if (!made) {
    watch_ = nullptr;
    clearPendingException(env_);
    return;
  }
  if (napi_unref_threadsafe_function(env_, watch_) != napi_ok) clearPendingException(env_);
  probeSent_ = false;
  lastTurnProbed_ = false;
  turns_ = LoopTurnHook::start(env_, onLoopTurn, this);
  if (turns_) return;
  proberStop_ = false;
  napi_threadsafe_function watch = watch_;
  prober_ = std::thread([this, watch] {
    std::unique_lock<std::mutex> lock(proberMutex_);
    while (!proberWake_.wait_for(lock, kProbeInterval, [this] { return proberStop_; })) {
      napi_call_threadsafe_function(watch, nullptr, napi_tsfn_nonblocking);
    }
  });
}

void EnvironmentJobs::joinProber() {
  if (!prober_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(proberMutex_);
    proberStop_ = true;
  }
  proberWake_.notify_all();
  prober_.join();
}

// The prober is joined before the function is released, so no probe is sent
// on a released function.
void EnvironmentJobs::stopProbing() {
  turns_.reset();
  joinProber();
  if (watch_) napi_release_threadsafe_function(std::exchange(watch_, nullptr), napi_tsfn_release);
}

// A turn of the loop sends one probe, unless one is on its way or the turn
// before was the probe's own: so a turn of the loop's own brings at most one
// more, and a loop that sleeps gets none. (A teardown's turns come after the
// turn that stopped the loop, so its first sends one.)
void EnvironmentJobs::onLoopTurn(void* context) {
  auto* self = static_cast<EnvironmentJobs*>(context);
  if (self->probeSent_) return;
  if (std::exchange(self->lastTurnProbed_, false)) return;
  if (self->watch_ && napi_call_threadsafe_function(self->watch_, nullptr, napi_tsfn_nonblocking) == napi_ok) {
    self->probeSent_ = true;
  }
}

// The registry outlives its thread-safe function: the function is released
// before the registry's last job completes, and the registry itself is only
// forgotten by the environment's cleanup hooks, after all of its pool work.
void EnvironmentJobs::onProbe(napi_env env, napi_value callback, void* context, void*) {
  if (!env || !callback) return;
  auto* self = static_cast<EnvironmentJobs*>(context);
  self->probeSent_ = false;
  self->lastTurnProbed_ = true;
  napi_value undefined;
  if (napi_get_undefined(env, &undefined) != napi_ok) return;
  if (napi_call_function(env, undefined, callback, 0, nullptr, nullptr) == napi_ok) return;
  clearPendingException(env);
  static_cast<EnvironmentJobs*>(context)->abortAll();
}
