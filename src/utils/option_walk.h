#pragma once
#include <napi.h>

#include <string>

namespace whisper_utils {

// Walks the enumerable string-keyed properties of an options object
// (inherited ones included, in the host's order), reading each value once
// and handing (key, value) to `apply`. The name array's length is asked anew
// at every step. A failed Node-API call throws the host's error (a pending
// exception, such as one thrown by a getter, is taken over).
template <typename Apply>
void walkOptions(Napi::Object options, Apply&& apply) {
  napi_env env = options.Env();
  napi_value names;
  NAPI_THROW_IF_FAILED_VOID(env, napi_get_property_names(env, options, &names));
  for (uint32_t index = 0;; ++index) {
    uint32_t length = 0;
    NAPI_THROW_IF_FAILED_VOID(env, napi_get_array_length(env, names, &length));
    if (index >= length) break;
    napi_value name;
    NAPI_THROW_IF_FAILED_VOID(env, napi_get_element(env, names, index, &name));
    std::string key = Napi::String(env, name).Utf8Value();
    napi_value value;
    NAPI_THROW_IF_FAILED_VOID(env, napi_get_named_property(env, options, key.c_str(), &value));
    apply(key, Napi::Value(env, value));
  }
}

}  // namespace whisper_utils
