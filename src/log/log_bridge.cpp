#include "log/log_bridge.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "errors/js_exception.h"
#include "utils/js_values.h"

namespace {

// Never destroyed: the library may still log while static objects go away.
std::mutex& slotMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Guarded by slotMutex(), which is held only for single slot operations, the
// non-blocking post and the release, never across a call into JavaScript.
napi_threadsafe_function g_js_log_callback = nullptr;
napi_env g_js_log_callback_owner = nullptr;
bool g_js_log_callback_quiet = false;
uint64_t g_js_log_callback_generation = 0;

struct LogLine {
  const char* level;
  std::string text;
  uint64_t generation;
};

bool isInstalled(uint64_t generation) {
  std::lock_guard<std::mutex> lock(slotMutex());
  return g_js_log_callback != nullptr && g_js_log_callback_generation == generation;
}

// The release step; the caller holds slotMutex(). Releasing under the lock
// matters when another environment releases: the owner's host destroys the
// forwarder only after the owner's teardown hook has taken the lock too.
// `caller` is the environment whose thread empties the slot: when the host
// refuses the release and the forwarder is that environment's own, it is at
// least unreferenced, so that it cannot keep the event loop alive.
void emptySlot(napi_env caller) {
  if (g_js_log_callback) {
    whisper_utils::releaseThreadsafeFunction(caller == g_js_log_callback_owner ? caller : nullptr, g_js_log_callback);
  }
  g_js_log_callback = nullptr;
  g_js_log_callback_owner = nullptr;
  g_js_log_callback_quiet = false;
}

// A throwing callback goes to the process's uncaught-exception handling, as
// a throwing timer callback would.
void reportThrown(napi_env env) {
  napi_value exception;
  if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) whisper_utils::reportUncaught(env, exception);
}

// Runs on the owner's JavaScript thread, or with a null env when the host
// discards lines still queued at the forwarder's destruction.
void deliverLogLine(napi_env env, napi_value callback, void*, void* data) {
  std::unique_ptr<LogLine> line(static_cast<LogLine*>(data));
  if (env == nullptr || !isInstalled(line->generation)) return;
  napi_value args[2];
  napi_value receiver;
  if (napi_create_string_utf8(env, line->level, NAPI_AUTO_LENGTH, &args[0]) != napi_ok) return;
  if (napi_create_string_utf8(env, line->text.data(), line->text.size(), &args[1]) != napi_ok) return;
  if (napi_get_undefined(env, &receiver) != napi_ok) return;
  if (napi_call_function(env, receiver, callback, 2, args, nullptr) == napi_pending_exception) reportThrown(env);
}

}  // namespace

napi_threadsafe_function createLogForwarder(Napi::Env env, Napi::Function callback) {
  Napi::String name = Napi::String::New(env, "whisper_log_callback");
  napi_threadsafe_function forwarder = nullptr;
  napi_status status = napi_create_threadsafe_function(env, callback, nullptr, name, 0, 1, nullptr, nullptr, nullptr,
                                                       deliverLogLine, &forwarder);
  NAPI_THROW_IF_FAILED(env, status, nullptr);
  return forwarder;
}

void installJsLogCallback(napi_threadsafe_function forwarder, napi_env owner, bool quiet) {
  std::lock_guard<std::mutex> lock(slotMutex());
  emptySlot(owner);
  g_js_log_callback = forwarder;
  g_js_log_callback_owner = owner;
  g_js_log_callback_quiet = quiet;
  ++g_js_log_callback_generation;
}

void releaseJsLogCallback(napi_env caller) {
  std::lock_guard<std::mutex> lock(slotMutex());
  emptySlot(caller);
}

void releaseJsLogCallbackOf(napi_env env) {
  std::lock_guard<std::mutex> lock(slotMutex());
  if (env != nullptr && g_js_log_callback_owner == env) emptySlot(env);
}

bool forwardLogLine(const char* level, const char* text) noexcept {
  try {
    std::lock_guard<std::mutex> lock(slotMutex());
    if (!g_js_log_callback) return false;
    auto line = std::make_unique<LogLine>(LogLine{level, text, g_js_log_callback_generation});
    if (napi_call_threadsafe_function(g_js_log_callback, line.get(), napi_tsfn_nonblocking) != napi_ok) return false;
    line.release();
    return g_js_log_callback_quiet;
  } catch (...) {
    // Out of memory: the line goes to standard error instead.
    return false;
  }
}

void toggleNativeLog(const Napi::CallbackInfo& info) {
  if (info.Length() < 1) return;
  if (!whisper_utils::getBool(info[0], false)) {
    releaseJsLogCallback(info.Env());
    return;
  }
  if (info.Length() < 2 || whisper_utils::typeOf(info[1]) != napi_function) return;
  bool quiet = false;
  if (info.Length() >= 3 && whisper_utils::typeOf(info[2]) == napi_object) {
    quiet = whisper_utils::getBool(info[2].As<Napi::Object>().Get("quiet"), false);
  }
  installJsLogCallback(createLogForwarder(info.Env(), info[1].As<Napi::Function>()), info.Env(), quiet);
}
