/* Thread power-throttling declarations that mingw-w64 headers before
 * version 11 lack, although SetThreadInformation and ThreadPowerThrottling
 * are there. Force-included into ggml's CPU backend only when the toolchain's
 * <windows.h> does not declare them; needs no other header. */
#ifndef WHISPER_NAPI_THREAD_POWER_THROTTLING_H
#define WHISPER_NAPI_THREAD_POWER_THROTTLING_H

#define THREAD_POWER_THROTTLING_CURRENT_VERSION 1
#define THREAD_POWER_THROTTLING_EXECUTION_SPEED 0x1
#define THREAD_POWER_THROTTLING_VALID_FLAGS (THREAD_POWER_THROTTLING_EXECUTION_SPEED)

typedef struct _THREAD_POWER_THROTTLING_STATE {
  unsigned long Version;
  unsigned long ControlMask;
  unsigned long StateMask;
} THREAD_POWER_THROTTLING_STATE;

#endif
