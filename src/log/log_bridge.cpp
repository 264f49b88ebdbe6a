#include "log/log_bridge.h"

#include "utils/js_values.h"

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
