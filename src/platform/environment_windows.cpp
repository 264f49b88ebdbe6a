/*
 * Looks the variable up first, because _putenv_s replaces an existing value.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace platform {

void setIfUnset(const char* name, const char* value) {
  if (!std::getenv(name)) _putenv_s(name, value);
}

}  // namespace platform
