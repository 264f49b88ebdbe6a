#pragma once
#include <whisper.h>

class TranscribeCallbackContext;

// Installs the progress and new-segment hooks that queue deliveries for the
// callbacks the job has; the other hook fields stay as they are.
void installTranscribeHooks(whisper_full_params& params, TranscribeCallbackContext* context, bool hasProgress,
                            bool hasNewSegments);
