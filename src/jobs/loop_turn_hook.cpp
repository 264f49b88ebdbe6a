/*
 * Runs a callback on each event loop turn through a libuv prepare handle, using functions looked
 * up by name in the host. start allocates and arms the handle, whose data field leads onPrepare
 * back to the hook; the destructor stops it and leaves freeing the memory to the loop.
 */
#include "jobs/loop_turn_hook.h"

#include <cstddef>
#include <new>

#include "platform/host_symbols.h"

namespace {

// The few libuv 1.x calls used, by their stable C ABI: handles are opaque
// blocks of uv_handle_size() bytes whose first field is `void* data`.
using UvCallback = void (*)(void* handle);
struct Uv {
  size_t (*handleSize)(int type);
  int (*prepareInit)(void* loop, void* handle);
  int (*prepareStart)(void* handle, UvCallback callback);
  int (*prepareStop)(void* handle);
  void (*unref)(void* handle);
  void (*close)(void* handle, UvCallback callback);
};
constexpr int kUvPrepare = 9;  // UV_PREPARE of uv_handle_type

template <typename Function>
bool find(Function& slot, const char* name) {
  slot = reinterpret_cast<Function>(platform::hostSymbol(name));
  return slot != nullptr;
}

const Uv* hostUv() {
  // Looked up once per process; if one symbol is missing the result stays null and each start
  // returns null.
  static const Uv* uv = [] {
    static Uv found{};
    const bool complete = find(found.handleSize, "uv_handle_size") && find(found.prepareInit, "uv_prepare_init") &&
                          find(found.prepareStart, "uv_prepare_start") && find(found.prepareStop, "uv_prepare_stop") &&
                          find(found.unref, "uv_unref") && find(found.close, "uv_close");
    return complete ? &found : nullptr;
  }();
  return uv;
}

void freeHandle(void* handle) { ::operator delete(handle); }

}  // namespace

std::unique_ptr<LoopTurnHook> LoopTurnHook::start(napi_env env, OnTurn onTurn, void* context) {
  const Uv* uv = hostUv();
  struct uv_loop_s* loop = nullptr;
  if (!uv || napi_get_uv_event_loop(env, &loop) != napi_ok || !loop) return nullptr;
  void* handle = ::operator new(uv->handleSize(kUvPrepare), std::nothrow);
  if (!handle) return nullptr;
  // A handle whose init failed is not known to the loop and can be freed directly; after this
  // point it must go through uv_close.
  if (uv->prepareInit(loop, handle) != 0) {
    freeHandle(handle);
    return nullptr;
  }
  std::unique_ptr<LoopTurnHook> hook(new LoopTurnHook(handle, onTurn, context));
  *static_cast<void**>(handle) = hook.get();
  uv->unref(handle);
  if (uv->prepareStart(handle, onPrepare) != 0) return nullptr;  // the destructor closes the handle
  return hook;
}

LoopTurnHook::~LoopTurnHook() {
  const Uv* uv = hostUv();
  uv->prepareStop(handle_);
  // uv_close finishes asynchronously and still uses the block, so the memory is freed in its
  // callback.
  uv->close(handle_, freeHandle);
}

void LoopTurnHook::onPrepare(void* handle) {
  auto* hook = *static_cast<LoopTurnHook**>(handle);
  hook->onTurn_(hook->context_);
}
