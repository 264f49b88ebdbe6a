#pragma once
#include <napi.h>

#include "log/log_forwarder.h"

// Shared body of WhisperContext.toggleNativeLog and WhisperVadContext.toggleNativeLog:
// (true, callback[, { quiet }]) installs a forwarder over the callback (quiet:
// true keeps the lines it receives off standard error), a false or
// non-boolean flag releases the installed one; anything else does nothing.
void toggleNativeLog(const Napi::CallbackInfo& info);
