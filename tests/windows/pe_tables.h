#pragma once
// Reads the export and import tables of a module loaded in this process.
#include <windows.h>

#include <set>
#include <string>

namespace windows_test {

// The names in the module's export table; `unnamed` counts exports that
// have only an ordinal.
std::set<std::string> exportedNames(HMODULE module, size_t* unnamed);

// The file names of the libraries the module imports, delay-loaded ones included.
std::set<std::string> importedLibraries(HMODULE module);

}  // namespace windows_test
