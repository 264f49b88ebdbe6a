#pragma once
// Support for the tests that load the real index.node into a Windows process.
#include <node_api.h>
#include <windows.h>

#include <string>

#include "fake_host_call.h"

namespace windows_test {

// A path given relative to the folder of the running test program, with
// forward slashes (as CMake writes it).
std::wstring besideProgram(const char* relative);

// index.node of this build; fails the test when it cannot be loaded.
HMODULE loadModule();
HMODULE loadLibrary(const char* relativePath);

// The folder of the fake node.dll and that of our own module copied as node.dll.
constexpr const char* kFakeNodeDir = "fake-node";
constexpr const char* kOwnModuleAsNodeDir = "own-node";
constexpr const char* kFakeNodeDll = "fake-node/node.dll";
constexpr const char* kOwnModuleAsNodeDll = "own-node/node.dll";

void addToLibrarySearch(const char* relativeDir);

FARPROC exported(HMODULE module, const char* name);

inline napi_env fakeEnv() { return reinterpret_cast<napi_env>(0x1234); }

// The record of the fake node.dll (it must be loaded).
FakeHostCall* fakeNodeDllRecord();

}  // namespace windows_test

// The module's entry `name`, typed as Node-API declares it.
#define MODULE_ENTRY(module, name) \
  reinterpret_cast<decltype(&name)>(reinterpret_cast<void (*)()>(windows_test::exported(module, #name)))
