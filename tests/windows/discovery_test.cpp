// Host discovery inside the real index.node, loaded into a program that
// exports no Node-API of its own. CTest runs every test in a process of its
// own, so each starts with nothing but the test program loaded.
#include <gtest/gtest.h>

#include <thread>

#include "windows_test_support.h"

using namespace windows_test;

namespace {

constexpr int kGenericFailure = napi_generic_failure;

struct EntryCall {
  const char* name;
  int (*call)(HMODULE module);
  int statusWithFakeNodeDll;  // the fake node.dll exports only three names
};

int createInt32(HMODULE m) {
  napi_value v = nullptr;
  return MODULE_ENTRY(m, napi_create_int32)(fakeEnv(), 7, &v);
}
int getUndefined(HMODULE m) {
  napi_value v = nullptr;
  return MODULE_ENTRY(m, napi_get_undefined)(fakeEnv(), &v);
}
int getVersion(HMODULE m) {
  uint32_t v = 0;
  return MODULE_ENTRY(m, napi_get_version)(fakeEnv(), &v);
}
int getBoolean(HMODULE m) {
  napi_value v = nullptr;
  return MODULE_ENTRY(m, napi_get_boolean)(fakeEnv(), true, &v);
}
int createThreadsafeFunction(HMODULE m) {
  napi_threadsafe_function f = nullptr;
  return MODULE_ENTRY(m, napi_create_threadsafe_function)(fakeEnv(), nullptr, nullptr, nullptr, 0, 1, nullptr, nullptr,
                                                          nullptr, nullptr, &f);
}

const EntryCall kCalls[] = {
    {"napi_create_int32", createInt32, kFakeNodeDllStatus},
    {"napi_get_undefined", getUndefined, napi_ok},
    {"napi_get_version", getVersion, napi_ok},
    {"napi_get_boolean", getBoolean, kGenericFailure},
    {"napi_create_threadsafe_function", createThreadsafeFunction, kGenericFailure},
};

void expectStatusesWithFakeNodeDll(HMODULE module) {
  for (const EntryCall& row : kCalls) EXPECT_EQ(row.call(module), row.statusWithFakeNodeDll) << row.name;
}

void expectEveryCallFails(HMODULE module) {
  for (const EntryCall& row : kCalls) EXPECT_EQ(row.call(module), kGenericFailure) << row.name;
}

TEST(NoHost, ModuleLoadsAndEveryEntryReturnsGenericFailure) {
  HMODULE module = loadModule();  // DllMain returned TRUE although discovery failed
  ASSERT_NE(module, nullptr);
  expectEveryCallFails(module);
  MODULE_ENTRY(module, napi_module_register)(nullptr);  // returns quietly
  EXPECT_EQ(GetModuleHandleA("node.dll"), nullptr);
}

TEST(NoHost, HostLoadedLaterIsPickedUpByTheNextCall) {
  HMODULE module = loadModule();
  ASSERT_NE(module, nullptr);
  expectEveryCallFails(module);
  ASSERT_NE(loadLibrary(kFakeNodeDll), nullptr);
  expectStatusesWithFakeNodeDll(module);
}

TEST(AlreadyLoadedNodeDll, IsTheHostAndReceivesArgumentsUnchanged) {
  ASSERT_NE(loadLibrary(kFakeNodeDll), nullptr);
  HMODULE module = loadModule();
  ASSERT_NE(module, nullptr);
  FakeHostCall* last = fakeNodeDllRecord();

  napi_value result = nullptr;
  EXPECT_EQ(MODULE_ENTRY(module, napi_create_int32)(fakeEnv(), -123456, &result), kFakeNodeDllStatus);
  EXPECT_STREQ(last->function, "napi_create_int32");
  EXPECT_EQ(last->env, fakeEnv());
  EXPECT_EQ(last->value, -123456);
  EXPECT_EQ(last->result, &result);

  // Names the host lacks fail without reaching it.
  last->function = nullptr;
  EXPECT_EQ(getBoolean(module), kGenericFailure);
  EXPECT_EQ(last->function, nullptr);
  expectStatusesWithFakeNodeDll(module);
}

TEST(NodeDllOnTheSearchPath, IsLoadedWhileTheModuleLoadsAndStaysLoaded) {
  addToLibrarySearch(kFakeNodeDir);
  ASSERT_EQ(GetModuleHandleA("node.dll"), nullptr);
  HMODULE module = loadModule();
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetModuleHandleA("node.dll"), nullptr) << "module load ran discovery up to LoadLibraryA";
  expectStatusesWithFakeNodeDll(module);

  ASSERT_TRUE(FreeLibrary(module));
  EXPECT_NE(GetModuleHandleA("node.dll"), nullptr);
}

TEST(OwnModule, UnderTheNameNodeDllIsNeverTakenForTheHost) {
  // Both as an already loaded node.dll and as the one LoadLibraryA finds,
  // our own file would make every entry call itself.
  addToLibrarySearch(kOwnModuleAsNodeDir);
  HMODULE module = loadLibrary(kOwnModuleAsNodeDll);
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(GetModuleHandleA("node.dll"), module);
  expectEveryCallFails(module);
}

TEST(Lifecycle, ThreadsComeAndGoAndTheModuleUnloadsAndLoadsAgain) {
  HMODULE module = loadModule();
  ASSERT_NE(module, nullptr);
  std::thread([] {}).join();  // thread attach and detach
  ASSERT_TRUE(FreeLibrary(module));
  ASSERT_EQ(GetModuleHandleW(besideProgram(WHISPER_NAPI_MODULE_RELATIVE).c_str()), nullptr);

  ASSERT_NE(loadLibrary(kFakeNodeDll), nullptr);
  module = loadModule();
  ASSERT_NE(module, nullptr);
  expectStatusesWithFakeNodeDll(module);
}

}  // namespace
