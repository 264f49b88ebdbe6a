#pragma once
// Method receivers are checked against the native objects of the method's own
// class: an object of the other class (or of another add-on) that merely
// carries a native pointer never reaches a handler.
#include <napi.h>

#include <mutex>
#include <unordered_set>

#include "errors/js_exception.h"

template <typename T>
class LiveInstances {
 public:
  static void add(const T* instance) {
    std::lock_guard<std::mutex> lock(mutex());
    set().insert(instance);
  }
  static void remove(const T* instance) {
    std::lock_guard<std::mutex> lock(mutex());
    set().erase(instance);
  }
  static bool contains(const void* pointer) {
    std::lock_guard<std::mutex> lock(mutex());
    return set().count(static_cast<const T*>(pointer)) != 0;
  }

  // Replaces ObjectWrap<T>::Unwrap for the method wrappers: the host's error
  // when the receiver wraps nothing, TypeError "Illegal invocation" when it
  // wraps something that is not a live T.
  static T* unwrap(Napi::Object wrapper) {
    void* unwrapped = nullptr;
    napi_status status = napi_unwrap(wrapper.Env(), wrapper, &unwrapped);
    NAPI_THROW_IF_FAILED(wrapper.Env(), status, nullptr);
    if (!contains(unwrapped)) {
      NAPI_THROW(
          whisper_utils::createTypeError(wrapper.Env(), "Illegal invocation", whisper_utils::error_code::kInvalidThis),
          nullptr);
    }
    return static_cast<T*>(unwrapped);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::unordered_set<const T*>& set() {
    static std::unordered_set<const T*> s;
    return s;
  }
};
