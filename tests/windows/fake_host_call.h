#pragma once
// What a fake host records about the last Node-API call it received.
#include <node_api.h>

#include <cstdint>

struct FakeHostCall {
  const char* function;
  const void* env;
  int64_t value;
  void* result;
};

// The statuses by which a test tells which fake host answered.
constexpr int kFakeNodeDllStatus = 42;
constexpr int kAppHostStatus = 77;
