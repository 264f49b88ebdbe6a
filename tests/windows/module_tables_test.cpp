// The export and import tables of index.node.
#include <gtest/gtest.h>

#include <string>

#include "pe_tables.h"
#include "windows_test_support.h"

using namespace windows_test;

namespace {

// Expands the .def list with all three entry macros reduced to one insert of the stringized name,
// so a new entry there is expected here without an edit.
std::set<std::string> expectedExports() {
  std::set<std::string> names = {"napi_register_module_v1", "node_api_module_get_api_version_v1"};
#define NAPI_ENTRY(name, params, args) names.insert(#name);
#define NAPI_VOID_ENTRY NAPI_ENTRY
#define NAPI_NORETURN_ENTRY NAPI_ENTRY
#include "napi/napi_functions.def"
#undef NAPI_ENTRY
#undef NAPI_VOID_ENTRY
#undef NAPI_NORETURN_ENTRY
  return names;
}

bool inSystemFolder(const std::string& library) {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  std::wstring path(folder, n);
  path += L'\\';
  // Widens the name character by character, which suits plain ASCII library names.
  path.append(library.begin(), library.end());
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(ExportTable, ListsExactlyTheForwardingEntriesAndTheRegistrationEntries) {
  HMODULE module = loadModule();
  ASSERT_NE(module, nullptr);
  size_t unnamed = 0;
  std::set<std::string> names = exportedNames(module, &unnamed);
  // Counts the two registration names as well as the .def entries, so it must change whenever an
  // entry is added or removed.
  EXPECT_EQ(names.size(), 139u);
  EXPECT_EQ(names, expectedExports());
  EXPECT_EQ(unnamed, 0u);
}

TEST(ImportTable, NamesOnlyLibrariesOfTheWindowsSystemFolder) {
  HMODULE module = loadModule();
  ASSERT_NE(module, nullptr);
  std::set<std::string> libraries = importedLibraries(module);
  // An empty set would let the loop below pass without checking anything.
  EXPECT_FALSE(libraries.empty());
  for (const std::string& library : libraries) EXPECT_TRUE(inSystemFolder(library)) << library;
}

}  // namespace
