/*
 * Walks the PE headers of a module the loader has already mapped, so tables are read straight from
 * memory rather than from the file. Both public functions look up a data directory, turn its
 * relative address into a pointer and collect names into a set, which drops duplicates and
 * ordering.
 */
#include "pe_tables.h"

namespace windows_test {
namespace {

const BYTE* base(HMODULE module) { return reinterpret_cast<const BYTE*>(module); }

const IMAGE_DATA_DIRECTORY& directory(HMODULE module, int index) {
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base(module));
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base(module) + dos->e_lfanew);
  return nt->OptionalHeader.DataDirectory[index];
}

// A relative virtual address counts from the module's base, and an HMODULE is that base, so adding
// the two gives a usable pointer.
template <typename T>
const T* at(HMODULE module, DWORD rva) {
  return reinterpret_cast<const T*>(base(module) + rva);
}

}  // namespace

std::set<std::string> exportedNames(HMODULE module, size_t* unnamed) {
  std::set<std::string> names;
  *unnamed = 0;
  const IMAGE_DATA_DIRECTORY& dir = directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
  // Without a table the address is no valid offset to read from; `unnamed` is already zero here.
  if (dir.Size == 0) return names;
  auto table = at<IMAGE_EXPORT_DIRECTORY>(module, dir.VirtualAddress);
  auto nameRvas = at<DWORD>(module, table->AddressOfNames);
  for (DWORD i = 0; i < table->NumberOfNames; ++i) names.insert(at<char>(module, nameRvas[i]));
  *unnamed = table->NumberOfFunctions - table->NumberOfNames;
  return names;
}

std::set<std::string> importedLibraries(HMODULE module) {
  std::set<std::string> libraries;
  const IMAGE_DATA_DIRECTORY& imports = directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (imports.Size != 0) {
    // The descriptor array carries no count; a zeroed entry ends it, so a zero Name stops the
    // loop.
    for (auto d = at<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress); d->Name; ++d) {
      libraries.insert(at<char>(module, d->Name));
    }
  }
  const IMAGE_DATA_DIRECTORY& delayed = directory(module, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
  if (delayed.Size != 0) {
    for (auto d = at<IMAGE_DELAYLOAD_DESCRIPTOR>(module, delayed.VirtualAddress); d->DllNameRVA; ++d) {
      libraries.insert(at<char>(module, d->DllNameRVA));
    }
  }
  return libraries;
}

}  // namespace windows_test
