/*
 * Asks the dynamic loader which file contains this function's own address, then cuts that name at
 * its last slash.
 */
#include <dlfcn.h>

#include "platform/module_folder.h"

namespace platform {

std::string moduleFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&moduleFolder), &info) || !info.dli_fname) return {};
  const std::string file = info.dli_fname;
  const auto slash = file.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

}  // namespace platform
