// The module's registration entries: the Node-API version it is written
// against, and Init, run once per JavaScript environment.
#include <napi.h>

#include <mutex>
#include <unordered_set>

#include "classes/module_classes.h"
#include "jobs/environment_jobs.h"
#include "log/log_bridge.h"
#include "log/log_sink.h"
#include "platform/environment.h"
#include "transcribe/whisper_context.h"
#include "vad/whisper_vad_context.h"

namespace {

// ggml's abort handler forks a debugger (gdb, lldb) to print a backtrace
// before it aborts; in a host process with threads of its own the forked
// helpers can stay blocked on a pipe long after the host is gone. Unless the
// user chose otherwise, an abort prints its message only, from module load on.
struct LibraryBacktracesOff {
  LibraryBacktracesOff() { platform::setIfUnset("GGML_NO_BACKTRACE", "1"); }
} g_library_backtraces_off;

// Each hook's argument is its environment: a teardown releases only a
// forwarder created in the environment that goes.
void releaseLogForwarderAtTeardown(void* env) { releaseJsLogCallbackOf(static_cast<napi_env>(env)); }
// Same body, distinct identity: the host accepts each (function, argument) pair once.
void releaseLogForwarderAtTeardownAgain(void* env) { releaseJsLogCallbackOf(static_cast<napi_env>(env)); }

// Environments in which __registerCleanup has already added its hook.
std::mutex g_cleanup_envs_mutex;
std::unordered_set<napi_env> g_cleanup_envs;

void forgetCleanupEnv(void* env) {
  std::lock_guard<std::mutex> lock(g_cleanup_envs_mutex);
  g_cleanup_envs.erase(static_cast<napi_env>(env));
}

Napi::Value register_cleanup(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  bool first;
  {
    std::lock_guard<std::mutex> lock(g_cleanup_envs_mutex);
    first = g_cleanup_envs.insert(env).second;
  }
  if (first) {
    napi_add_env_cleanup_hook(env, releaseLogForwarderAtTeardownAgain, env);
    // Forget the environment when it goes, so a new one at the same address starts afresh.
    napi_add_env_cleanup_hook(env, forgetCleanupEnv, env);
  }
  napi_value undefined;
  napi_status status = napi_get_undefined(env, &undefined);
  NAPI_THROW_IF_FAILED(env, status, Napi::Value());
  return Napi::Value(env, undefined);
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  Napi::Function whisperContext = WhisperContext::DefineClass(env);
  Napi::Function whisperVadContext = WhisperVadContext::DefineClass(env);
  ModuleClasses::install(env, new ModuleClasses{Napi::Persistent(whisperContext), Napi::Persistent(whisperVadContext)});
  exports.Set("WhisperContext", whisperContext);
  exports.Set("WhisperVadContext", whisperVadContext);
  exports.Set("__registerCleanup", Napi::Function::New<register_cleanup>(env));
  napi_add_env_cleanup_hook(env, releaseLogForwarderAtTeardown, static_cast<napi_env>(env));
  installLibraryLogSinks();
  EnvironmentJobs::watchProcessExit(env);
  return exports;
}

}  // namespace

NODE_API_MODULE(whisper_napi, Init)
