#pragma once
#include <napi.h>

#include <memory>

// Calls `onTurn(context)` on an environment's JavaScript thread at the start
// of every turn of its event loop (a libuv prepare handle, unreferenced): it
// adds no wake-up of its own and does not keep the loop alive, it only runs
// when the loop runs for some other reason. Made and destroyed on that thread.
class LoopTurnHook {
 public:
  using OnTurn = void (*)(void* context);
  // Null when the host exports no libuv to hook into.
  static std::unique_ptr<LoopTurnHook> start(napi_env env, OnTurn onTurn, void* context);
  // Stops the hook; the handle is closed by the loop.
  ~LoopTurnHook();
  LoopTurnHook(const LoopTurnHook&) = delete;
  LoopTurnHook& operator=(const LoopTurnHook&) = delete;

 private:
  LoopTurnHook(void* handle, OnTurn onTurn, void* context) : handle_(handle), onTurn_(onTurn), context_(context) {}
  static void onPrepare(void* handle);

  void* handle_;  // a uv_prepare_t, whose first field (data) points here
  OnTurn onTurn_;
  void* context_;
};
