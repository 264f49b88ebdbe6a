#pragma once
#include <napi.h>

#include <string>
#include <unordered_map>

#include "utils/js_values.h"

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

// One option an options object may set on a `Target`: the JavaScript type
// its value counts with, and how it sets it.
template <typename Target>
struct OptionRule {
  napi_valuetype type;
  void (*apply)(Target& target, Napi::Value value);
};

template <typename Target>
using OptionTable = std::unordered_map<std::string, OptionRule<Target>>;

// Walks `options` and applies each key of `table` whose value has the rule's
// type; other keys and values of other types are ignored.
template <typename Target>
void applyOptions(Napi::Object options, const OptionTable<Target>& table, Target& target) {
  walkOptions(options, [&](const std::string& key, Napi::Value value) {
    auto rule = table.find(key);
    if (rule != table.end() && typeOf(value) == rule->second.type) rule->second.apply(target, value);
  });
}

}  // namespace whisper_utils
