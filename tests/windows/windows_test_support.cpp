/*
 * Resolves paths against the test program's own folder, so results don't depend on the current
 * directory. The lookup helpers record a test failure but still return null, so callers that go on
 * to use the result must stop themselves.
 */
#include "windows_test_support.h"

#include <gtest/gtest.h>

namespace windows_test {
namespace {

std::wstring programFolder() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  std::wstring path(buffer, n);
  return path.substr(0, path.find_last_of(L"\\/"));
}

}  // namespace

std::wstring besideProgram(const char* relative) {
  std::wstring path = programFolder() + L"\\";
  // For example, "fake-node/node.dll" becomes "fake-node\node.dll" after the program's folder.
  for (const char* c = relative; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}

HMODULE loadLibrary(const char* relativePath) {
  HMODULE module = LoadLibraryW(besideProgram(relativePath).c_str());
  EXPECT_NE(module, nullptr) << relativePath << ": error " << GetLastError();
  return module;
}

HMODULE loadModule() { return loadLibrary(WHISPER_NAPI_MODULE_RELATIVE); }

// SetDllDirectoryW holds one folder, so a second call replaces the first.
void addToLibrarySearch(const char* relativeDir) { ASSERT_TRUE(SetDllDirectoryW(besideProgram(relativeDir).c_str())); }

FARPROC exported(HMODULE module, const char* name) {
  FARPROC address = GetProcAddress(module, name);
  EXPECT_NE(address, nullptr) << name << " is not exported";
  return address;
}

FakeHostCall* fakeNodeDllRecord() {
  HMODULE fake = GetModuleHandleA("node.dll");
  EXPECT_NE(fake, nullptr);
  // Points at the DLL's own variable, so a test can reset fields through it, and only while the
  // DLL stays loaded.
  return reinterpret_cast<FakeHostCall*>(exported(fake, "g_fake_host_last_call"));
}

}  // namespace windows_test
